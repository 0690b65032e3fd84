#include "cli/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

StandardStreams::Kept StandardStreams::KeepPlaces() {
  Kept kept;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) kept.outputWasClosed = true;
    // The lowest free number: this one, since those below it are open by now.
    // No O_CLOEXEC: it stands in for a standard descriptor, which children inherit.
    const int filler = ::open("/dev/null", O_RDONLY);
    if (filler == fd) continue;
    kept.error = filler < 0 ? errno : EBADF;
    if (filler >= 0) ::close(filler);
    return kept;
  }
  return kept;
}

int StandardStreams::Write(std::FILE* stream, std::string_view text) {
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return errno ? errno : EIO;
  if (std::fflush(stream) != 0) return errno ? errno : EIO;
  return std::ferror(stream) ? EIO : 0;
}

int StandardStreams::Close(std::FILE* stream) {
  errno = 0;
  if (std::fclose(stream) != 0) return errno ? errno : EIO;
  return 0;
}
