#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets (or, with nullptr, removes) an environment variable for one scope and
// puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// True when this session has a login user (/proc/self/loginuid), whom a root
// process would open web pages for.
inline bool LoginUserKnown() {
  const char* path = "/proc/self/loginuid";
  std::string id;
  if (FILE* f = std::fopen(path, "r")) {
    char buffer[32] = {};
    if (std::fgets(buffer, sizeof buffer, f)) id = buffer;
    std::fclose(f);
  }
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return !id.empty() && id != "4294967295" && id != "0";
}
