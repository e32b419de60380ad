// The careful open and the random value.
#include "core/nrv_common.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "om/nrv_frm_log.h"

namespace nrv_frm {

// Opens files through their resolved path and reads eight bytes of the kernel's random device.
// SAFE_FOPEN_FUNC reports only through *fp and errno, and nrv_get_urandom relies on both: it tests
// the pointer, then logs the error text.
void SAFE_FOPEN_FUNC(FILE **fp, const char *file_path, const char *mode_str) {
  if (fp == nullptr) return;
  *fp = nullptr;
  if (file_path == nullptr || mode_str == nullptr) return;
  if (access(file_path, F_OK) != 0) {
    *fp = fopen(file_path, mode_str);
    return;
  }
  char *resolved = realpath(file_path, nullptr);
  if (resolved == nullptr) return;
  // Resolved paths are kept to 512 characters; a longer one is refused rather than opened.
  if (strlen(resolved) > NRV_SAFE_FOPEN_PATH_MAX) {
    // Freed before errno is set, so that free cannot disturb the code the caller reads.
    free(resolved);
    errno = ENAMETOOLONG;
    return;
  }
  *fp = fopen(resolved, mode_str);
  const int err = errno;
  free(resolved);
  errno = err;
}

nrv_int nrv_get_urandom(nrv_u64 *random_value) {
  if (random_value == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "random_value pointer is NULL");
    return -1;
  }
  FILE *fp = nullptr;
  SAFE_FOPEN_FUNC(&fp, "/dev/urandom", "r");
  if (fp == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "open /dev/urandom failed: %s", strerror(errno));
    return -1;
  }
  nrv_u64 value = 0;
  // With an item size of 1 fread returns a byte count, so a short read is noticed; the caller's
  // value is written only after all eight bytes arrived.
  if (fread(&value, 1, sizeof(value), fp) != sizeof(value)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "fread /dev/urandom failed: %s", strerror(errno));
    fclose(fp);
    return -1;
  }
  *random_value = value;
  fclose(fp);
  return 0;
}

}  // namespace nrv_frm
