#pragma once

#include <optional>
#include <string>

// Sets (or, with nullptr, removes) an environment variable for one scope and
// puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name, value.c_str()) {}
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// True when this session has a login user (/proc/self/loginuid), whom a root
// process would open web pages for.
bool LoginUserKnown();
