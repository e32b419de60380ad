// File length, block copy and secure deletion through the host's file callbacks.
#include <string.h>

#include "cac.h"
#include "ulsec.h"
#include "ulsec_hostfile.h"

namespace {

constexpr long kBlock = 256;
constexpr int kDeletePasses = 7;

}  // namespace

bool UlsecGetFileLen(const char *path, long *length) {
  if (path == nullptr || length == nullptr) return false;
  UlsecHostFile f(path, TESK_FILE_READ_BINARY);
  if (f.get() == nullptr) return false;
  long len = UlsecFseek(f.get(), 0, TESK_FILE_SEEK_END);
  if (len < 0) return false;
  *length = len;
  return true;
}

bool UlsecCopyFile(const char *from, const char *to) {
  if (from == nullptr || to == nullptr) return false;
  long len = 0;
  if (!UlsecGetFileLen(from, &len) || len < kBlock) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The copyfrom file length check fail.");
    return false;
  }
  UlsecHostFile src(from, TESK_FILE_READ_BINARY);
  if (src.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open copy from file fail.");
    return false;
  }
  UlsecHostFile dst(to, TESK_FILE_WRITE_BINARY);
  if (dst.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open copy to file fail.");
    return false;
  }
  uint8_t buf[kBlock];
  bool ok = true;
  for (long done = 0; done < len && ok;) {
    size_t n = static_cast<size_t>(len - done < kBlock ? len - done : kBlock);
    if (!UlsecFread(buf, n, src.get())) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "copy read fail, %d.", UlsecFerrno(dst.get()));
      ok = false;
    } else if (!UlsecFwrite(buf, n, dst.get())) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "copy write fail, %d.", UlsecFerrno(dst.get()));
      ok = false;
    }
    done += static_cast<long>(n);
  }
  if (ok && UlsecFflush(dst.get()) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Data flush for file copy failed, ferror return %d.", UlsecFerrno(dst.get()));
    ok = false;
  }
  UlsecCleanse(buf, sizeof(buf));
  if (src.Close() != 0) ok = false;
  if (dst.Close() != 0) ok = false;
  return ok;
}

bool UlsecDeleteFileSafe(const char *path) {
  long len = 0;
  if (!UlsecGetFileLen(path, &len)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "UlsecGetFileLen fail.");
    return false;
  }
  uint8_t buf[kBlock];
  for (int pass = 1; pass <= kDeletePasses; ++pass) {
    UlsecHostFile f(path, TESK_FILE_WRITE_BINARY);
    if (f.get() == nullptr) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Open need delete file fail.");
      return false;
    }
    for (long done = 0; done < len;) {
      size_t n = static_cast<size_t>(len - done < kBlock ? len - done : kBlock);
      if (pass == 1 || pass == 2) {
        memset(buf, pass == 1 ? 0x00 : 0xFF, n);
      } else if (CacRandom(buf, static_cast<uint32_t>(n)) != ULSEC_SUCCESS) {
        return false;
      }
      if (!UlsecFwrite(buf, n, f.get())) break;  // this pass ends early; the next still runs
      done += static_cast<long>(n);
    }
  }
  return UlsecFremove(path) == 0;
}
