/*
 * Keeps the adapters chosen by AdapterSelection and which one is current, looks up a target's MAC
 * through NeighbourResolver, and adds and removes IPv4 addresses on the current adapter.
 * CurrentAdapter gives nothing until GetAdapters has found at least one adapter.
 * AddTemporaryAddress records each address it adds in NEWADDRESSQ and on the adapter entry. The
 * remove functions take an address off the system first and drop it from NEWADDRESSQ only when
 * that succeeds.
 */
#include "net/kwIPcl.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/Ipv4Address.h"
#include "net/AdapterReader.h"
#include "net/AdapterSelection.h"
#include "net/InterfaceAddresses.h"
#include "net/Ipv4Text.h"
#include "net/NeighbourResolver.h"
#include "net/TemporaryAddressPrompt.h"
#include "toolkit/MessageService.h"
#include "toolkit/kwFile.h"
#include "toolkit/kwTools.h"

namespace {
// kAddressText caps the address and mask text that is parsed; kCallerAddress caps the caller's
// text kept in NEWADDRESSQ.
constexpr std::size_t kAddressText = 19;
constexpr std::size_t kCallerAddress = 20;

// Addresses that cannot be a host's own: "this network", loopback, multicast
// and the reserved block up to the broadcast address.
bool IsHostAddress(Ipv4Address address) {
  const std::uint8_t first = address.Octet(0);
  return first != 0 && first != 127 && first < 224;
}
}  // namespace

kwIPcl::kwIPcl()
    : DWTHREAD(static_cast<long>(::gettid())),
      BYSERVERENABLED(1),
      DWSERVERMAXCONNECTIONS(1),
      DWCLIENTTIMEOUT(5000),
      SWELCOMEMSG("-- Welcome! --"),
      MYFILE(std::make_unique<kwFile>()) {}

kwIPcl::~kwIPcl() {
  // The addresses themselves stay on the adapter: removing them is
  // RemoveTemporaryAddresses' job, before the owner destroys the object.
  MYFILE.reset();
  NEWADDRESSQ.clear();
  FreeAdapters();
}

std::string kwIPcl::SockAddrToText(std::size_t size, const void* socketAddress) const {
  sockaddr_in a{};
  // At most sizeof(sockaddr_in) bytes are copied; a short or null input leaves the rest zeroed.
  if (socketAddress) std::memcpy(&a, socketAddress, std::min(size, sizeof a));
  return Ipv4Address::FromInAddr(a.sin_addr).Text();
}

void kwIPcl::GetAdapters(unsigned char includeWireless) {
  // Clearing first also drops current_, so an empty read leaves no current adapter.
  FreeAdapters();
  ADAPTERQ = AdapterSelection::Select(AdapterReader::ReadAll(), includeWireless != 0);
  if (!ADAPTERQ.empty()) current_ = 0;
}

void kwIPcl::FreeAdapters() {
  ADAPTERQ.clear();
  current_.reset();
}

AdapterEntry* kwIPcl::CurrentAdapter() {
  return current_ && *current_ < ADAPTERQ.size() ? &ADAPTERQ[*current_] : nullptr;
}

bool kwIPcl::SelectAdapter(std::size_t position) {
  if (position >= ADAPTERQ.size()) return false;
  current_ = position;
  return true;
}

std::string kwIPcl::GetMACAddress(const std::string& target, unsigned char separators) {
  // Reset first, so that text which is no numeric address leaves 0 and not the previous call's
  // error.
  lastError_ = 0;
  const auto destination = Ipv4Text::ParseNumeric(target);
  if (!destination) return {};
  // The ARP scan's only proof of a device: it must answer now, not have once.
  const auto found = NeighbourResolver::Resolve(*destination, NeighbourResolver::Evidence::Answered);
  lastError_ = found.error;
  if (!found.mac) return {};
  return found.mac->Text(separators != 0);
}

unsigned char kwIPcl::HasMACAddress(const std::string& target, char* destination, std::size_t size,
                                    unsigned char separators) {
  const std::string mac = GetMACAddress(target, separators);
  // The lookup has already run, so LastError is set even when there is nowhere to store the
  // result.
  if (!destination || size == 0) return 0;
  const std::size_t n = std::min(mac.size(), size - 1);
  std::memcpy(destination, mac.data(), n);
  destination[n] = '\0';
  // Gives 1 only when the stored text is not empty after Clip; a size of 1 stores an empty string
  // and gives 0.
  return kwTools::Clip(std::string_view(destination, n)).empty() ? 0 : 1;
}

unsigned char kwIPcl::AddTemporaryAddress(const std::string& address, const std::string& mask,
                                          unsigned char useAdapterMask) {
  if (kwTools().IsElevated() == 0) return 0;
  AdapterEntry* adapter = CurrentAdapter();
  if (!adapter) return 0;
  const std::string addressText = kwTools::Cut(kwTools::Clip(address), kAddressText);
  // With useAdapterMask, the mask argument is ignored.
  const std::string maskText = kwTools::Cut(useAdapterMask ? adapter->SZSUBNETMASK : kwTools::Clip(mask), kAddressText);

  const auto ip = Ipv4Text::ParseNumeric(addressText);
  const auto netmask = Ipv4Text::ParseNumeric(maskText);
  if (!ip || !netmask || !IsHostAddress(*ip)) return 0;
  const auto prefix = netmask->PrefixLength();
  // A mask of 0 would make the whole internet this adapter's subnet.
  if (!prefix || *prefix == 0) return 0;

  const AddressHandle handle{static_cast<int>(adapter->DWIFINDEX), *ip, *prefix};
  // The address is recorded only after the system accepts it, so a refusal leaves every list
  // unchanged.
  if (!InterfaceAddresses::Add(handle)) return 0;
  // NEWADDRESSQ keeps the caller's own text, cut; the adapter lists get the clipped text and its
  // prefix.
  NEWADDRESSQ.push_back(TemporaryAddress{kwTools::Cut(address, kCallerAddress), handle});
  adapter->IPADDRESSQ.push_back(addressText);
  adapter->PREFIXQ.push_back(*prefix);
  return 1;
}

unsigned char kwIPcl::RemoveTemporaryAddress(std::size_t position) {
  // An address the system keeps stays recorded, so a later call can try it again.
  if (position >= NEWADDRESSQ.size() || !InterfaceAddresses::Remove(NEWADDRESSQ[position].handle)) return 0;
  NEWADDRESSQ.erase(NEWADDRESSQ.begin() + static_cast<std::ptrdiff_t>(position));
  return 1;
}

unsigned char kwIPcl::RemoveAllAddresses() {
  // Walks from the end so that erasing an entry does not shift those still to visit; the results
  // are not looked at.
  for (std::size_t i = NEWADDRESSQ.size(); i-- > 0;) RemoveTemporaryAddress(i);
  return 0;
}

void kwIPcl::RemoveTemporaryAddresses(unsigned char ask) {
  if (NEWADDRESSQ.empty()) return;
  if (ask == 0) {
    RemoveAllAddresses();
    return;
  }
  if (prompt_) {
    // The prompt decides what happens next; nothing is removed here.
    prompt_->Ask(*this);
    return;
  }
  // Nobody to ask: a question left unanswered removes nothing.
  MessageService::Show(kAddressesRemainText, kAddressesRemainCaption, MessageIcon::Warning);
}
