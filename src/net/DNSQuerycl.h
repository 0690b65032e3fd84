#pragma once

#include <memory>
#include <string>

class callDLLcl;

// Turns a host name into an IPv4 address with one type A query through the
// system's resolver library, loaded at run time, and an address into its
// reverse name. QueryA belongs to one thread (one Pingcl's worker); QueryPTR
// may be called from several at once. The library handle is per object.
class DNSQuerycl {
 public:
  // The system's resolver library; the dynamic loader finds it in the system's
  // library folders.
  static constexpr const char* kLibraryName = "libresolv.so.2";

  DNSQuerycl();
  explicit DNSQuerycl(const std::string& libraryName);
  ~DNSQuerycl();
  DNSQuerycl(const DNSQuerycl&) = delete;
  DNSQuerycl& operator=(const DNSQuerycl&) = delete;

  // The address in network byte order, or 0 when the name does not resolve.
  // With showError 1 a failed query says so in a message box; a missing
  // library never does.
  long QueryA(const std::string& name, unsigned char showError);
  // The reverse (PTR) name of a dotted IPv4 address, as sent (clean it before
  // showing); empty when there is none, the query failed or the library is
  // missing. Never shows anything. Bounded in time: one try of at most about
  // a second per name server, not the resolver's usual minutes.
  std::string QueryPTR(const std::string& address);

  std::unique_ptr<callDLLcl> MYDLL;

 private:
  // The per-call resolver functions, looked up once when the library loads:
  // QueryPTR then touches nothing shared, so several threads may call it at
  // once on one object. 0 when the library lacks them.
  long ninit_ = 0;
  long nquery_ = 0;
  long nclose_ = 0;
};
