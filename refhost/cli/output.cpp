// Checked standard output for the commands.
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace vusk::cli {
namespace {

int gWriteErrno = 0;  // errno of the first failed write, 0 while every write succeeded

void Remember(int error) {
  if (gWriteErrno == 0) gWriteErrno = error != 0 ? error : EIO;
}

}  // namespace

bool WriteOut(std::string_view bytes) {
  if (gWriteErrno != 0) return false;
  if (bytes.empty()) return true;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) Remember(errno);
  return gWriteErrno == 0;
}

bool PrintOut(const char* format, ...) {
  if (gWriteErrno != 0) return false;
  std::va_list args;
  va_start(args, format);
  errno = 0;
  const int written = std::vfprintf(stdout, format, args);
  va_end(args);
  if (written < 0) Remember(errno);
  return gWriteErrno == 0;
}

bool FlushOut() {
  if (gWriteErrno != 0) return false;
  errno = 0;
  if (std::fflush(stdout) != 0) Remember(errno);
  return gWriteErrno == 0;
}

bool OutputFailed() { return gWriteErrno != 0; }

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Reading from a closed standard output or writing to a closed standard input fails with
    // EBADF, as it would on the closed descriptor.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

int FinishOutput(int status) {
  if (FlushOut() && std::ferror(stdout)) Remember(EIO);
  errno = 0;
  if (std::fclose(stdout) != 0) Remember(errno);
  if (gWriteErrno == 0) return status;
  if (gWriteErrno != EPIPE) Fail(std::string("write error: ") + std::strerror(gWriteErrno));
  return kExitError;
}

}  // namespace vusk::cli
