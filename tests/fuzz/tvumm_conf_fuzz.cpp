// The user-mode memory library's configuration file on arbitrary bytes, read from a sandbox root: every
// number parsed or skipped, the process name and both paths handed out terminated within their sizes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tvumm/tvumm.h"
#include "../support/temp_files.h"

// The log is off.
extern "C" void tvlog_write(uint32_t, int, const char *, int, const char *, const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    std::string r = NrvMakeTempRoot("nrv_fuzz_tvumm_");
    if (r.empty()) abort();
    std::filesystem::create_directories(r + "/opt/norvane/conf");
    setenv("NORVANE_ROOT", r.c_str(), 1);
    return r;
  }();
  FILE *fp = fopen((root + TVUMM_CONF_FILE).c_str(), "wb");
  if (fp == nullptr) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  config_info_t info;
  if (tvumm_cmm_config_info_get(&info) != 0) __builtin_trap();
  char path[4096], name[32], small[16];
  if (tvumm_config_info_get(path, sizeof path, name, sizeof name) == 0) {
    if (memchr(path, '\0', sizeof path) == nullptr || memchr(name, '\0', sizeof name) == nullptr) __builtin_trap();
    if (name[0] == '\0' || strncmp(path, root.c_str(), root.size()) != 0) __builtin_trap();
  }
  memset(small, 'x', sizeof small);
  if (tvumm_xml_path_get(small, sizeof small) == 0 && memchr(small, '\0', sizeof small) == nullptr) __builtin_trap();
  return 0;
}
