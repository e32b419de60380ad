// Whole-file replacement under a folder chain that only root, the agent's user and the users the caller
// names control.
#include "utility/oru_owned_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>

#include "rootpath/nrv_root.h"
#include "rootpath/nrv_root_others.h"

namespace {

bool RootOrSelf(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Whether a folder or file of this owner is taken.
bool OwnerTaken(const struct stat &st, const OruOwnedFileOptions &options) {
  return options.any_owner || RootOrSelf(st.st_uid) ||
         (options.also_owner != nullptr && options.also_owner(static_cast<uint32_t>(st.st_uid)));
}

// Open to the writes of users other than its owner (its group's or everyone's), and without the sticky bit
// that keeps them from each other's names: one of them could rename another folder, or a link, into the
// path under the name asked for. A folder handed to a service's own user (any_owner) follows the product's
// rights for that service, which may share it with the service's group: there only everyone's writes count.
// A sandbox's folders are its user's, made under that user's umask: its group's writes count where the
// group holds another account, as for the root itself (nrv_root_others.h); under umask 002 a user's own
// group holds that user alone.
bool OpenToOthers(const struct stat &st, const OruOwnedFileOptions &options) {
  if ((st.st_mode & S_ISVTX) != 0) return false;
  if ((st.st_mode & S_IWOTH) != 0) return true;
  if (options.any_owner || (st.st_mode & S_IWGRP) == 0) return false;
  std::string who;
  return nrv_root()[0] == '\0' || nrv_group_holds_other(st.st_gid, geteuid(), &who);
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
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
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

// Puts the steps of text (split at "/", empty steps left out) in front of *steps, in their order.
void PushSteps(std::string_view text, std::deque<std::string> *steps) {
  std::deque<std::string> front;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) front.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  steps->insert(steps->begin(), front.begin(), front.end());
}

// Opens "/" into *fd, with its status in *st; err 0 when it is a folder of an owner taken.
int OpenTop(const OruOwnedFileOptions &options, Fd *fd, struct stat *st) {
  fd->Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd->get() < 0 || fstat(fd->get(), st) != 0) return errno;
  return OwnerTaken(*st, options) && !OpenToOthers(*st, options) ? 0 : EPERM;
}

// Opens dir (absolute, no "." or ".." step) into *fd as an O_PATH descriptor, one step at a time from
// "/", each relative to the folder before and never following a link by name: every folder on the way
// must be of an owner taken, and a link is read through its own descriptor and its target walked in its
// place only when the header's rule lets it be followed. Each step is checked on the descriptor it
// opened, so a name swapped after its check changes nothing. err 0 on success.
OruTempFileResult OpenOwnedDir(std::string_view dir, const OruOwnedFileOptions &options, Fd *fd) {
  std::deque<std::string> steps;
  PushSteps(dir, &steps);
  struct stat st;  // the folder fd holds
  if (int err = OpenTop(options, fd, &st); err != 0) return Refused(err, "folder");
  int links = 0;
  while (!steps.empty()) {
    const std::string name = std::move(steps.front());
    steps.pop_front();
    if (name == ".") continue;  // only a link's target holds "." or ".."
    Fd next(openat(fd->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat nst;
    if (next.get() < 0 || fstat(next.get(), &nst) != 0) return Refused(errno, "folder");
    if (S_ISLNK(nst.st_mode)) {
      // Another user's link, or one in a folder another user writes, could lead anywhere.
      if (!RootOrSelf(nst.st_uid) || !RootOrSelf(st.st_uid) || ++links > kOruOwnedFileMaxLinks) {
        return Refused(ELOOP, "folder");
      }
      char target[PATH_MAX];
      const ssize_t n = readlinkat(next.get(), "", target, sizeof target);
      if (n < 0) return Refused(errno, "folder");
      if (n == 0) return Refused(ENOENT, "folder");
      if (static_cast<size_t>(n) >= sizeof target) return Refused(ENAMETOOLONG, "folder");
      const std::string_view to(target, static_cast<size_t>(n));
      PushSteps(to, &steps);
      if (to.front() == '/') {
        if (int err = OpenTop(options, fd, &st); err != 0) return Refused(err, "folder");
      }
      continue;  // a relative target goes on from the link's own folder
    }
    if (!S_ISDIR(nst.st_mode)) return Refused(ENOTDIR, "folder");
    // Every folder a name is looked up in, the file's own among them (where another user could also swap
    // the temporary file before its rename), is closed to other users' writes unless it is sticky.
    if (!OwnerTaken(nst, options) || OpenToOthers(nst, options)) return Refused(EPERM, "folder");
    fd->Reset(next.Release());
    st = nst;
  }
  return {};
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
  OruTempFileResult r = OpenOwnedDir(std::string_view(path).substr(0, slash), options, &dir);
  if (r.err != 0) return r;
  mode_t mode = options.mode;
  struct stat st;
  if (fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link at the name is not followed: the rename below replaces the link itself.
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) return Refused(EINVAL, "target");
      if (!OwnerTaken(st, options)) return Refused(EPERM, "target");
      if (options.keep_mode) mode = st.st_mode;
    }
  } else if (errno != ENOENT) {
    return Refused(errno, "target");
  }
  // The rename replaces whatever now stands at the name (even a link planted since the check) and never
  // writes through it.
  return OruReplaceFileAt(dir.get(), base, text, len, mode);
}
