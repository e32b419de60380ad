// Whole-file replacement through an exclusive temporary file, fsync and rename.
#include "utility/oru_file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace {

constexpr size_t kNameMax = 255;  // longest file name (the last component)
constexpr int kNameAttempts = 100;

size_t BaseNameLen(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

// OruWriteTempFile with prefix taken relative to the folder dirfd; the result's path is relative to it
// too.
OruTempFileResult WriteTempFileAt(int dirfd, const std::string &prefix, const char *text, size_t len, mode_t mode,
                                  uid_t uid, gid_t gid) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  OruTempFileResult r;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    std::string name = prefix + ".";
    for (int i = 0; i < 6; ++i) name.push_back(kChars[rng() % (sizeof(kChars) - 1)]);
    if (BaseNameLen(name) > kNameMax) {
      r.err = ENAMETOOLONG;
      r.step = "name";
      return r;
    }
    // 0600 until the contents are complete; the final mode is set below.
    fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      r.err = errno;
      r.step = "open";
      return r;
    }
    if (fd >= 0) r.path = name;
  }
  if (fd < 0) {
    r.err = EEXIST;
    r.step = "open";
    return r;
  }
  auto fail = [&](const char *step) {
    r.err = errno != 0 ? errno : EIO;
    r.step = step;
    close(fd);
    unlinkat(dirfd, r.path.c_str(), 0);
    r.path.clear();
    return r;
  };
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return fail("write");
    done += static_cast<size_t>(n);
  }
  if (uid != static_cast<uid_t>(-1) && fchown(fd, uid, gid) != 0) return fail("fchmod");
  if (fchmod(fd, mode & 07777) != 0) return fail("fchmod");
  if (fsync(fd) != 0) return fail("fsync");
  if (close(fd) != 0) {
    r.err = errno;
    r.step = "close";
    unlinkat(dirfd, r.path.c_str(), 0);
    r.path.clear();
  }
  return r;
}

// OruSyncParentDir with path taken relative to the folder dirfd.
void SyncParentDirAt(int dirfd, const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = openat(dirfd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

OruTempFileResult OruWriteTempFile(const std::string &prefix, const char *text, size_t len, mode_t mode, uid_t uid,
                                   gid_t gid) {
  return WriteTempFileAt(AT_FDCWD, prefix, text, len, mode, uid, gid);
}

void OruSyncParentDir(const std::string &path) { SyncParentDirAt(AT_FDCWD, path); }

OruTempFileResult OruReplaceFileAt(int dirfd, const std::string &path, const char *text, size_t len, mode_t mode) {
  OruTempFileResult r =
      WriteTempFileAt(dirfd, path + ".tmp", text, len, mode, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  if (r.err != 0) return r;
  if (renameat(dirfd, r.path.c_str(), dirfd, path.c_str()) != 0) {
    r.err = errno;
    r.step = "rename";
    unlinkat(dirfd, r.path.c_str(), 0);
    r.path.clear();
    return r;
  }
  SyncParentDirAt(dirfd, path);
  r.path.clear();
  return r;
}

OruTempFileResult OruReplaceFile(const std::string &path, const char *text, size_t len, mode_t mode) {
  return OruReplaceFileAt(AT_FDCWD, path, text, len, mode);
}
