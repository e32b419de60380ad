// The simulated NVRAM's id file on arbitrary bytes, read from a sandbox root: a file with a first line
// gives 0 and that line's number as atoi reads its first 31 characters, an empty file -1 with the id
// untouched.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mem/nrv_cache_split.h"
#include "mem/nrv_nvram.h"
#include "../support/temp_files.h"

namespace nrv_frm {

// The id file reader asks neither the medium nor the device.
nrv_u32 get_writeback_cache_media_type(void) { return MEDIA_TYPE_MEM_SIM; }
nrv_u64 nrv_nvdimm_get_virtual_base_addr(void) { return 0; }
int nrv_nvdimm_dev_open(void) { return -1; }
int nrv_nvdimm_dev_ioctl(int, nrv_u64, void *) { return -1; }

}  // namespace nrv_frm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    std::string r = NrvMakeTempRoot("nrv_fuzz_nvram_id_");
    if (r.empty()) abort();
    std::filesystem::create_directories(r + "/var/log");
    setenv("NORVANE_ROOT", r.c_str(), 1);
    return r;
  }();
  std::ofstream(root + "/var/log/shmem.id", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  int id = 0x5A5A;
  const int rc = nrv_frm::read_data_from_file(&id);
  if ((rc == 0) != (size > 0)) __builtin_trap();
  if (rc != 0) {
    if (id != 0x5A5A) __builtin_trap();
    return 0;
  }
  // The first line as fgets gives it: up to its line feed, at most 31 characters.
  std::string line(reinterpret_cast<const char *>(data), size);
  line = line.substr(0, std::min<size_t>(31, line.find('\n') == std::string::npos ? size : line.find('\n') + 1));
  if (id != static_cast<int>(strtol(line.c_str(), nullptr, 10))) __builtin_trap();
  return 0;
}
