/*
 * Reads the lab's topology JSON once into a static LabTopology and answers the lab tests'
 * questions about it. Get builds it on first use through Load, and Fail aborts the whole program
 * on an unreadable file, bad JSON, a missing essential field or an alias that leads nowhere. Load
 * derives each device's subnet and foreignness, splits the devices into swept and unswept, and
 * builds the DNS names from hostnames, A-only entries and resolved CNAMEs. The query methods
 * filter the swept devices, and FreeAddress scans the computer's subnet with the same address
 * arithmetic.
 */
#include "support/LabTopology.h"

#ifndef VANTREL_SOURCE_DIR
#error "VANTREL_SOURCE_DIR must name the source tree (the topology lives there)"
#endif

#include <arpa/inet.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {
// Joined with the source-tree macro at compile time; Path falls back to it when no copy is named.
constexpr const char* kPath = VANTREL_SOURCE_DIR "/tools/lab-topology.json";

// Never returns, so WebDevice and FreeAddress may end in it without returning a value.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "LabTopology: %s: %s\n", LabTopology::Path().c_str(), why.c_str());
  std::abort();
}

// A missing key gives an undefined value, so Object yields an empty object and Text an empty
// string: absent fields become empty or zero, not errors.
QJsonValue At(const QJsonObject& object, const char* key) { return object.value(QLatin1StringView(key)); }
QJsonObject Object(const QJsonObject& object, const char* key) { return At(object, key).toObject(); }
std::string Text(const QJsonObject& object, const char* key) { return At(object, key).toString().toStdString(); }

// The address plus offset within address/prefix's network.
std::string InNetwork(const std::string& address, int prefix, std::uint32_t offset) {
  in_addr a{};
  // The prefix is kept to 1..30: 0 would shift by 32 bits, which is undefined, and /31 or /32
  // leave no host range.
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || prefix < 1 || prefix > 30) Fail("bad address " + address);
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
  a.s_addr = htonl((ntohl(a.s_addr) & mask) + offset);
  char text[INET_ADDRSTRLEN]{};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}
std::string FirstAddressOf(const std::string& address, int prefix) { return InNetwork(address, prefix, 1); }
std::string SubnetOf(const std::string& address, int prefix) {
  return InNetwork(address, prefix, 0) + "/" + std::to_string(prefix);
}
}  // namespace

const LabTopology& LabTopology::Get() {
  // A function-local static: loaded on the first call only, with initialisation that is
  // thread-safe under C++11.
  static const LabTopology topology = Load();
  return topology;
}

const LabTopology::Device& LabTopology::WebDevice() const {
  for (const Device& d : devices) {
    // A title, port 80, "/" serving the page itself, no misbehaviour, and on the computer's
    // subnet.
    if (!d.webTitle.empty() && d.webHttp && d.webRedirect.empty() && !d.misbehaves && !d.foreign) return d;
  }
  Fail("no device on the computer's subnet serves a web page");
}

std::vector<LabTopology::Device> LabTopology::OnvifDevices() const {
  std::vector<Device> onvif;
  for (const Device& d : devices) {
    if (!d.onvifEndpoint.empty() && !d.foreign) onvif.push_back(d);
  }
  return onvif;
}

std::vector<LabTopology::Device> LabTopology::OnSubnet() const {
  std::vector<Device> local;
  for (const Device& d : devices) {
    if (!d.foreign) local.push_back(d);
  }
  return local;
}

std::vector<LabTopology::Device> LabTopology::Foreign() const {
  std::vector<Device> foreign;
  for (const Device& d : devices) {
    if (d.foreign) foreign.push_back(d);
  }
  return foreign;
}

std::vector<std::vector<LabTopology::Device>> LabTopology::AddressGroups() const {
  std::vector<std::vector<Device>> groups;
  for (const Device& d : OnSubnet()) {
    // Grouped by the first member's ip; groups keep the order of their first device.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.front().ip == d.ip; });
    if (group == groups.end()) {
      groups.push_back({d});
    } else {
      group->push_back(d);
    }
  }
  return groups;
}

std::string LabTopology::FreeAddress(int start) const {
  // Usable host offsets: for /24, 2^8 - 2 = 254, so offsets 1..254; a start below 1 is raised to
  // 1.
  const std::uint32_t hosts = (std::uint32_t{1} << (32 - computer.prefix)) - 2;
  for (std::uint32_t offset = static_cast<std::uint32_t>(std::max(start, 1)); offset <= hosts; ++offset) {
    std::string address = InNetwork(computer.address, computer.prefix, offset);
    const bool taken = address == computer.address || address == router.address || address == silentAddress ||
                       std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.ip == address; });
    if (!taken) return address;
  }
  Fail("no free address on the computer's subnet");
}

std::string LabTopology::Path() {
  const char* copy = std::getenv(kCopyVariable);
  // An empty variable counts as unset.
  return copy && *copy ? copy : kPath;
}

LabTopology LabTopology::Load() {
  QFile file(QString::fromStdString(Path()));
  if (!file.open(QIODevice::ReadOnly)) Fail(file.errorString().toStdString());
  QJsonParseError error{};
  // A root that is not an object yields an empty object; the missing fields then end in
  // Fail("incomplete").
  const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &error).object();
  if (error.error != QJsonParseError::NoError) Fail(error.errorString().toStdString());

  LabTopology t;
  const QJsonObject computer = Object(root, "computer"), router = Object(root, "router"), far = Object(root, "far"),
                    dns = Object(root, "dns");
  const QJsonObject eth0 = Object(computer, "eth0"), eth1 = Object(computer, "eth1"), lan = Object(router, "lan");
  // Positional, so it must follow the field order of Computer.
  t.computer = {Text(computer, "namespace"), Text(eth0, "address"), At(eth0, "prefix").toInt(),   Text(eth0, "mac"),
                Text(eth1, "address"),       Text(eth1, "mac"),     At(computer, "ipv6").toBool()};
  t.router = {Text(lan, "address"), Text(lan, "mac"), Text(Object(router, "wan"), "address")};
  t.far = {Text(Object(far, "eth0"), "address"), Text(Object(far, "eth0"), "mac")};
  t.unreachableAddress = Text(root, "unreachable_address");
  t.silentAddress = Text(root, "silent_address");
  t.firstAddress = FirstAddressOf(t.computer.address, t.computer.prefix);
  t.domain = Text(dns, "domain");
  t.webServer = Text(root, "web_server");

  const std::string subnet = SubnetOf(t.computer.address, t.computer.prefix);
  for (const QJsonValue value : At(root, "devices").toArray()) {
    const QJsonObject d = value.toObject();
    Device device;
    device.name = Text(d, "name");
    device.ip = Text(d, "ip");
    device.mac = Text(d, "mac");
    device.hostname = Text(d, "hostname");
    device.ignoresPing = At(d, "ignores_ping").toBool();
    const QJsonObject web = Object(d, "web"), onvif = Object(d, "onvif");
    // Without a "web" object, webServer stays empty and both ports false; with "web": {}, http
    // defaults to true and https to false.
    const bool hasWeb = At(d, "web").isObject();
    device.webTitle = Text(web, "title");
    device.webServer = hasWeb ? t.webServer : std::string();
    device.webHttp = hasWeb && At(web, "http").toBool(true);
    device.webHttps = hasWeb && At(web, "https").toBool(false);
    device.webRedirect = Text(web, "redirect");
    device.onvifName = Text(onvif, "name");
    device.onvifHardware = Text(onvif, "hardware");
    device.onvifLocation = Text(onvif, "location");
    device.onvifEndpoint = Text(onvif, "endpoint");
    device.misbehaves = At(d, "misbehaves").toBool();
    device.maker = At(d, "maker").toBool();
    device.expect = Text(d, "expect");
    device.prefix = At(d, "prefix").toInt(t.computer.prefix);
    // A device without an IPv4 address has an empty subnet and so counts as foreign.
    device.subnet = device.ip.empty() ? std::string() : SubnetOf(device.ip, device.prefix);
    device.foreign = device.subnet != subnet;
    device.sharesAddress = At(d, "shares_address").toBool();
    device.arpDelayMs = At(d, "arp_delay_ms").toInt();
    device.ipv6 = At(d, "ipv6").toBool();
    device.saysMore = d.contains(QStringLiteral("ssdp")) || d.contains(QStringLiteral("mdns")) || device.misbehaves;
    // Only a discovery run finds it (no IPv4 address, no ARP answer, or a /16): no sweep test's.
    (At(d, "swept").toBool(true) ? t.devices : t.unswept).push_back(std::move(device));
  }
  // Only swept devices count here; a topology whose devices are all unswept fails.
  if (t.devices.empty() || t.computer.address.empty() || t.router.address.empty() || t.webServer.empty()) {
    Fail("incomplete");
  }

  // Every machine's hostname has an A (and a PTR) record; then the A-only
  // names; then the aliases, followed to where they lead.
  std::map<std::string, std::string> records;
  // A repeated name keeps the last address in records, yet appears twice in names.
  const auto add = [&](const std::string& name, const std::string& address) {
    if (name.empty()) return;
    records[name] = address;
    t.names.push_back({name, address, false});
  };
  // Machines first, then devices, then A-only names, so aliases can resolve to any of them.
  add(Text(computer, "hostname"), t.computer.address);
  add(Text(router, "hostname"), t.router.address);
  add(Text(far, "hostname"), t.far.address);
  for (const Device& d : t.devices) add(d.hostname, d.ip);
  for (const QJsonValue a : At(dns, "a_only").toArray()) add(Text(a.toObject(), "name"), Text(a.toObject(), "address"));
  std::map<std::string, std::string> aliases;
  const QJsonArray cnames = At(dns, "cnames").toArray();
  // Every alias is mapped before any is followed, so a chain resolves whatever order the file
  // lists it in.
  for (const QJsonValue c : cnames) aliases[Text(c.toObject(), "name")] = Text(c.toObject(), "target");
  for (const QJsonValue c : cnames) {
    const std::string alias = Text(c.toObject(), "name");
    std::string target = alias;
    // Follows the chain: with a→b, b→c and c having an A record, target goes b, then c, and stops.
    // A cycle stops after at most aliases.size()+1 hops on a name that is still an alias, which
    // Fail reports unless that name also has an A record.
    for (std::size_t hops = 0; aliases.count(target) && hops <= aliases.size(); ++hops) target = aliases[target];
    if (!records.count(target)) Fail("the alias " + alias + " leads nowhere");
    t.names.push_back({alias, records[target], true});
  }
  return t;
}
