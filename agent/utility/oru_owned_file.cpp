// Whole-file replacement under a folder chain that only root and the agent's user control.
#include "utility/oru_owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

bool TrustedOwner(const struct stat &st, bool any_owner) {
  return any_owner || st.st_uid == 0 || st.st_uid == geteuid();
}

// Closes the descriptor it holds when it leaves scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

OruTempFileResult Refused(int err, const char *step) {
  OruTempFileResult r;
  r.err = err;
  r.step = step;
  return r;
}

// Opens dir (absolute, no "." or ".." step) into *fd as an O_PATH descriptor, one step at a time from
// "/", never following a link; every folder on the way must pass TrustedOwner. Each step is checked on
// the descriptor it opened, so a name swapped after its check changes nothing. err 0 on success.
OruTempFileResult OpenOwnedDir(std::string_view dir, bool any_owner, Fd *fd) {
  fd->Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd->get() < 0) return Refused(errno, "folder");
  for (size_t at = 0;;) {
    struct stat st;
    if (fstat(fd->get(), &st) != 0) return Refused(errno, "folder");
    if (S_ISLNK(st.st_mode)) return Refused(ELOOP, "folder");
    if (!S_ISDIR(st.st_mode)) return Refused(ENOTDIR, "folder");
    if (!TrustedOwner(st, any_owner)) return Refused(EPERM, "folder");
    while (at < dir.size() && dir[at] == '/') ++at;
    if (at == dir.size()) {
      // The file's own folder: open to every user's writes, only a sticky folder keeps the temporary
      // file from being renamed or replaced by another user.
      if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) return Refused(EPERM, "folder");
      return {};
    }
    size_t end = dir.find('/', at);
    if (end == std::string_view::npos) end = dir.size();
    const std::string name(dir.substr(at, end - at));
    at = end;
    fd->Reset(openat(fd->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd->get() < 0) return Refused(errno, "folder");
  }
}

// path absolute, not ending in '/', and without "." or ".." steps.
bool PlainAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.back() == '/') return false;
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view step = path.substr(at, end - at);
    if (step == "." || step == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

OruTempFileResult OruReplaceOwnedFile(const std::string &path, const char *text, size_t len,
                                      const OruOwnedFileOptions &options) {
  if (!PlainAbsolute(path)) return Refused(EINVAL, "name");
  const size_t slash = path.rfind('/');
  const std::string base = path.substr(slash + 1);
  Fd dir(-1);
  OruTempFileResult r = OpenOwnedDir(std::string_view(path).substr(0, slash), options.any_owner, &dir);
  if (r.err != 0) return r;
  mode_t mode = options.mode;
  struct stat st;
  if (fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Refused(ELOOP, "target");
    if (!S_ISREG(st.st_mode)) return Refused(EINVAL, "target");
    if (!TrustedOwner(st, options.any_owner)) return Refused(EPERM, "target");
    if (options.keep_mode) mode = st.st_mode;
  } else if (errno != ENOENT) {
    return Refused(errno, "target");
  }
  // The rename replaces whatever now stands at the name (even a link planted since the check) and never
  // writes through it.
  return OruReplaceFileAt(dir.get(), base, text, len, mode);
}
