// The framework's process XML configuration on arbitrary bytes: the whole parse of one file, for a fixed
// machine (40,000 MiB, 48 CPUs) and both networks named, twice in a row so that a repeated parse that
// loses or frees a CPU-list copy twice shows. Beyond the sanitizers it checks the partition count and
// that every partition handed out is named.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "attrib/nrv_attrib_getters.h"
#include "core/nrv_sysinfo.h"
#include "mem/nrv_xml_config.h"
#include "tvumm.h"
#include "../support/temp_files.h"

namespace nrv_frm {

// The machine and the attribute store the parse asks, fixed.
int32_t nrv_get_total_mem(uint64_t *totalSize) {
  *totalSize = 40000ull << 20;
  return 0;
}
uint32_t nrv_get_cpu_num(void) { return 48; }
char *get_network_info(void) {
  static char name[] = "net";
  return name;
}
char *get_be_network_info(void) {
  static char name[] = "be";
  return name;
}

}  // namespace nrv_frm

// The target parses its input directly; no settings file names one.
int32_t tvumm_config_info_get(char *, size_t, char *, size_t) { return -1; }

using namespace nrv_frm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = NrvMakeTempFile("nrv_fuzz_xml_config_", ".xml");
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) abort();
  fwrite(data, 1, size, fp);
  fclose(fp);
  for (int round = 0; round < 2; ++round) {
    (void)nrv_parse_xml(path.c_str(), "vbs");
    nrv_rivo_partition_info_t info{};
    if (nrv_tvuc_partition_info_get(&info) != 0 || info.num > NRV_RIVO_PARTITION_NUM) __builtin_trap();
    for (nrv_u32 i = 0; i < info.num; ++i) {
      if (memchr(info.attr[i].name, '\0', sizeof info.attr[i].name) == nullptr || info.attr[i].name[0] == '\0') {
        __builtin_trap();
      }
    }
    nrv_tvuc_rivo_config_param_t q{};
    (void)nrv_tvuc_config_get(&q);
  }
  return 0;
}
