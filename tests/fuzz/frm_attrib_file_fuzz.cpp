// The framework's attribute file on arbitrary bytes: a start-up read of the file, the assignment of
// what it stored, and a run-time re-read of the same bytes, against the global and pool tables and a
// small module of its own. Beyond the sanitizers it checks that every stored text fits its slot's limit
// and that an assignment that succeeds leaves every number member holding the number its last text
// gave, never a wrapped one (an unsigned member may hold a negative number's bit pattern).
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "attrib/nrv_attrib_store.h"
#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_instance_mem.h"
#include "core/nrv_module.h"
#include "../support/temp_files.h"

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

// The member of row in config read as a number of bytes bytes, signed or not.
__int128 read_member(const void *config, nrv_s32 offset, size_t bytes, bool is_signed) {
  unsigned long long raw = 0;
  memcpy(&raw, static_cast<const char *>(config) + offset, bytes);  // little-endian: the low bytes
  const int bits = static_cast<int>(bytes * 8);
  if (bits < 64) raw &= (1ull << bits) - 1;
  __int128 v = raw;
  if (is_signed && bits < 128 && (raw >> (bits - 1)) != 0) v -= static_cast<__int128>(1) << bits;
  return v;
}

// After a successful assignment: the last text applied to each number member is what the member holds.
void check_numbers() {
  struct Applied {
    const void *config;
    nrv_s32 offset;
    const nrv_attrib_config_table_t *row;
    const char *text;
  };
  std::vector<Applied> last;  // one per member, the last slot applied (modules in ascending id)
  for (nrv_u8 mid : {nrv_u8{7}, nrv_u8{201}, nrv_u8{202}}) {
    nrv_attrib_section_t *s = nrv_attrib_section_get(mid);
    for (nrv_u32 i = 0; s != nullptr && i < s->items_num; ++i) {
      const nrv_attrib_t &slot = s->attrib_items[i];
      const Applied a{slot.module->config, slot.attrib_config_table->offset, slot.attrib_config_table, slot.value};
      bool replaced = false;
      for (Applied &b : last) {
        if (b.config == a.config && b.offset == a.offset) {
          b = a;
          replaced = true;
        }
      }
      if (!replaced) last.push_back(a);
    }
  }
  for (const Applied &a : last) {
    __int128 v = 0, lo = 0, hi = 0;
    if (a.config == &g_rec && a.offset == static_cast<nrv_s32>(offsetof(Rec, num))) {
      check(nrv_attrib_number_value(a.text, &v) && v >= INT32_MIN && v <= UINT32_MAX);
      check(read_member(a.config, a.offset, 4, v < 0) == v);
      continue;
    }
    if (!nrv_attrib_row_number_range(a.row, &lo, &hi)) continue;
    check(nrv_attrib_number_value(a.text, &v) && v >= lo && v <= hi);
    size_t bytes = 1;
    while (-(static_cast<__int128>(1) << (8 * bytes - 1)) != lo) ++bytes;
    check(read_member(a.config, a.offset, bytes, v < 0) == v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = NrvMakeTempFile("nrv_fuzz_attrib_", ".ini");
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) abort();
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
    if (nrv_attrib_assign_to_module() == 0) check_numbers();
    nrv_attrib_dyn_read_config(path.c_str());
    check_sections();
  }
  return 0;
}
