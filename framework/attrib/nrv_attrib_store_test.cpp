// The attribute file and store: line grammar, sections and limits, assignment, re-read semantics, the
// cluster serial number, the mirrors, the reload register, and a section carried through TLV records.
#include <string.h>

#include <functional>

#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_dmp.h"
#include "attrib/nrv_attrib_getters.h"
#include "attrib/nrv_attrib_test_support.h"
#include "core/nrv_tlv.h"

using namespace nrv_frm;
using nrv_attrib_test::kTestMid;

namespace {

struct Store : nrv_attrib_test::AttribFixture {};

TEST_F(Store, LineGrammarDecidesNameAndValue) {
  struct Case {
    const char *line;
    const char *want;  // the stored text of "t"; null: nothing stored
  } cases[] = {
      {"t=\"a;b#c\" tail", "a;b#c"},
      {"t = \"q\"", "\"q\""},  // blanks around '=': the quotes stay
      {"t='single' rest", "single"},
      {"t=plain;comment", "plain"},
      {"t=plain#comment", "plain"},
      {"  t  =  spaced  ", "spaced"},
      {"t=\"\"", "\"\""},
      {"t=", ""},
      {"t", nullptr},
      {";t=v", nullptr},
      {"#t=v", nullptr},
      {"[t=v", nullptr},  // a header up to the line's end, naming no module: its items are skipped
      {"T=v", nullptr},  // names are case-sensitive: no row
      {"x=v", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(0, nrv_attrib_init());
    ASSERT_EQ(0, nrv_attrib_read_config(file(std::string("[testmod]\n") + c.line + "\n").c_str()));
    auto got = stored(kTestMid, "t");
    if (c.want == nullptr) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(c.want, got[0]);
    }
  }
}

TEST_F(Store, ReadOutcomesAndTheLineNamed) {
  std::string items;
  for (int i = 0; i < 251; ++i) items += "num=" + std::to_string(i) + "\n";
  struct Case {
    const char *what;
    std::string body;
    nrv_int rc;
    const char *line;  // a line the read must log
  } cases[] = {
      {"empty file", "", -1, "process file failed ("},
      {"comments only", "; one\n# two\n\n", 0, nullptr},
      {"unknown section and name", "[nosuch]\nt=1\n[testmod]\nzz=1\n", 0, nullptr},
      {"items before any header", "t=1\n", 0, nullptr},
      {"251st item", "[testmod]\n" + items, -1, "attrib num [250] overflow [250]."},
      {"long value for the long-valued name", "[NRV_GLOBAL]\ng_kms_ip_list=" + std::string(4000, 'k') + "\n", 0, nullptr},
      {"long value elsewhere", "[NRV_GLOBAL]\ng_local_storage_ip=" + std::string(4000, 'k') + "\n", -1,
       "attrib (g_local_storage_ip) value overflow, module(201, NRV_GLOBAL)."},
      {"long line in two pieces", "[testmod]\n#" + std::string(15000, 'c') + "\nt=" + std::string(4000, 'v') + "\n",
       -1, "attrib (t) value overflow"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, nrv_attrib_init());
    fresh_log();
    std::string path = file(c.body);
    EXPECT_EQ(c.rc, nrv_attrib_read_config(path.c_str()));
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line));
    }
  }
  // The failure names the line: 0 for the empty file, 252 for the 251st item, 4 after a split line.
  struct Where {
    std::string body;
    unsigned line;
  } wheres[] = {{"", 0}, {"[testmod]\n" + items, 252}, {"[testmod]\n#" + std::string(15000, 'c') + "\nt=" + std::string(4000, 'v') + "\n", 4}};
  for (const auto &w : wheres) {
    ASSERT_EQ(0, nrv_attrib_init());
    fresh_log();
    std::string path = file(w.body);
    EXPECT_EQ(-1, nrv_attrib_read_config(path.c_str()));
    EXPECT_EQ(1u, log.count("process file failed (" + path + " + " + std::to_string(w.line) + ")."));
  }
  EXPECT_EQ(0, nrv_attrib_read_config(nullptr));
  EXPECT_EQ(0, nrv_attrib_read_config(""));
  EXPECT_EQ(-1, nrv_attrib_read_config((dir + "/missing.ini").c_str()));
}

TEST_F(Store, AssignAppliesEveryTextInFileOrder) {
  std::string path = file(
      "[NRV_POOL]\np_media_type=ssd\n"
      "[NRV_GLOBAL]\ng_max_mdc_num=5\ng_vbs_report_unused_interval=11\ng_vbs_report_unused_pool_interval=22\n"
      "[testmod]\nnum=1\nt=hello\nnum=2\n");
  ASSERT_EQ(0, nrv_attrib_read_config(path.c_str()));
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), stored(kTestMid, "num"));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  EXPECT_EQ(2, rec.num);  // both applied, the later wins
  EXPECT_STREQ("hello", rec.text);
  EXPECT_EQ(5, g_global_attrib_config_items_single.max_mdc_num);
  EXPECT_EQ(22, g_global_attrib_config_items_single.vbs_report_unused_interval);
  EXPECT_STREQ("ssd", g_global_pool_attrib_config_items_single.media_type);
  EXPECT_EQ(3u, get_mainstorage_media_type());  // and through the getters
  EXPECT_EQ(5, g_global_attrib_config_items_single.max_mdc_num);
  EXPECT_EQ(3, g_nrv_attrib_manager_single.section_num);

  // A text its set function refuses fails the assignment.
  ASSERT_EQ(0, nrv_attrib_init());
  ASSERT_EQ(0, nrv_attrib_read_config(file("[testmod]\nnum=12a\n").c_str()));
  fresh_log();
  EXPECT_EQ(-1, nrv_attrib_assign_to_module());
  EXPECT_EQ(1u, log.count("set_func failed (attrib=num, value=12a)."));
}

// A number attribute from the file to the member the modules read: a text that is no number, one its
// member cannot hold (refused, never wrapped into another value) and one outside the attribute's own
// range (the validation family's refusal), each refusal's line naming the attribute and the value.
TEST_F(Store, NumberTextsReachTheirMemberWholeOrAreRefusedByName) {
  const nrv_global_attrib_config_t &g = g_global_attrib_config_items_single;
  const nrv_global_pool_attrib_config_t &p = g_global_pool_attrib_config_items_single;
  using Read = std::function<unsigned long long()>;
  const Read depth = [&] { return static_cast<unsigned long long>(g.io_depth_per_lun); };
  const Read num = [&] { return static_cast<unsigned long long>(rec.num); };
  const Read side = [&] { return static_cast<unsigned long long>(g.system_cipher_side); };
  const Read pool_id = [&] { return static_cast<unsigned long long>(p.storage_pool_id); };
  const Read detect = [&] { return static_cast<unsigned long long>(g.aio_block_io_detect_mode); };
  const Read bandwidth = [&] { return static_cast<unsigned long long>(p.inter_az_ctrl_bandwidth); };
  const Read negotiation = [&] { return static_cast<unsigned long long>(g.negotiation_id); };
  const std::string depth_bounds = "g_global_attrib_config_items.io_depth_per_lun = ";
  struct Case {
    const char *what;
    std::string file;
    Read read;
    nrv_int assigned;
    nrv_int validated;              // the IO depth family's result, run once assigned
    unsigned long long want;        // the member afterwards (a refused text leaves the default)
    std::vector<std::string> lines;  // error lines expected, prefix removed
  } cases[] = {
      {"not a number", "[NRV_GLOBAL]\ng_io_depth_per_lun=abc\n", depth, -1, 0, 128,
       {"illegal number (text: abc).", "set_func failed (attrib=g_io_depth_per_lun, value=abc)."}},
      {"empty", "[NRV_GLOBAL]\ng_io_depth_per_lun=\n", depth, -1, 0, 128,
       {"illegal number (text: ).", "set_func failed (attrib=g_io_depth_per_lun, value=)."}},
      {"past 32 bits", "[NRV_GLOBAL]\ng_io_depth_per_lun=4294967297\n", depth, -1, 0, 128,
       {"attrib (g_io_depth_per_lun) value (4294967297) out of range, min value=-2147483648, max value=2147483647.",
        "set_func failed (attrib=g_io_depth_per_lun, value=4294967297)."}},
      {"past 32 bits, a module's own row", "[testmod]\nnum=4294967297\n", num, -1, 0, 0,
       {"number out of range (text: 4294967297).", "set_func failed (attrib=num, value=4294967297)."}},
      {"past the signed member", "[NRV_GLOBAL]\ng_io_depth_per_lun=2147483648\n", depth, -1, 0, 128,
       {"attrib (g_io_depth_per_lun) value (2147483648) out of range, min value=-2147483648, max value=2147483647.",
        "set_func failed (attrib=g_io_depth_per_lun, value=2147483648)."}},
      {"below the attribute's range", "[NRV_GLOBAL]\ng_io_depth_per_lun=0\n", depth, 0, -1, 0,
       {depth_bounds + "0,but min value=1,max value=2048"}},
      {"above the attribute's range", "[NRV_GLOBAL]\ng_io_depth_per_lun=2049\n", depth, 0, -1, 2049,
       {depth_bounds + "2049,but min value=1,max value=2048"}},
      {"the range's low edge", "[NRV_GLOBAL]\ng_io_depth_per_lun=1\n", depth, 0, 0, 1, {}},
      {"the range's high edge", "[NRV_GLOBAL]\ng_io_depth_per_lun=2048\n", depth, 0, 0, 2048, {}},
      {"a byte member past its byte", "[NRV_GLOBAL]\ng_cipher_side=258\n", side, -1, 0, 2,
       {"attrib (g_cipher_side) value (258) out of range, min value=-128, max value=255.",
        "set_func failed (attrib=g_cipher_side, value=258)."}},
      {"a byte member's maximum", "[NRV_GLOBAL]\ng_cipher_side=255\n", side, 0, 0, 255, {}},
      {"a byte member of a 16-bit function", "[NRV_GLOBAL]\ng_aio_block_io_detect_mode=256\n", detect, -1, 0, 1,
       {"attrib (g_aio_block_io_detect_mode) value (256) out of range, min value=-128, max value=255.",
        "set_func failed (attrib=g_aio_block_io_detect_mode, value=256)."}},
      {"a 16-bit member past 16 bits", "[NRV_POOL]\np_storage_pool_id=65536\n", pool_id, -1, 0, 0,
       {"attrib (p_storage_pool_id) value (65536) out of range, min value=-32768, max value=65535.",
        "set_func failed (attrib=p_storage_pool_id, value=65536)."}},
      {"a 16-bit member's maximum", "[NRV_POOL]\np_storage_pool_id=65535\n", pool_id, 0, 0, 65535, {}},
      {"a 64-bit member of a 32-bit function", "[NRV_POOL]\np_inter_az_ctrl_bandwidth=4294967296\n", bandwidth,
       -1, 0, 10240,
       {"number out of range (text: 4294967296).", "set_func failed (attrib=p_inter_az_ctrl_bandwidth, value=4294967296)."}},
      {"an unsigned 64-bit member's maximum", "[NRV_GLOBAL]\ng_negotiation_id=18446744073709551615\n", negotiation,
       0, 0, 18446744073709551615ull, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, nrv_attrib_init());
    ASSERT_EQ(0, nrv_attrib_read_config(file(c.file).c_str()));
    fresh_log();
    EXPECT_EQ(c.assigned, nrv_attrib_assign_to_module());
    if (c.assigned == 0) EXPECT_EQ(c.validated, nrv_global_io_depth_config_post());
    EXPECT_EQ(c.want, c.read());
    for (const std::string &l : c.lines) EXPECT_EQ(1u, log.count_at(NRV_FRM_ERROR, l)) << l;
  }
}

TEST_F(Store, ReReadReplacesTheFirstAppendsNewAndRefusesUnknownSections) {
  ASSERT_EQ(0, nrv_attrib_read_config(file("[testmod]\nt=one\nt=two\n[NRV_GLOBAL]\ng_max_mdc_num=3\n").c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  char *bound = rec.text;
  ASSERT_EQ(0, nrv_attrib_dyn_read_config(file("[testmod]\nt=three\nnum=9\n", "reload.ini").c_str()));
  EXPECT_EQ((std::vector<std::string>{"three", "two"}), stored(kTestMid, "t"));
  EXPECT_EQ(9, rec.num);  // a new name is applied at once
  EXPECT_EQ(bound, rec.text);
  EXPECT_STREQ("two", rec.text);  // bound to the second slot, which the re-read left
  EXPECT_EQ((std::vector<std::string>{"3"}), stored(NRV_MID_GLOBAL_CFG, "g_max_mdc_num"));  // absent: kept

  ASSERT_EQ(0, nrv_enable_module(8, "othermod", nrv_attrib_test::g_test_rows));
  EXPECT_EQ(-1, nrv_attrib_dyn_read_config(file("[othermod]\nt=x\n", "reload2.ini").c_str()));
  fresh_log();
  EXPECT_EQ(-1, nrv_attrib_dyn_read_config(file("[NRV_GLOBAL]\ng_max_vbs_num=bad\n", "reload3.ini").c_str()));
  EXPECT_EQ(1u, log.count("Nrv set_func failed(g_max_vbs_num, bad)."));
  EXPECT_EQ(512, g_global_attrib_config_items_single.max_vbs_num);
  // The slot the refused value used takes the next new name, here one with a long value buffer.
  std::string long_value(5000, 'k');
  ASSERT_EQ(0, nrv_attrib_dyn_read_config(file("[NRV_GLOBAL]\ng_kms_ip_list=" + long_value + "\n", "reload4.ini").c_str()));
  EXPECT_EQ(long_value, g_global_attrib_config_items_single.kms_ip_list);
}

TEST_F(Store, ClusterSerialTakesTheFirstLineOfEachRead) {
  struct Case {
    std::string body;
    const char *want;
  } cases[] = {
      {"[NRV_GLOBAL]\ng_cluster_sn=SN1\ng_cluster_sn=SN2\n", "SN1"},
      {"[NRV_POOL]\ng_cluster_sn=" + std::string(32, 'a') + "\n[NRV_GLOBAL]\ng_cluster_sn=SN2\n",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},  // any section's line, also without a row
      {"[NRV_GLOBAL]\ng_cluster_sn=" + std::string(40, 'x') + "\ng_cluster_sn=SN3\n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  ASSERT_EQ(0, nrv_attrib_read_config(file("[NRV_GLOBAL]\ng_max_mdc_num=3\n[NRV_POOL]\n").c_str()));
  for (const auto &c : cases) {
    fresh_log();
    ASSERT_EQ(0, nrv_attrib_dyn_read_config(file(c.body).c_str()));
    EXPECT_STREQ(c.want, g_cluster_sn_attrib.cluster_sn);
  }
  EXPECT_EQ(1u, log.count("Nrv global cluster set sn failed."));
}

// The only case that applies mirrored names: a mirror field is written once per process, so a repeated
// run of this case finds the mirror as its first run left it.
TEST_F(Store, MirrorsKeepTheFirstValueApplied) {
  bool first_run = strcmp(g_proc_global_attrib.net_physical, "tcp") == 0;
  std::string before_physical = g_proc_global_attrib.net_physical;
  if (first_run) {
    EXPECT_STREQ("default_ca", g_proc_global_pool_attrib.tcp_congestion_algorithm);
    EXPECT_EQ(3, g_proc_global_attrib.rdma_service_level);
  }
  ASSERT_EQ(0, nrv_attrib_read_config(file("[NRV_GLOBAL]\ng_net_physical=ibv\ng_net_physical=roce\n"
                                           "g_rdma_service_level=5\n[NRV_POOL]\np_tcp_congestion_algorithm=cubic\n")
                                          .c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  EXPECT_STREQ("roce", g_global_attrib_config_items_single.net_physical);
  EXPECT_STREQ(first_run ? "ibv" : before_physical.c_str(), g_proc_global_attrib.net_physical);
  EXPECT_EQ(5, g_proc_global_attrib.rdma_service_level);
  EXPECT_STREQ("cubic", g_proc_global_pool_attrib.tcp_congestion_algorithm);
  ASSERT_EQ(0, nrv_attrib_init());
  ASSERT_EQ(0, nrv_attrib_read_config(file("[NRV_GLOBAL]\ng_net_physical=tcp\n").c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  EXPECT_STREQ("ibv", g_proc_global_attrib.net_physical);
}

TEST_F(Store, ReloadRegisterHoldsTheDefaultModules) {
  const nrv_u8 defaults[] = {3, 4, 5, 6, 8, 9, 10, 13, 14, 16, 20, 25, 26, 28, 29, 30, 31, 32, 35, 48, 60, 61};
  nrv_u64 want = 0;
  for (nrv_u8 m : defaults) want |= 1ull << m;
  g_mid_reload_register_table_single = 0;
  nrv_attrib_set_mid_default_register_table();
  EXPECT_EQ(want, g_mid_reload_register_table_single);
  EXPECT_FALSE(nrv_attrib_is_ignored_mid(14));
  EXPECT_TRUE(nrv_attrib_is_ignored_mid(7));
  EXPECT_TRUE(nrv_attrib_is_ignored_mid(64));
  nrv_attrib_insert_mid_register_table(64);
  EXPECT_EQ(want, g_mid_reload_register_table_single);
  nrv_attrib_insert_mid_register_table(7);
  EXPECT_FALSE(nrv_attrib_is_ignored_mid(7));
}

// What a reload sends a module: its section's texts as TLV records, read back byte-exact.
TEST_F(Store, SectionTravelsThroughTlvRecords) {
  ASSERT_EQ(0, nrv_tlv_init());
  ASSERT_EQ(0, nrv_attrib_read_config(file("[testmod]\nnum=42\nt=\"a b;c\"\n").c_str()));
  nrv_attrib_section_t *s = nrv_attrib_section_get(kTestMid);
  ASSERT_NE(nullptr, s);
  nrv_tlv_open();
  for (nrv_u32 i = 0; i < s->items_num; ++i)
    ASSERT_TRUE(tlv_write(s->attrib_items[i].attrib_config_table->name,
                          static_cast<nrv_u16>(strlen(s->attrib_items[i].value) + 1), s->attrib_items[i].value));
  std::vector<unsigned char> wire(nrv_get_tlv_length());
  ASSERT_TRUE(nrv_tlv_encode(wire.data(), static_cast<nrv_u32>(wire.size())));
  nrv_tlv_close();

  nrv_tlv_open();
  tlv_register("num");
  tlv_register("t");
  ASSERT_TRUE(nrv_tlv_parse(wire.data(), static_cast<nrv_u32>(wire.size())));
  nrv_s32 num = 0;
  char text[32];
  EXPECT_TRUE(nrv_tlv_get_int32_value_from_string("num", &num));
  EXPECT_TRUE(nrv_tlv_get_string_value_from_string("t", text, sizeof text));
  nrv_tlv_close();
  EXPECT_EQ(42, num);
  EXPECT_STREQ("a b;c", text);
}

nrv_s32 g_hook_idx = -1;
nrv_s32 g_hook_seen = 0;
nrv_int iops_hook(nrv_message_block_t *, nrv_s32 para_idx) {
  g_hook_idx = para_idx;
  g_hook_seen = g_global_attrib_config_items_single.iops_limit;
  return 128;
}

// The dispatcher's order: store the text, apply it, then the row's callback, which reaches the hook.
TEST_F(Store, DynamicChangeReachesTheHookWithTheValueInPlace) {
  ASSERT_EQ(0, nrv_attrib_read_config(file("[NRV_GLOBAL]\ng_iops_limit_per_vbs=100\n").c_str()));
  nrv_attrib_section_t *s = nrv_attrib_section_get(NRV_MID_GLOBAL_CFG);
  char name[] = "g_iops_limit_per_vbs", value[] = "250";
  ASSERT_EQ(0, nrv_attrib_dyn_add_info(s, &g_global_cfg_module_single, name, value));
  nrv_attrib_config_table_t *row = nrv_attrib_config_table_reference_by_name(&g_global_cfg_module_single, name);
  ASSERT_NE(nullptr, row);
  ASSERT_EQ(0, row->set_func(&g_global_attrib_config_items_single, row->offset, stored(NRV_MID_GLOBAL_CFG, name)[0].data()));
  EXPECT_EQ(0, row->mod_func(nullptr, 3));  // empty slot: done
  dynamic_mod_functions.dmp_g_iops_limit_per_vbs = iops_hook;
  EXPECT_EQ(128, row->mod_func(nullptr, 3));
  dynamic_mod_functions.dmp_g_iops_limit_per_vbs = nullptr;
  EXPECT_EQ(3, g_hook_idx);
  EXPECT_EQ(250, g_hook_seen);
}

}  // namespace
