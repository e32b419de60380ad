// The NVDIMM device's windows and write barrier, and the simulated NVRAM's id file and size.
#include "mem/nrv_nvram.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "attrib/nrv_attrib_getters.h"
#include "mem/nrv_cache_split.h"
#include "mem/nrv_mem_wrap.h"
#include "nrv_root.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

int agigaram_fd_single = -1;
nrv_u64 ram_size_single = 0;
void *mmap_addr_single = nullptr;
int osd_idx_single = 0;
const char *g_filePath = "/var/log/shmem.id";
int shared_mem_id_single = 0;
virt_nvram_info_t g_virt_nvram_info_single = {};

namespace {

// Also the size of the stack buffer in nvram_mb, so the read-back never copies more than this.
constexpr nrv_u64 kBarrierReadBack = 64;
constexpr nrv_u32 kMediaNvdimm = 0, kMediaMemSim = 1;
// fgets keeps one byte for the NUL, so up to 31 characters of the line are read; a decimal int
// needs at most 11.
constexpr size_t kIdLine = 32;
// The length of the window at mmap_addr_single: the one nvram_close unmaps. The per-OSD size may have
// been set anew since, and unmapping by it could take pages the window never held.
nrv_u64 g_mmap_len = 0;

void close_nvdimm() {
  close(agigaram_fd_single);
  // The -1 is what lets nvram_open run again and makes the other calls refuse; a stale number
  // could by then belong to another open file.
  agigaram_fd_single = -1;
}

}  // namespace

// *psize is written only on success. When the module count or the size comes back as zero, the
// descriptor is closed again, so a later attempt is not turned away as already opened.
bool nvram_open(nrv_u64 *psize) {
  if (psize == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid parameter: psize=NULL.");
    return false;
  }
  if (agigaram_fd_single >= 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "nvram device already opened.");
    return false;
  }
  agigaram_fd_single = nrv_nvdimm_dev_open();
  if (agigaram_fd_single < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "open nvram device failed");
    return false;
  }
  // Starting at 0 matters: a failed request is only logged, and it is the zero test below that
  // then ends the opening.
  int dimms = 0;
  int ret = nrv_nvdimm_dev_ioctl(agigaram_fd_single, NRV_NVDIMM_IOC_DIMMS, &dimms);
  if (ret < 0) NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR: ioctl() ret=%d", ret);
  if (dimms == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "get nvram dimms failed");
    close_nvdimm();
    return false;
  }
  ret = nrv_nvdimm_dev_ioctl(agigaram_fd_single, NRV_NVDIMM_IOC_SIZE, &ram_size_single);
  if (ret < 0) NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR: ioctl() ret=%d", ret);
  if (ram_size_single == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "get nvram size failed");
    close_nvdimm();
    return false;
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "whole nvram size = %ldMB", static_cast<long>(ram_size_single >> 20));
  *psize = ram_size_single;
  return true;
}

bool nvram_map(nrv_u64 *pstart, nrv_u64 size, nrv_u64 idx, nrv_u64 offset) {
  if (agigaram_fd_single < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "nvram device not opened.");
    return false;
  }
  // idx is recorded and logged but plays no part in choosing the window; the caller must already
  // have worked out the offset of that OSD's slice.
  osd_idx_single = static_cast<int>(idx);
  NRV_FRM_LOG(NRV_FRM_INFO, "nvram offset = %ldMB", static_cast<long>(offset >> 20));
  nrv_u64 end = 0;
  // Must come before the size comparison, which a wrapped sum would pass: offset 2^64 - 4096 plus
  // size 8192 wraps to 4096.
  if (__builtin_add_overflow(offset, size, &end)) {
    // The line reads as the device layer always wrote it ("%ul": the value, then an 'l').
    NRV_FRM_LOG(NRV_FRM_ERROR, "offset[%lul] + size[%lul] overflow!", static_cast<unsigned long>(offset),
                static_cast<unsigned long>(size));
    return false;
  }
  // Equality is allowed, as end is the first byte after the window: a slice may reach exactly to
  // the end of the device.
  if (end > ram_size_single) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "index err: %ld", static_cast<long>(idx));
    return false;
  }
  // The mapping is shared so that stores reach the device rather than private copies of its pages.
  // mmap requires offset to be a multiple of the page size and refuses a size of 0.
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, agigaram_fd_single, static_cast<off_t>(offset));
  // MAP_FAILED is not null, so it is turned into null here; nvram_close relies on null alone to
  // tell that there is nothing to unmap.
  mmap_addr_single = p == MAP_FAILED ? nullptr : p;
  g_mmap_len = mmap_addr_single == nullptr ? 0 : size;
  if (mmap_addr_single == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mmap failed!");
    return false;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "bingo,mmap_addr = 0x%lx", reinterpret_cast<unsigned long>(mmap_addr_single));
  *pstart = reinterpret_cast<nrv_u64>(mmap_addr_single);
  return true;
}

// Each half tests and resets its own global, so a second call, or one after a failed open or
// mapping, does nothing further.
void nvram_close(void) {
  if (mmap_addr_single != nullptr) {
    munmap(mmap_addr_single, g_mmap_len);
    mmap_addr_single = nullptr;
  }
  if (agigaram_fd_single >= 0) close_nvdimm();
}

bool nvram_ioctl(nrv_u64 iocmd, nrv_u64 *para) {
  if (agigaram_fd_single < 0) return false;
  int ret = nrv_nvdimm_dev_ioctl(agigaram_fd_single, iocmd, para);
  if (ret < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR: ioctl() ret=%d", ret);
    return false;
  }
  return true;
}

int nvram_mb(char *addr, nrv_u64 length) {
  // Leaves before the address is used, since the subtraction below has meaning only for memory
  // mapped from the NVDIMM.
  if (get_writeback_cache_media_type() != kMediaNvdimm) return 0;
  // The device counts from its own start, not in process addresses: with a base of 0x10000000,
  // addr 0x10001000 becomes offset 0x1000.
  mb_struct mb = {static_cast<nrv_u64>(reinterpret_cast<uintptr_t>(addr)) - nrv_nvdimm_get_virtual_base_addr(), length};
  if (mb.offset > 0xFFFFFFFFull) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR: offset=%lu, length=%lu", static_cast<unsigned long>(mb.offset),
                static_cast<unsigned long>(mb.length));
  }
  int ret = nrv_nvdimm_dev_ioctl(agigaram_fd_single, NRV_NVDIMM_IOC_BARRIER, &mb);
  // A refusal does not return yet; ret is kept through the read-back and decides the result at the
  // end.
  if (ret < 0) NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR: ioctl() ret=%d", ret);
  // Reading the range's end back waits for the device to have taken the last bytes.
  char back[kBarrierReadBack];
  // For length 100 this reads bytes 36 to 99; for length 10 it reads just those 10, as stepping
  // back 64 would start before the range.
  int rc = length >= kBarrierReadBack ? nrv_memcpy_s(back, sizeof back, addr + length - kBarrierReadBack, kBarrierReadBack)
                               : nrv_memcpy_s(back, sizeof back, addr, length);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "nrv_memcpy_s failed, ret = %d", rc);
    return -1;
  }
  // A refused barrier leaves the range's persistence unknown: never report it as made.
  return ret < 0 ? -1 : 0;
}

int nrv_nvdimm_memcpy(void *dest_ptr, void *src_ptr, nrv_u64 size) {
  if (dest_ptr == nullptr || src_ptr == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para dest_ptr=%p, src_ptr=%p", dest_ptr, src_ptr);
    return -1;
  }
  // size serves as both capacity and count, so the copy cannot detect a destination that is too
  // small; the caller must make sure of the room.
  if (nrv_memcpy_s(dest_ptr, size, src_ptr, size) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mem cpy error, size[%lu]", static_cast<unsigned long>(size));
    return -1;
  }
  // For simulated memory the barrier is not called at all; for other media than the NVDIMM,
  // nvram_mb itself answers 0. A -1 from here means the bytes were copied but are not known to be
  // persistent.
  if (get_writeback_cache_media_type() != kMediaMemSim && nvram_mb(static_cast<char *>(dest_ptr), size) != 0) return -1;
  return 0;
}

int read_data_from_file(int *ids) {
  const std::string path = nrv_rooted(g_filePath);
  FILE *fp = fopen(path.c_str(), "r");
  if (fp == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "load file %s failed,you may not start the nvram", path.c_str());
    return -1;
  }
  char *line = static_cast<char *>(nrv_malloc(kIdLine));
  if (line == nullptr) {
    fclose(fp);
    NRV_FRM_LOG(NRV_FRM_ERROR, "malloc mem failed when read nvram cfg files");
    return -1;
  }
  int result = -1;
  // Null means an empty file or a read error; *ids then keeps its old value. A line "32769" gives
  // 32769, and text that does not start with a number gives 0.
  if (fgets(line, static_cast<int>(kIdLine), fp) != nullptr) {
    *ids = static_cast<int>(strtol(line, nullptr, 10));  // as atoi reads it, without its overflow
    result = 0;
  } else {
    NRV_FRM_LOG(NRV_FRM_ERROR, "we need %d nvram record, but there are only %d", 1, 0);
  }
  nrv_free(line);
  fclose(fp);
  return result;
}

// The id is stored in shared_mem_id_single before it is checked, so after a -1 that global may
// hold a rejected id; only a return of 0 vouches for it and for *size.
int nrv_virt_nvram_get_size(nrv_u64 *size) {
  if (read_data_from_file(&shared_mem_id_single) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "get nvram info failed");
    return -1;
  }
  // 0 passes, because System V identifiers start at 0.
  if (shared_mem_id_single < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cfg file error,the shmem id:(%d) is invalid\n", shared_mem_id_single);
    return -1;
  }
  struct shmid_ds ds{};
  // IPC_STAT only queries the segment and attaches nothing. It fails, for example, when the
  // segment was removed after its id was written to the file.
  if (shmctl(shared_mem_id_single, IPC_STAT, &ds) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "get address from id (%d) failed, you may not start the nvram or the cfg file is old\n",
                shared_mem_id_single);
    return -1;
  }
  *size = static_cast<nrv_u64>(ds.shm_segsz);
  return 0;
}

}  // namespace nrv_frm
