// Test support for the attribute tests (header-only): a temp folder for attribute files, a test module
// with its own small table, and the log capture with a clock that moves past every earlier case's
// lines (each fixture's fake clock starts at the same time, and every log site passes one line per 83
// jiffies).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attrib/nrv_attrib_store.h"
#include "attrib/nrv_attrib_tables.h"
#include "om/nrv_frm_test_log.h"

namespace nrv_attrib_test {

constexpr nrv_u8 kTestMid = 7;

struct TestRec {
  nrv_s32 num;
  char *text;
};

inline nrv_frm::nrv_attrib_config_table_t g_test_rows[] = {
    {"num", nrv_frm::nrv_attrib_set_number_s32, nullptr, static_cast<nrv_s32>(offsetof(TestRec, num))},
    {"t", nrv_frm::nrv_attrib_set_string, nullptr, static_cast<nrv_s32>(offsetof(TestRec, text))},
    {nullptr, nullptr, nullptr, 0},
};

class AttribFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    dir = NrvMakeTempDir("nrv_attrib_");
    ASSERT_NE("", dir);
    nrv_frm::nrv_module_init();
    ASSERT_EQ(0, nrv_frm::nrv_enable_module(kTestMid, "testmod", g_test_rows));
    rec = TestRec{};
    nrv_frm::g_nrv_module_single[kTestMid].config = &rec;
    ASSERT_EQ(0, nrv_frm::nrv_attrib_init());
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    nrv_frm::nrv_module_init();
  }

  std::string file(const std::string &body, const std::string &name = "attrib.ini") {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  // The stored texts of name in mid's section, in slot order.
  static std::vector<std::string> stored(nrv_u8 mid, const std::string &name) {
    std::vector<std::string> out;
    nrv_frm::nrv_attrib_section_t *s = nrv_frm::nrv_attrib_section_get(mid);
    for (nrv_u32 i = 0; s != nullptr && i < s->items_num; ++i)
      if (name == s->attrib_items[i].attrib_config_table->name) out.emplace_back(s->attrib_items[i].value);
    return out;
  }
  void fresh_log() {
    log.fresh();
    log.clear();
  }

  nrv_frm_test::FrmLog log;
  std::string dir;
  TestRec rec;
};

}  // namespace nrv_attrib_test
