#include "MdnsResponse.h"

#include <arpa/inet.h>

#include <algorithm>

void MdnsResponse::Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

MdnsResponse::Bytes MdnsResponse::Name(const std::string& name) {
  Bytes out;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

MdnsResponse& MdnsResponse::Question(const std::string& name) {
  questions_.push_back(name);
  return *this;
}

MdnsResponse& MdnsResponse::Ptr(const std::string& owner, const std::string& target) {
  entries_.push_back({owner, 12, 1, {}, target});
  return *this;
}

MdnsResponse& MdnsResponse::Srv(const std::string& owner, std::uint16_t port, const std::string& host) {
  Bytes data;
  Put16(data, 0);
  Put16(data, 0);
  Put16(data, port);
  entries_.push_back({owner, 33, 0x8001, data, host});
  return *this;
}

MdnsResponse& MdnsResponse::Txt(const std::string& owner, const std::vector<std::string>& texts) {
  Bytes data;
  for (const std::string& text : texts) {
    data.push_back(static_cast<std::uint8_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  entries_.push_back({owner, 16, 0x8001, data, {}});
  return *this;
}

MdnsResponse& MdnsResponse::A(const std::string& owner, const std::string& address) {
  Bytes data(4);
  inet_pton(AF_INET, address.c_str(), data.data());
  entries_.push_back({owner, 1, 0x8001, data, {}});
  return *this;
}

MdnsResponse& MdnsResponse::Aaaa(const std::string& owner, const std::string& address) {
  Bytes data(16);
  inet_pton(AF_INET6, address.c_str(), data.data());
  entries_.push_back({owner, 28, 0x8001, data, {}});
  return *this;
}

MdnsResponse& MdnsResponse::Raw(const std::string& owner, std::uint16_t type, const Bytes& data, std::uint16_t klass) {
  entries_.push_back({owner, type, klass, data, {}});
  return *this;
}

void MdnsResponse::PutName(Bytes& out, const std::string& name, std::map<std::string, std::size_t>& written) const {
  std::string rest = name;
  while (!rest.empty()) {
    const auto known = written.find(rest);
    if (known != written.end() && known->second < 0x3FFF) {
      out.push_back(static_cast<std::uint8_t>(0xC0 | known->second >> 8));
      out.push_back(static_cast<std::uint8_t>(known->second));
      return;
    }
    written.emplace(rest, out.size());
    const std::size_t dot = rest.find('.');
    const std::string label = rest.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
  }
  out.push_back(0);
}

MdnsResponse::Bytes MdnsResponse::Build(bool spread) const {
  Bytes out;
  Put16(out, 0);
  Put16(out, 0x8400);  // a response, authoritative
  const std::size_t answers = spread ? std::min<std::size_t>(entries_.size(), 1) : entries_.size();
  const std::size_t authority = spread ? std::min<std::size_t>(entries_.size() - answers, 1) : 0;
  Put16(out, static_cast<std::uint16_t>(questions_.size()));
  Put16(out, static_cast<std::uint16_t>(answers));
  Put16(out, static_cast<std::uint16_t>(authority));
  Put16(out, static_cast<std::uint16_t>(entries_.size() - answers - authority));
  std::map<std::string, std::size_t> written;
  for (const std::string& question : questions_) {
    PutName(out, question, written);
    Put16(out, 12);
    Put16(out, 1);
  }
  for (const Entry& e : entries_) {
    PutName(out, e.owner, written);
    Put16(out, e.type);
    Put16(out, e.klass);
    Put16(out, 0);
    Put16(out, 120);
    const std::size_t length = out.size();
    Put16(out, 0);
    out.insert(out.end(), e.data.begin(), e.data.end());
    if (!e.dataName.empty()) PutName(out, e.dataName, written);
    const std::size_t size = out.size() - length - 2;
    out[length] = static_cast<std::uint8_t>(size >> 8);
    out[length + 1] = static_cast<std::uint8_t>(size);
  }
  return out;
}
