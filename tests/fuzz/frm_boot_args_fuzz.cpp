// The framework's command line: the input split at NUL bytes into arguments after the program name,
// then the option parser. Beyond the sanitizers it checks the parser's answer is 1 or 8, that the four
// text fields end inside their buffers, and the ranges the table promises for an accepted line.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/nrv_boot.h"

using namespace nrv_frm;

namespace nrv_frm {
nrv_u64 g_bind_cpus_single = ~0ull;
void print_version(void) {}
}  // namespace nrv_frm

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  std::vector<std::string> words{"proc"};
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(cur);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  nrv_boot_param_t p{};
  const nrv_int rc = nrv_boot_param_parse(static_cast<int>(words.size()), argv.data(), &p);
  check(rc == 1 || rc == 8);
  for (const char *f : {p.cfg_file, p.disk_esn, p.disk_path, p.flashcache_path}) check(memchr(f, 0, NRV_BOOT_PATH_LEN) != nullptr);
  if (rc == 8) {
    check(p.nvram_index <= 127 || p.nvram_index == 0xFFFF);
    check(p.query_type <= 2 && p.media <= 1);
    check(p.vbs_id <= 0xFFFF && p.kvs_id <= 0xFFFF && p.olm_id <= 0xFFFF);
    check((p.phy_no & 0xF9FFu) <= 128);
  }
  return 0;
}
