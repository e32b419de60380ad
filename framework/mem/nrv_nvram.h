// Access to the write-back cache's persistent memory: the NVDIMM character device (open, size, windows
// mapped per OSD slice, the write barrier after a copy) and the simulated NVRAM, a System V segment
// made outside this process whose id stands in the id file /var/log/shmem.id.
//
// The device globals are written on the start-up thread (open and map during module initialisation)
// and only read afterwards; the barrier and the copy may run on any thread.
#pragma once

#include <stdint.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_NVDIMM_DEV_PATH "/dev/agigaram"
#define NRV_NVDIMM_IOC_DIMMS 0x7208u    // int: modules present
#define NRV_NVDIMM_IOC_SIZE 0x720Eu     // u64: bytes of the whole NVDIMM
#define NRV_NVDIMM_IOC_BARRIER 0x723Cu  // mb_struct: make [offset, offset + length) persistent

struct mb_struct {
  nrv_u64 offset;  // from the start of the device
  nrv_u64 length;
};

typedef struct virt_nvram_info {
  nrv_u64 virt_nvram_base_addr;   // where the segment was last attached
  nrv_u64 virt_nvram_total_size;  // the configured size
  nrv_u64 virt_nvram_osd_addr;    // start of the current OSD's slice
  nrv_u32 virt_nvram_osd_size;
} virt_nvram_info_t;

extern int agigaram_fd_single;  // -1 while the device is not open
extern nrv_u64 ram_size_single;
extern void *mmap_addr_single;  // the most recent window; null after a failed mapping
extern int osd_idx_single;
extern const char *g_filePath;  // the simulated segment's id file
extern int shared_mem_id_single;
extern virt_nvram_info_t g_virt_nvram_info_single;

// Opens the device (once per process) and answers its whole size.
bool nvram_open(nrv_u64 *psize);
// Maps size bytes of the device from offset; *pstart receives the address. idx names the OSD in logs.
bool nvram_map(nrv_u64 *pstart, nrv_u64 size, nrv_u64 idx, nrv_u64 offset);
// Unmaps the last window (the length it was mapped with) and closes the device.
void nvram_close(void);
// One control request to the open device.
bool nvram_ioctl(nrv_u64 iocmd, nrv_u64 *para);
// The write barrier for a mapped range of the NVDIMM (nothing for other media). 0, or -1 when the read-
// back failed or the device refused the barrier: the range is then not known to be persistent.
int nvram_mb(char *addr, nrv_u64 length);
// Copies into cache memory and makes the copy persistent. 0, or -1 when the copy or its barrier failed.
int nrv_nvdimm_memcpy(void *dest_ptr, void *src_ptr, nrv_u64 size);
// The simulated segment's id from the id file's first line (read as atoi reads it). 0, or -1.
int read_data_from_file(int *ids);
// Reads the id into shared_mem_id_single and answers the segment's size. 0, or -1.
int nrv_virt_nvram_get_size(nrv_u64 *size);

// The one place the device is reached: on the real root the driver itself; under a sandbox root
// (NORVANE_ROOT) a plain file at the device's path, with one module, the file's size as the NVDIMM size,
// and a barrier that syncs the mapped range (msync); while a file of the device's path plus
// ".fail_barrier" exists, the next barrier is refused (and the file removed).
int nrv_nvdimm_dev_open(void);  // the descriptor, or -1 (errno set)
int nrv_nvdimm_dev_ioctl(int fd, nrv_u64 request, void *arg);  // the request's result, negative on failure

}  // namespace nrv_frm
