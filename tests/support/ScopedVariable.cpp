/*
 * Sets or removes an environment variable for one scope and restores its earlier value.
 * LoginUserKnown reads /proc/self/loginuid and reports whether it holds a usable id.
 */
#include "support/ScopedVariable.h"

#include <cstdio>
#include <cstdlib>

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  // old_ stays empty when the variable was unset, so the destructor unsets it rather than setting
  // an empty value.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedVariable::~ScopedVariable() {
  if (old_) ::setenv(name_, old_->c_str(), 1);
  else ::unsetenv(name_);
}

bool LoginUserKnown() {
  std::string id;
  if (FILE* f = std::fopen("/proc/self/loginuid", "r")) {
    char buffer[32] = {};
    if (std::fgets(buffer, sizeof buffer, f)) id = buffer;
    std::fclose(f);
  }
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  // Trailing newlines and spaces are trimmed first, so "1000\n" compares as "1000"; an unreadable
  // file leaves id empty and gives false.
  return !id.empty() && id != "4294967295" && id != "0";
}
