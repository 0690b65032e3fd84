#include "shell/BrowserEmulation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "toolkit/IniText.h"
#include "toolkit/MessageService.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/kwTools.h"

namespace {
constexpr std::string_view kSection = "FEATURE_BROWSER_EMULATION";
// The file holds one value per program; anything this large is not ours.
constexpr std::size_t kLargestFile = 256 * 1024;

// Numeric value of a stored text the way the program has always read it:
// leading digits count, anything after them does not, no digits give 0.
long LeadingNumber(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > 100000000L) break;  // at most 32 characters are kept anyway; never overflow
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The file's bytes: empty when there is no file, nothing when what is there is
// not a regular file (a link, a pipe, a folder), too large or unreadable. A
// pipe is opened without waiting for a writer and then refused.
std::optional<std::string> ReadSettingsFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kLargestFile) {
    std::string bytes(kLargestFile + 1, '\0');
    std::size_t got = 0;
    ssize_t n = 0;
    while (got < bytes.size() &&
           ((n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (n >= 0 && got <= kLargestFile) {
      bytes.resize(got);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

BrowserEmulation::BrowserEmulation(std::string programPath, std::string folder)
    : programPath_(std::move(programPath)), folder_(std::move(folder)) {
  if (folder_.empty()) {
    const char* env = std::getenv("VANTREL_SYSCONFDIR");
    folder_ = env && *env ? env : "/etc/vantrel";
  }
}

std::string BrowserEmulation::FilePath() const { return folder_ + "/browser-emulation.conf"; }

std::string BrowserEmulation::ValueName() const { return kwTools::Clip(kwTools().FileNameOf(programPath_)); }

long BrowserEmulation::GetEmulation() const {
  const std::string name = ValueName();
  if (name.empty()) return 0;
  const std::optional<std::string> file = ReadSettingsFile(FilePath());
  if (!file) return 0;
  std::string text = IniText::Lookup(*file, kSection, name).value_or(std::string());
  if (text.size() > 32) text.resize(32);
  return LeadingNumber(text);
}

void BrowserEmulation::SetEmulation() const {
  const std::string name = ValueName();
  bool ok = !name.empty() && QDir().mkpath(QString::fromStdString(folder_));
  const std::optional<std::string> file = ok ? ReadSettingsFile(FilePath()) : std::nullopt;
  if (file) {
    // A whole new file renamed into place: readers never see half of it, and
    // the rename replaces the name itself, never what a link there points to.
    // Readable by every user so that ordinary instances see it; written only by root.
    const std::string written = PrivateTempFolder::WriteNewFile(
        FilePath(), IniText::WithValue(*file, kSection, name, std::to_string(kUsable)), 0644);
    ok = !written.empty() && ::rename(written.c_str(), FilePath().c_str()) == 0;
    if (!ok && !written.empty()) ::unlink(written.c_str());
  } else {
    ok = false;
  }
  if (!ok) {
    MessageService::Show(
        "An error was encountered setting browser emulation for this application, the embedded "
        "browser is disabled so your default browser will be used instead.",
        "Vantrel", MessageIcon::Warning);
  }
}
