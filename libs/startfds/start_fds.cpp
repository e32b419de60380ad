#include "start_fds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

struct Inherited {
  int fd;
  dev_t dev;
  ino_t ino;
};
// Main thread only. Constant-initialized, as the note may run before any initializer.
constinit std::vector<Inherited> g_inherited;

void note(int fd) {
  struct stat st {};
  if (fd <= STDERR_FILENO || fstat(fd, &st) != 0) return;
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  g_inherited.push_back({fd, st.st_dev, st.st_ino});
}

}  // namespace

void nrv_start_open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd (those below it are open by now).
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      (void)dup2(null, fd);
      close(null);
    }
  }
}

void nrv_start_note_inherited_fds() {
  g_inherited.clear();
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    // No /proc: every number up to the limit (bounded: a limit may be vast).
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) note(fd);
    return;
  }
  const int own = dirfd(dir);
  while (const dirent *e = readdir(dir)) {
    char *end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    note(static_cast<int>(fd));
  }
  closedir(dir);
}

int nrv_start_close_inherited_fds() {
  int closed = 0;
  for (const Inherited &i : g_inherited) {
    struct stat st {};
    if (fstat(i.fd, &st) != 0 || st.st_dev != i.dev || st.st_ino != i.ino) continue;
    if (close(i.fd) == 0) ++closed;
  }
  g_inherited.clear();
  return closed;
}
