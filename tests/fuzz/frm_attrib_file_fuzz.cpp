// The framework's attribute file on arbitrary bytes: a start-up read of the file, the assignment of
// what it stored, and a run-time re-read of the same bytes, against the global and pool tables and a
// small module of its own. Beyond the sanitizers it checks that every stored text fits its slot's limit.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "attrib/nrv_attrib_store.h"
#include "core/nrv_instance_mem.h"
#include "core/nrv_module.h"

using namespace nrv_frm;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Rec {
  nrv_s32 num;
  char *text;
};
Rec g_rec;
nrv_attrib_config_table_t g_rows[] = {
    {"num", nrv_attrib_set_number_s32, nullptr, static_cast<nrv_s32>(offsetof(Rec, num))},
    {"t", nrv_attrib_set_string, nullptr, static_cast<nrv_s32>(offsetof(Rec, text))},
    {nullptr, nullptr, nullptr, 0},
};

void check_sections() {
  for (nrv_u8 mid : {nrv_u8{7}, nrv_u8{201}, nrv_u8{202}}) {
    nrv_attrib_section_t *s = nrv_attrib_section_get(mid);
    if (s == nullptr) continue;
    check(s->items_num <= NRV_ATTRIB_NUM_MAX);
    for (nrv_u32 i = 0; i < s->items_num; ++i) check(strlen(s->attrib_items[i].value) < NRV_ATTRIB_LONG_VALUE_LEN);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = "/tmp/nrv_fuzz_attrib_" + std::to_string(getpid()) + ".ini";
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  nrv_multi_instance_release_all_mem();  // the previous input's sections and texts
  nrv_module_init();
  nrv_enable_module(7, "testmod", g_rows);
  g_rec = Rec{};
  g_nrv_module_single[7].config = &g_rec;
  check(nrv_attrib_init() == 0);
  if (nrv_attrib_read_config(path.c_str()) == 0) {
    check_sections();
    nrv_attrib_assign_to_module();
    nrv_attrib_dyn_read_config(path.c_str());
    check_sections();
  }
  return 0;
}
