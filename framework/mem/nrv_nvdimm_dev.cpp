// The NVDIMM device's open and control requests: the driver on the real root, a file standing in for it
// under a sandbox root (nrv_nvram.h).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mem/nrv_cache_split.h"
#include "mem/nrv_nvram.h"
#include "nrv_root.h"

namespace nrv_frm {

namespace {

bool sandboxed() { return nrv_root()[0] != '\0'; }

// The stand-in's barrier: the range is reached through the window the process mapped.
int file_barrier(const mb_struct *mb) {
  const std::string fail = nrv_rooted(NRV_NVDIMM_DEV_PATH ".fail_barrier");
  if (unlink(fail.c_str()) == 0) {
    errno = EIO;
    return -1;
  }
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = static_cast<uintptr_t>(nrv_nvdimm_get_virtual_base_addr()) + mb->offset;
  const uintptr_t aligned = start & ~(page - 1);
  if (mb->length == 0) return 0;
  return msync(reinterpret_cast<void *>(aligned), start - aligned + mb->length, MS_SYNC);
}

}  // namespace

int nrv_nvdimm_dev_open(void) {
  return open(nrv_rooted(NRV_NVDIMM_DEV_PATH).c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
}

int nrv_nvdimm_dev_ioctl(int fd, nrv_u64 request, void *arg) {
  if (!sandboxed()) return ioctl(fd, static_cast<unsigned long>(request), arg);
  if (fd < 0) {  // as the driver answers a request on no device
    errno = EBADF;
    return -1;
  }
  switch (request) {
    case NRV_NVDIMM_IOC_DIMMS:
      *static_cast<int *>(arg) = 1;
      return 0;
    case NRV_NVDIMM_IOC_SIZE: {
      struct stat st{};
      if (fstat(fd, &st) != 0) return -1;
      *static_cast<nrv_u64 *>(arg) = static_cast<nrv_u64>(st.st_size);
      return 0;
    }
    case NRV_NVDIMM_IOC_BARRIER:
      return file_barrier(static_cast<const mb_struct *>(arg));
    default:
      errno = ENOTTY;
      return -1;
  }
}

}  // namespace nrv_frm
