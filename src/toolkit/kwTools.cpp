/*
 * Gathers the program's platform, launch, data file, path and text helpers. Launching runs
 * ShellRun, then a ShellRequest, then ShellService::Launch: ShellRun trims each input, cuts it to
 * 255 bytes, and classes the file as document or program. When elevating, it carries the display
 * variables. When running as root with a document, it names the requesting user, whom
 * RequestingUser reads from PKEXEC_UID, SUDO_UID or the login id. OpenDataFile opens a DataFile,
 * and its result of 0, 1 or 2 tells whether the caller must later close it with CloseDataFile.
 * Several helpers first drop trailing spaces with Clip and cap lengths with Cut.
 */
#include "toolkit/kwTools.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include "base/Version.h"
#include "toolkit/DataFile.h"
#include "toolkit/MessageService.h"
#include "toolkit/PrivateTempFolder.h"
#include "toolkit/ShellService.h"

namespace {
// Cap in bytes on file names, arguments, folders and paths; Cut truncates to it silently, with no
// error.
constexpr std::size_t kMaxPath = 255;
// EncodeText and DecodeText XOR each byte with this key; both must use the same one, or stored
// texts no longer decode.
constexpr unsigned char kDecodeKey = 0x4B;

// Lowercases byte by byte, passing each byte through unsigned char because std::tolower of a
// negative char is undefined behaviour.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True only for an existing folder; stat follows links, so a link to a folder counts too.
bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A plain web address or document is opened by the desktop; anything else is a program.
bool IsDocument(const std::string& file) {
  if (file.find("://") != std::string::npos || file.rfind("mailto:", 0) == 0) return true;
  struct stat st {};
  // A regular file the caller cannot execute is a document; an executable, a folder or a missing
  // path is run as a program.
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) != 0;
}

// What the restarted window needs to reach the user's display once pkexec has
// cleared the environment, and nothing else: never a platform choice
// (QT_QPA_PLATFORM=vnc would open the root window to the network).
std::vector<std::string> DisplayEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    // Only variables set to a non-empty value are carried, each as one NAME=value entry.
    if (const char* v = std::getenv(name); v && *v) env.push_back(std::string(name) + "=" + v);
  }
  // Without XAUTHORITY the X library looks in $HOME, which is root's own home
  // once elevated: name the user's cookie file while we still know it.
  const char* xauthority = std::getenv("XAUTHORITY");
  const char* home = std::getenv("HOME");
  if ((!xauthority || !*xauthority) && home && *home) {
    // Example: HOME=/home/u without XAUTHORITY gives XAUTHORITY=/home/u/.Xauthority, and only if
    // that file is readable now.
    const std::string cookie = std::string(home) + "/.Xauthority";
    if (::access(cookie.c_str(), R_OK) == 0) env.push_back("XAUTHORITY=" + cookie);
  }
  // A Wayland socket is named relative to the user's XDG_RUNTIME_DIR, which the
  // new instance will not have: carried as an absolute path, and only when a
  // socket is really there.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    std::string socket = wayland;
    // A relative name such as wayland-0 with XDG_RUNTIME_DIR=/run/user/1000 becomes
    // /run/user/1000/wayland-0; a relative or missing runtime folder leaves the name empty, so
    // nothing is carried.
    if (socket.front() != '/') {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      socket = runtime && *runtime == '/' ? std::string(runtime) + "/" + socket : std::string();
    }
    struct stat st {};
    // The path must exist as a socket now and hold no newline; otherwise WAYLAND_DISPLAY is left
    // out entirely.
    if (!socket.empty() && socket.find('\n') == std::string::npos && ::stat(socket.c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode)) {
      env.push_back("WAYLAND_DISPLAY=" + socket);
    }
  }
  return env;
}

// An ordinary user's id from a text; -1 when unset, not a number, root's, or
// the "unset" login id (4294967295).
int OrdinaryUserId(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return -1;
  long long uid = -1;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The whole text must be the number: "1000x" or a leading space gives -1.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return -1;
  // Only 1 to INT_MAX counts. Root's 0, negative values, and 4294967295 (above INT_MAX) all give
  // -1.
  return uid > 0 && uid <= std::numeric_limits<int>::max() ? static_cast<int>(uid) : -1;
}

// An unreadable file gives an empty string, which OrdinaryUserId turns into -1.
std::string FirstLineOf(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Caption of the message boxes this file shows.
constexpr const char* kProduct = "Vantrel";
}  // namespace

// ---------------------------------------------------------------- platform checks

bool kwTools::KernelReleaseSupported(std::string_view release) {
  // Reads the leading major.minor of a release and ignores everything after the minor number.
  // Example: "5.15.0-91-generic" gives (5, 15), which is at least (5, 0), so true. "4.19.1" gives
  // false, and "6" is refused because no dot follows the major number.
  unsigned major = 0, minor = 0;
  const char* p = release.data();
  const char* end = release.data() + release.size();
  auto r = std::from_chars(p, end, major);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return false;
  r = std::from_chars(r.ptr + 1, end, minor);
  if (r.ec != std::errc()) return false;
  // 5.0 brought the neighbour table's single-entry query (RTM_GETNEIGH with NDA_DST).
  return std::pair(major, minor) >= std::pair(5U, 0U);
}

bool kwTools::CheckWindowsVersion(bool showMessage) const {
  struct utsname u {};
  // A failing uname counts as unsupported; the message box appears only when showMessage is set.
  if (::uname(&u) == 0 && KernelReleaseSupported(u.release)) return true;
  if (showMessage) {
    MessageService::Show("This application requires at least Linux 5.0 or above", "Initialisation Failed",
                         MessageIcon::Warning);
  }
  return false;
}

// Asks the kernel for the calling thread's capability sets (pid 0 means the caller). Returns 1
// only when CAP_NET_ADMIN is effective; a failing capget gives 0, so an unknown state counts as
// not elevated.
int kwTools::IsElevated() const {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  // Version 3 capability data spans two 32-bit words; CAP_TO_INDEX picks the word and CAP_TO_MASK
  // the bit.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return 0;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) ? 1 : 0;
}

// Builds one ShellRequest from the trimmed, cut inputs and returns what ShellService::Launch
// reports.
bool kwTools::ShellRun(const std::string& file, const std::string& parameters, const std::string& directory, bool wait,
                       bool elevate, bool hidden) const {
  if (file.empty()) return false;
  ShellRequest request;
  // No shell sits between us and the program, so a path with spaces is passed
  // as one argument as it is; quoting it would make it a different name.
  request.file = Cut(Clip(file), kMaxPath);
  if (request.file.empty()) return false;
  request.kind = IsDocument(request.file) ? ShellRequest::Kind::Document : ShellRequest::Kind::Program;
  // Parameters are cut to 255 bytes and then split like a command line, so double quotes group
  // words: a b "c d" gives three arguments.
  const QStringList args = QProcess::splitCommand(QString::fromStdString(Cut(Clip(parameters), kMaxPath)));
  for (const QString& a : args) request.arguments.push_back(a.toStdString());
  request.directory = Cut(Clip(directory), kMaxPath);
  request.wait = wait;
  request.elevate = elevate;
  request.hidden = hidden;
  // Display variables are read from this process's environment, and only for elevated runs.
  if (elevate) request.environment = DisplayEnvironment();
  // Web pages are untrusted content: a root instance hands them to the browser
  // of the user who asked, never to a browser running as root.
  if (request.kind == ShellRequest::Kind::Document && ::geteuid() == 0) request.userId = RequestingUser();
  return ShellService::Launch(request);
}

bool kwTools::OpenWebPage(const std::string& url) const {
  const std::string address = Cut(Clip(url), kMaxPath);
  if (address.empty()) return false;
  // Checked here, before ShellRun, so the refusal comes with the address for the user to open by
  // hand.
  if (::geteuid() == 0 && RequestingUser() < 0) {
    MessageService::Show(
        "Vantrel is running as root and cannot tell which user the web page is for, so no browser "
        "was started: a browser never runs as root.||Open this address in your own browser:|" +
            address + "||or start Vantrel as an ordinary user.",
        kProduct, MessageIcon::Warning);
    return false;
  }
  // An address with "://" or a mailto: prefix is classed as a document inside ShellRun.
  if (ShellRun(address)) return true;
  MessageService::Show(
      "The web page could not be opened: xdg-open, which starts the default browser, could not be "
      "started (it comes with the package xdg-utils).||Open this address in your browser:|" +
          address,
      kProduct, MessageIcon::Warning);
  return false;
}

int kwTools::RequestingUser() {
  if (::geteuid() != 0) return -1;
  // PKEXEC_UID wins over SUDO_UID, and both win over the login id; each is accepted only as an
  // ordinary user id.
  return RequestingUser(std::getenv("PKEXEC_UID"), std::getenv("SUDO_UID"), FirstLineOf("/proc/self/loginuid"));
}

// Example: pkexecUid "0" and sudoUid "1000" give 1000, since 0 is refused and the next source is
// tried. Null texts are skipped.
int kwTools::RequestingUser(const char* pkexecUid, const char* sudoUid, std::string_view loginUid) {
  for (const char* v : {pkexecUid, sudoUid}) {
    if (const int uid = v ? OrdinaryUserId(v) : -1; uid > 0) return uid;
  }
  return OrdinaryUserId(loginUid);
}

// Privileged means root, or CAP_NET_ADMIN effective for a non-root process; a temporary kwTools
// provides IsElevated.
bool kwTools::RunsPrivileged() { return ::geteuid() == 0 || kwTools().IsElevated() != 0; }

// Always elevated and never hidden; otherwise it takes the same path as ShellRun.
bool kwTools::RunAsAdmin(const std::string& file, const std::string& parameters, const std::string& directory,
                         bool wait) const {
  return ShellRun(file, parameters, directory, wait, true, false);
}

// ---------------------------------------------------------------- data file guard

unsigned char kwTools::OpenDataFile(DataFile& file, int accessMode, bool createMissing, bool showMessages,
                                    const std::string& description) const {
  // Returns 1 when this call opened the file (the caller must pass 1 to CloseDataFile), 2 when it
  // was already open, and 0 on failure.
  if (file.IsOpen()) return 2;
  // Cut to 31 bytes before trailing spaces are dropped, and used only in messages; the
  // invalid-declaration message uses the whole description.
  const std::string shortDescription = Clip(Cut(description, 31));

  // After Create the file is opened again with the caller's access mode; the result is 1 only if
  // that open succeeds.
  auto createAndReopen = [&]() -> unsigned char {
    file.Open(accessMode);
    return file.ErrorCode() == 0 ? 1 : 0;
  };
  // Builds the Yes/No question; alwaysWithDescription adds the description line even when it is
  // empty.
  auto ask = [&](bool alwaysWithDescription, const std::string& tail) {
    std::string text = "File not found : " + file.Name();
    if (alwaysWithDescription || !shortDescription.empty()) text += "||Description : " + shortDescription;
    text += tail;
    return MessageService::Show(text, "Question", MessageIcon::Question, MessageButtons::YesNo);
  };

  file.Open(accessMode);
  switch (file.ErrorCode()) {
    case 0:
      return 1;
    case DataFile::kNotFound:
      // Four outcomes follow: fail silently, create silently, ask before creating, or, without
      // createMissing, ask only when the file itself allows creation.
      if (!createMissing && !showMessages) return 0;
      if (createMissing && !showMessages) {
        file.Create();
        // Without showMessages, a failed Create returns 0 with no message.
        return file.ErrorCode() == 0 ? createAndReopen() : 0;
      }
      if (createMissing) {
        if (ask(false, "||Create this file ?") != MessageAnswer::Yes) return 0;
        file.Create();
        if (file.ErrorCode() != 0) {
          MessageService::Show(
              "File creation failed.||Unable to create file = " + file.Name() + "||Error = " + file.ErrorText(),
              "Error");
          return 0;
        }
        return createAndReopen();
      }
      // Here createMissing is false but showMessages is true: the file's own CreateAllowed still
      // lets the user choose.
      if (file.CreateAllowed()) {
        if (ask(true, "||Create this file ?") != MessageAnswer::Yes) return 0;
        file.Create();
        if (file.ErrorCode() != 0) {
          MessageService::Show("Unable to Create File: " + file.ErrorText(), file.Name(), MessageIcon::Warning);
          return 0;
        }
        return createAndReopen();
      }
      MessageService::Show("File not found : " + file.Name() + "||Description : " + shortDescription +
                               "||This file does not allow realtime creation.",
                           "Information", MessageIcon::Information);
      return 0;
    case DataFile::kAccessDenied:
      if (showMessages) {
        MessageService::Show("File Open Error = " + file.ErrorText() + "||File = " + file.Name(), "Access Denied",
                             MessageIcon::Warning);
      }
      return 0;
    case DataFile::kKeyFileDamaged:
      // A damaged key file is always reported: silence would leave the user with a
      // program that quietly finds nothing.
      MessageService::Show("Crtitical Error, Key Files Damaged .. " + file.Name(), "Index/Key Error",
                           MessageIcon::Warning);
      return 0;
    case DataFile::kInvalidDeclaration:
      if (showMessages) {
        MessageService::Show(description.empty() ? "Invalid Record Declaration||File name = " + file.Name()
                                                 : "Invalid Record Declaration||Description = " + description,
                             "File Open Error", MessageIcon::Warning);
      }
      return 0;
    // DataFile reports the file was already open, so the result is 2, as on entry, and the caller
    // must not close it.
    case DataFile::kAlreadyOpen:
      return 2;
    default:
      if (showMessages) {
        MessageService::Show(
            "File Open Error " + std::to_string(file.ErrorCode()) + ": " + file.ErrorText() + "||" + file.Name(),
            "Error", MessageIcon::Warning);
      }
      return 0;
  }
}

// Closes only what OpenDataFile itself opened (result 1). A 2 means the file was open before that
// call, and a 0 means nothing was opened.
void kwTools::CloseDataFile(DataFile& file, unsigned char openResult) const {
  if (openResult == 1) file.Close();
}

// ---------------------------------------------------------------- waits and messages

void kwTools::Wait(int milliseconds, bool /*sleep*/) const {
  // The second argument is not used; zero or negative waits return at once.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void kwTools::TimedMessage(const std::string& text, const std::string& caption, int seconds) const {
  // The caption is cut to 255 bytes; the text only loses its trailing spaces.
  MessageService::Show(Clip(text), Cut(Clip(caption), kMaxPath), MessageIcon::None, MessageButtons::Ok, seconds);
}

// ---------------------------------------------------------------- folders and versions

std::string kwTools::GetTempPath() const {
  const PrivateTempFolder::Result folder = PrivateTempFolder::Locate();
  // On failure the error code is shown through TimedMessage and the empty path is returned, so
  // callers must check for it.
  if (folder.path.empty()) {
    TimedMessage("Linux API Error Calling : GetTempPath||Error Code = " + std::to_string(folder.error),
                 "kwTools.GetTempPath", 20);
  }
  return folder.path;
}

std::string kwTools::GetSpecialFolder(int csidl) const {
  // Only kSystemFolder is answered; every other value gives an empty string.
  if (csidl == kSystemFolder) return "/usr/sbin";
  return {};
}

// Each part is masked to 16 bits. Build and revision are zero-padded to four digits only inside
// their ranges (101 to 3112 and 600 to 2359), then cut to four characters. Example: 1, 2, 305, 900
// gives 1.2.0305.0900; build 50 stays 50; build 65535 becomes 6553.
std::string kwTools::FormatFileVersion(unsigned major, unsigned minor, unsigned build, unsigned revision) {
  auto part = [](unsigned value, unsigned low, unsigned high) {
    std::string s = std::to_string(value);
    if (value >= low && value <= high && s.size() < 4) s.insert(0, 4 - s.size(), '0');
    return Cut(s, 4);
  };
  return Cut(std::to_string(major & 0xFFFF) + "." + std::to_string(minor & 0xFFFF) + "." +
                 part(build & 0xFFFF, 101, 3112) + "." + part(revision & 0xFFFF, 600, 2359),
             32);
}

std::string kwTools::GetFileVersion(const std::string& path) const {
  // Only the program itself carries a version: the one compiled into it.
  char a[PATH_MAX], b[PATH_MAX];
  const std::string self = ProgramPath();
  // Both paths are resolved with realpath, so a link or relative path to the running program still
  // matches. A path that does not exist, or any other file, gives an empty version.
  if (self.empty() || !::realpath(Clip(path).c_str(), a) || !::realpath(self.c_str(), b) ||
      std::string_view(a) != std::string_view(b)) {
    return {};
  }
  return FormatFileVersion(VantrelVersion::kMajor, VantrelVersion::kMinor, VantrelVersion::kPatch,
                           VantrelVersion::kTweak);
}

// ---------------------------------------------------------------- paths

std::string kwTools::BuildPath(const std::string& base, std::string_view part1, std::optional<std::string_view> part2,
                               std::optional<std::string_view> part3, std::optional<std::string_view> part4,
                               std::optional<std::string_view> part5) const {
  // A base starting with "//" is a network path and is never replaced by the program's folder.
  const bool network = base.rfind("//", 0) == 0;
  std::string path;
  // An empty base or "./" means the program's own folder.
  if (!network && (base.empty() || base == "./")) {
    path = ProgramFolder();
  } else {
    path = Clip(base);
  }
  path += "/" + Clip(part1);
  // Optional parts are appended in order; an unset one is skipped, and later ones still follow.
  for (const auto& part : {part2, part3, part4, part5}) {
    if (part) path += "/" + Clip(*part);
  }
  if (network) {
    // Cut to 511 bytes, doubled slashes collapsed, trailing slashes dropped, then "//" put back in
    // front. Example: base //srv/share and part1 data/ give //srv/share/data.
    path = ReplaceAll("//", Cut(path, 511), "/");
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (int i = 0; i < 2 && path.rfind("//", 0) != 0; ++i) path.insert(0, "/");
    return Cut(path, kMaxPath);
  }
  // Spaces next to a slash all go, since ReplaceAll searches again after each change: "a  / b"
  // gives "a/b".
  path = ReplaceAll("//", path, "/");
  path = ReplaceAll(" /", path, "/");
  path = ReplaceAll("/ ", path, "/");
  return Cut(path, kMaxPath);
}

// Judged by whichever of '.' or '/' comes last. "a/b" and "a.b/c" are folders, "a/b.txt" is not,
// and a text with neither is not.
bool kwTools::IsDirectoryPath(const std::string& path) const {
  const std::string p = Cut(path, kMaxPath);
  for (auto it = p.rbegin(); it != p.rend(); ++it) {
    if (*it == '.') return false;
    if (*it == '/') return true;
  }
  return false;
}

std::string kwTools::PathOf(const std::string& path) const {
  // A path judged a folder is returned whole and untrimmed; otherwise the text before the last '/'
  // is returned, or empty when there is none.
  if (IsDirectoryPath(path)) return path;
  const std::string clipped = Clip(path);
  const std::size_t slash = clipped.rfind('/');
  if (slash == std::string::npos) return {};
  return clipped.substr(0, slash);
}

std::string kwTools::FileNameOf(const std::string& path) const {
  const std::string clipped = Clip(path);
  const std::size_t slash = clipped.rfind('/');
  // The text after the last '/', or all of it when there is none; "a/b/" gives an empty name.
  return Cut(slash == std::string::npos ? clipped : clipped.substr(slash + 1), kMaxPath);
}

bool kwTools::CreatePath(const std::string& path) const {
  // Empty paths and network paths ("//...") are refused.
  if (path.empty() || path.rfind("//", 0) == 0) return false;
  const bool isFolder = IsDirectoryPath(path);
  if (isFolder && FolderExists(path)) return true;
  std::string last;
  // Each prefix ending before a '/' after the first character is created in turn, so "/a/b/c.txt"
  // makes /a and /a/b.
  for (std::size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
    last = path.substr(0, i);
    ::mkdir(last.c_str(), 0700);  // "already exists" and the like are judged below
  }
  // A folder path is made whole as well; for a file path, the last prefix is the file's folder.
  if (isFolder) {
    last = path;
    ::mkdir(last.c_str(), 0700);
  }
  // Success means the last folder tried now exists, whatever each mkdir reported.
  return !last.empty() && FolderExists(last);
}

bool kwTools::SaveToFile(std::string_view data, const std::string& fileName) const {
  const std::string name = Cut(Clip(fileName), kMaxPath);
  if (name.empty()) return false;
  // The folder is the text before the last "/": on this system a file name needs
  // no dot, so the name itself must never be taken for a folder to create.
  const std::size_t slash = name.rfind('/');
  // Example: "/tmp/x/out" creates "/tmp/x/". A name directly under "/" (slash at 0) or with no
  // slash creates nothing.
  if (slash != std::string::npos && slash > 0) CreatePath(name.substr(0, slash + 1));

  // Whatever is planted at the name and is no plain file (a link, a pipe, a
  // folder) is refused. The bytes go to a file of their own first and are
  // renamed into place, which never follows a link either: a reader sees the
  // old file or the whole new one, and a write that fails leaves nothing.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  const std::string written = PrivateTempFolder::WriteNewFile(name, data, 0600);
  if (written.empty()) return false;
  // On a failed rename the new file is removed, and the old one stays in place.
  if (::rename(written.c_str(), name.c_str()) == 0) return true;
  ::unlink(written.c_str());
  return false;
}

// ---------------------------------------------------------------- texts

std::string kwTools::ReplaceAll(std::string_view find, std::string text, std::string_view replacement) const {
  // An empty find returns the text unchanged, trailing spaces included.
  if (find.empty()) return text;
  if (replacement.find(find) != std::string_view::npos) {
    // Replacing every occurrence would never end; only the first one changes.
    const std::size_t at = text.find(find);
    if (at != std::string::npos) text.replace(at, find.size(), replacement);
    return text;
  }
  // Trailing spaces are dropped before and after the loop; the early returns above keep them.
  text = Clip(text);
  // Search again from the start each time, so occurrences formed by a
  // replacement are replaced too ("///" becomes "/" when "//" becomes "/").
  for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find)) {
    text.replace(at, find.size(), replacement);
  }
  return Clip(text);
}

// Cuts by bytes, so it may split a UTF-8 character; CutUtf8 avoids that.
std::string kwTools::Cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

std::string kwTools::CutUtf8(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // Steps back over continuation bytes (10xxxxxx) so a character is never split. Cutting "aé" (61
  // C3 A9) at 2 gives "a".
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string kwTools::ByteToHex(unsigned char byte) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Uppercase and always two digits: 10 gives "0A".
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

bool kwTools::HasSwitch(std::string_view text) const { return HasSwitch(text, Arguments()); }

// Case-insensitive substring match anywhere in the arguments, so "-v" also matches inside
// "--verbose"; an empty text matches nothing.
bool kwTools::HasSwitch(std::string_view text, std::string_view arguments) {
  if (text.empty()) return false;
  return Lower(arguments).find(Lower(text)) != std::string::npos;
}

// Gives the trimmed text alone when either part is empty, and the untrimmed text when its first 63
// bytes already hold the detail's first 63, ignoring case. Otherwise gives "text : detail".
std::string kwTools::JoinDetail(const std::string& text, const std::string& detail) const {
  std::string t = Clip(text);
  const std::string d = Clip(detail);
  if (t.empty() || d.empty()) return t;
  if (Lower(Cut(t, 63)).find(Lower(Cut(d, 63))) != std::string::npos) return text;
  return t + " : " + d;
}

void kwTools::ToNarrow(const char16_t* wide, std::string& destination) const {
  if (!wide) return;
  const QByteArray narrow = QString::fromUtf16(wide).toUtf8();
  // A null input, or a conversion of 1024 bytes or more, leaves destination untouched.
  if (narrow.size() >= 1024) return;
  destination.assign(narrow.constData(), static_cast<std::size_t>(narrow.size()));
}

// Reverses EncodeText. Line breaks are skipped and at most 8191 hex digits kept; an odd count or a
// non-hex pair gives an empty string. Upper- and lowercase digits are both accepted.
std::string kwTools::DecodeText(std::string_view stored) const {
  std::string hex;
  for (char c : stored) {
    if (c != '\r' && c != '\n' && hex.size() < 8191) hex.push_back(c);
  }
  if (hex.size() % 2 != 0) return {};
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return {};
    const bool evenNumbered = (i / 2) % 2 == 1;  // the 2nd, 4th, ... pair
    // Unsigned subtraction may wrap, and the & 0xFF below keeps the low byte. Example: an encoded
    // 0x0A becomes 0xEA before the XOR, just as EncodeText turned 0xEA into (0xEA+32)&0xFF = 0x0A.
    if (evenNumbered) value -= 32;
    out.push_back(static_cast<char>((value & 0xFF) ^ kDecodeKey));
  }
  return out;
}

// Each byte is XORed with kDecodeKey, and every second byte is also raised by 32 mod 256. Each
// result is written as two uppercase hex digits, so the output is twice the input's length.
std::string kwTools::EncodeText(std::string_view plain) {
  std::string out;
  // A local instance is used to reach the member ByteToHex.
  const kwTools tools;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    unsigned value = static_cast<unsigned char>(plain[i]) ^ kDecodeKey;
    if (i % 2 == 1) value = (value + 32) & 0xFF;
    out += tools.ByteToHex(static_cast<unsigned char>(value));
  }
  return out;
}

// ---------------------------------------------------------------- small helpers

std::string kwTools::Clip(std::string_view text) {
  // Drops trailing spaces only, keeping leading spaces, tabs and newlines; a text of only spaces
  // gives an empty string.
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string kwTools::CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // Arguments are NUL-separated here. Trailing NULs go and the rest become spaces, so an argument
  // holding spaces can no longer be told apart from two.
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

std::string kwTools::Arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // argv[0] as it was started: a path whose folders are anybody's choice.
  const std::size_t end = line.find('\0');
  // Everything up to the first NUL is removed; a line with no NUL is removed whole.
  line.erase(0, end == std::string::npos ? line.size() : end + 1);
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

std::string kwTools::ProgramPath() {
  char buffer[PATH_MAX];
  // readlink returns the length and adds no terminating NUL; an error or an empty result gives an
  // empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string kwTools::ProgramFolder() {
  const std::string self = ProgramPath();
  const std::size_t slash = self.rfind('/');
  // A program directly under "/", or a path with no slash, gives "/".
  return slash == std::string::npos || slash == 0 ? std::string("/") : self.substr(0, slash);
}

// Errors are ignored; the path loses its trailing spaces before removal.
void kwTools::DeleteFileSilently(const std::string& path) {
  // unlink removes a link itself and never what it points to.
  if (!path.empty()) ::unlink(Clip(path).c_str());
}
