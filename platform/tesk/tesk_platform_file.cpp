// File callbacks on plain descriptors: no truncation, a sync after every write.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tesk_platform.h"

namespace {

// Wraps a raw descriptor in a heap-allocated int: Norvane_Fopen makes that handle, the calls in
// between reach the descriptor through it, and Norvane_Fclose closes the one and frees the other.
// Nothing is buffered here, so the position is the kernel's own, and seeking, telling and the
// end-of-file check all go through lseek.
int Fd(void *handle) { return handle == nullptr ? -1 : *static_cast<int *>(handle); }

}  // namespace

void *Norvane_Fopen(const char *path, int mode) {
  if (path == nullptr) return nullptr;
  int flags;
  // An unknown mode is refused before open runs, so it cannot create a file.
  switch (mode) {
    case TESK_FILE_READ_BINARY: flags = O_RDONLY; break;
    case TESK_FILE_WRITE_BINARY: flags = O_WRONLY | O_CREAT; break;
    case TESK_FILE_READWRITE_BINARY: flags = O_RDWR | O_CREAT; break;
    default: return nullptr;
  }
  int fd = open(path, flags | O_CLOEXEC, 0600);
  KL_TESK_LOG(ULSEC_LOG_INFO, "NORVANE TESK fopen ret=%d.\n", fd);
  if (fd < 0) return nullptr;
  // Only a file's creation applies the mode: a file that was already there keeps a wider one through
  // every rewrite unless it is narrowed here.
  if (mode != TESK_FILE_READ_BINARY && fchmod(fd, 0600) != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "NORVANE TESK fchmod 0600 failed, errno=%d.\n", errno);
    close(fd);
    return nullptr;
  }
  auto *h = static_cast<int *>(KL_TESK_MemAlloc(__LINE__, __FILE__, sizeof(int)));
  if (h == nullptr) {
    close(fd);  // no handle to carry it: the descriptor must not leak
    return nullptr;
  }
  *h = fd;
  return h;
}

int Norvane_Fclose(void *handle) {
  if (handle == nullptr) return -1;
  int fd = Fd(handle);
  // A descriptor of 0 to 2 is unexpected (the standard streams), but it is still ours: closed, not leaked.
  if (fd <= 2) KL_TESK_LOG(ULSEC_LOG_ERROR, "fd[%d] is invalid\n", fd);
  // The handle is freed whatever close returns, so it must not be used again even after -1.
  int rc = close(fd);
  KL_TESK_MemFree(__LINE__, __FILE__, handle);
  return rc;
}

// All or nothing: short reads are continued until count is reached. Asking for 11 bytes of a
// 10-byte file reads 10, then gets 0 and returns false, with the position left at 10.
bool Norvane_Fread(void *buffer, size_t count, void *handle) {
  if (buffer == nullptr || handle == nullptr) return false;
  auto *p = static_cast<char *>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(Fd(handle), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Norvane_Fwrite(const void *buffer, size_t count, void *handle) {
  if (buffer == nullptr || handle == nullptr) return false;
  const auto *p = static_cast<const char *>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(Fd(handle), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, since repeating it might never end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fsync(Fd(handle)) == 0;
}

int Norvane_Fflush(void *handle) { return handle != nullptr && fsync(Fd(handle)) == 0 ? 0 : -1; }

int Norvane_Fremove(const char *path) { return path != nullptr && unlink(path) == 0 ? 0 : -1; }

long Norvane_Ftell(void *handle) {
  if (handle == nullptr) return -1;
  off_t pos = lseek(Fd(handle), 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<long>(pos);
}

long Norvane_Fseek(void *handle, long offset, int origin) {
  if (handle == nullptr) return -1;
  int whence;
  switch (origin) {
    case TESK_FILE_SEEK_SET: whence = SEEK_SET; break;
    case TESK_FILE_SEEK_CUR: whence = SEEK_CUR; break;
    case TESK_FILE_SEEK_END: whence = SEEK_END; break;
    default: return -1;
  }
  // The result is the new position from the start of the file, not 0 for success.
  off_t pos = lseek(Fd(handle), offset, whence);
  return pos < 0 ? -1 : static_cast<long>(pos);
}

// Finds the end by seeking there and back. At position 20 of 50 bytes, here is 20 and end is 50,
// so atEnd becomes 0 and the position returns to 20. On failure atEnd is left as it was.
int Norvane_Feof(void *handle, int *atEnd) {
  if (atEnd == nullptr || handle == nullptr) return -1;
  off_t here = lseek(Fd(handle), 0, SEEK_CUR);
  if (here < 0) return -1;
  off_t end = lseek(Fd(handle), 0, SEEK_END);
  if (end < 0 || lseek(Fd(handle), here, SEEK_SET) < 0) return -1;
  *atEnd = here == end ? 1 : 0;
  return 0;
}

// The handle is ignored: errno belongs to the calling thread, and a later call may overwrite it.
int Norvane_Ferrno(void *) { return errno; }

bool Norvane_Fexist(const char *path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}
