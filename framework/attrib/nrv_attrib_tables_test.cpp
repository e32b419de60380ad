// The global and pool tables, walked row by row: each name found, each default in place, each member
// written by its set function within its own bytes, each callback reaching its slot; rows counted per
// kind. Then the rows that narrow, share a member or default to no text, the CRC modes, the one-pool
// test and the sector state.
#include <string.h>

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "attrib/nrv_attrib_dmp.h"
#include "attrib/nrv_attrib_test_support.h"
#include "core/nrv_frm_hooks.h"

using namespace nrv_frm;

namespace {

#define NRV_ATTRIB_TEXT(s) s

template <typename A, typename B>
bool same(A a, B b) {
  if constexpr (std::is_pointer_v<A>) {
    if constexpr (std::is_pointer_v<B>)
      return a == nullptr ? b == nullptr : b != nullptr && strcmp(a, b) == 0;
    else
      return std::is_null_pointer_v<B> && a == nullptr;
  } else if constexpr (std::is_pointer_v<B> || std::is_null_pointer_v<B>) {
    return false;
  } else {
    return a == static_cast<A>(b);
  }
}

// Hooks that record which slot was reached.
int g_slot_reached = -1;
template <int N>
nrv_int slot_hook(nrv_message_block_t *, nrv_s32) {
  g_slot_reached = N;
  return 0;
}
template <int... N>
void fill_slots(std::integer_sequence<int, N...>) {
  nrv_mod_attrib_t hooks[] = {slot_hook<N>...};
  memcpy(&dynamic_mod_functions, hooks, sizeof hooks);
}

#define SLOT_NAME_(slot) #slot,
const char *const kSlotNames[] = {NRV_DMP_SLOTS(SLOT_NAME_)};

struct Kinds {
  std::map<nrv_set_attrib_t, int> by_setter;
  int callbacks = 0;
};

// Every member's bytes, from the list.
template <typename Rec>
struct Span {
  size_t off, size;
};
#define SPAN_(type, member, ...) {offsetof(REC_, member), sizeof(type)},
#define NO_SPAN_(...)

size_t setter_width(nrv_set_attrib_t f) {
  if (f == nrv_attrib_set_number_s16) return 2;
  if (f == nrv_attrib_set_number_s32) return 4;
  return 8;  // s64, double and the text pointer
}

template <typename Rec>
void walk(nrv_module_t *module, nrv_attrib_config_table_t *table, Rec *cfg, const std::vector<Span<Rec>> &spans,
          Kinds &k) {
  for (nrv_attrib_config_table_t *row = table; row->name != nullptr; ++row) {
    SCOPED_TRACE(row->name);
    EXPECT_EQ(row, nrv_attrib_config_table_reference_by_name(module, row->name));
    k.by_setter[row->set_func]++;
    // The setter's bytes cover exactly one member (and that member's pad).
    size_t lo = static_cast<size_t>(row->offset), hi = lo + setter_width(row->set_func);
    int owners = 0;
    for (const auto &s : spans) {
      if (s.off < hi && lo < s.off + s.size) {
        ++owners;
        EXPECT_EQ(lo, s.off);
      }
    }
    EXPECT_EQ(1, owners);
    Rec before = *cfg;
    char text[16];
    strcpy(text, row->set_func == nrv_attrib_set_number_double ? "7.5" : "7");
    ASSERT_EQ(0, row->set_func(cfg, row->offset, text));
    for (size_t i = 0; i < sizeof(Rec); ++i) {
      if (i < lo || i >= hi) {
        ASSERT_EQ(reinterpret_cast<unsigned char *>(&before)[i], reinterpret_cast<unsigned char *>(cfg)[i]) << i;
      }
    }
    const char *at = reinterpret_cast<const char *>(cfg) + lo;
    if (row->set_func == nrv_attrib_set_string) {
      char *p;
      memcpy(&p, at, sizeof p);
      EXPECT_EQ(text, p);
    } else if (row->set_func == nrv_attrib_set_number_double) {
      double d;
      memcpy(&d, at, sizeof d);
      EXPECT_EQ(7.5, d);
    } else {
      EXPECT_EQ(7, static_cast<unsigned char>(at[0]));
    }
    *cfg = before;
    if (row->mod_func != nullptr) {
      ++k.callbacks;
      g_slot_reached = -1;
      row->mod_func(nullptr, 0);
      ASSERT_GE(g_slot_reached, 0);
      EXPECT_STREQ(row->name, kSlotNames[g_slot_reached]);
    }
  }
}

struct Tables : nrv_attrib_test::AttribFixture {};

TEST_F(Tables, EveryRowOfBothTables) {
  nrv_global_attrib_config_t &g = g_global_attrib_config_items_single;
  nrv_global_pool_attrib_config_t &p = g_global_pool_attrib_config_items_single;
  // Empty sections leave every default in place.
  ASSERT_EQ(0, nrv_attrib_read_config(file("[NRV_GLOBAL]\n[NRV_POOL]\n").c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
#define CHECK_DEFAULT_(type, member, dflt, ...) EXPECT_TRUE(same(REC_.member, dflt)) << #member;
#define REC_ g
  NRV_GLOBAL_ATTRIB_LIST(CHECK_DEFAULT_, CHECK_DEFAULT_, CHECK_DEFAULT_, NO_SPAN_)
#undef REC_
#define REC_ p
  NRV_POOL_ATTRIB_LIST(CHECK_DEFAULT_, CHECK_DEFAULT_, CHECK_DEFAULT_, NO_SPAN_)
#undef REC_
#define REC_ nrv_global_attrib_config_t
  std::vector<Span<nrv_global_attrib_config_t>> gspans = {NRV_GLOBAL_ATTRIB_LIST(SPAN_, SPAN_, SPAN_, NO_SPAN_)};
#undef REC_
#define REC_ nrv_global_pool_attrib_config_t
  std::vector<Span<nrv_global_pool_attrib_config_t>> pspans = {NRV_POOL_ATTRIB_LIST(SPAN_, SPAN_, SPAN_, NO_SPAN_)};
#undef REC_

  fill_slots(std::make_integer_sequence<int, 45>{});
  Kinds gk, pk;
  walk(&g_global_cfg_module_single, g_global_attrib_config_table, &g, gspans, gk);
  walk(&g_global_pool_cfg_module_single, g_global_pool_attrib_config_table, &p, pspans, pk);
  memset(&dynamic_mod_functions, 0, sizeof dynamic_mod_functions);

  EXPECT_EQ(34, gk.by_setter[nrv_attrib_set_string]);
  EXPECT_EQ(5, gk.by_setter[nrv_attrib_set_number_s64]);
  EXPECT_EQ(1, gk.by_setter[nrv_attrib_set_number_s16]);
  EXPECT_EQ(247, gk.by_setter[nrv_attrib_set_number_s32]);
  EXPECT_EQ(4u, gk.by_setter.size());
  EXPECT_EQ(6, gk.callbacks);
  EXPECT_EQ(61, pk.by_setter[nrv_attrib_set_string]);
  EXPECT_EQ(3, pk.by_setter[nrv_attrib_set_number_double]);
  EXPECT_EQ(2, pk.by_setter[nrv_attrib_set_number_s64]);
  EXPECT_EQ(5, pk.by_setter[nrv_attrib_set_number_s16]);
  EXPECT_EQ(117, pk.by_setter[nrv_attrib_set_number_s32]);
  EXPECT_EQ(5u, pk.by_setter.size());
  EXPECT_EQ(21, pk.callbacks);
}

// Rows whose outcome a user would not guess: read from a file and applied. A member narrower than its
// set function takes what it holds (a negative number as its bit pattern); a member wider than its
// function keeps its high part 0.
TEST_F(Tables, NarrowSharedAndEmptyRows) {
  std::string path = file(
      "[NRV_GLOBAL]\ng_osd_scsi3_lock_cache_switch=1\ng_cipher_side=-1\ng_aio_block_io_detect_mode=255\n"
      "g_vbs_report_unused_pool_interval=5\ng_vbs_report_unused_interval=6\n"
      "[NRV_POOL]\np_inter_az_ctrl_bandwidth=-1\np_storage_pool_id=65535\np_vdb_block_size_pow=44\n");
  ASSERT_EQ(0, nrv_attrib_read_config(path.c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  const nrv_global_attrib_config_t &g = g_global_attrib_config_items_single;
  const nrv_global_pool_attrib_config_t &p = g_global_pool_attrib_config_items_single;
  struct Case {
    const char *what;
    long long got, want;
  } cases[] = {
      {"8-bit member, 32-bit setter", g.osd_scsi3_lock_cache_switch, 1},
      {"8-bit member, 32-bit setter, -1", g.system_cipher_side, 255},
      {"8-bit member, 16-bit setter", g.aio_block_io_detect_mode, 255},
      {"two rows, one member: the later", g.vbs_report_unused_interval, 6},
      {"64-bit member, 32-bit setter", p.inter_az_ctrl_bandwidth, 4294967295LL},
      {"16-bit member, 32-bit setter", p.storage_pool_id, 65535},
      {"8-bit member, 32-bit setter", p.vdb_block_size_pow, 44},
  };
  for (const auto &c : cases) EXPECT_EQ(c.want, c.got) << c.what;
  EXPECT_EQ(nullptr, g.net_full_crc_check_flag);
  EXPECT_EQ(nullptr, g.local_storage_be_ip);
  EXPECT_EQ(nullptr, g.kms_ip_list);
  EXPECT_STREQ("NULL", g.cluster_sn);
  EXPECT_STREQ("", g.net_be_physical);
}

TEST_F(Tables, CrcModesOnePoolAndSector) {
  struct Case {
    const char *text;
    nrv_s32 rc;
    int w, r, sample, summary;
  } cases[] = {
      {"close", 0, 0, 0, 0, 0},
      {"write_open_prt_read_open_all_full", 0, 1, 2, 0, 6},
      {"write_open_all_read_close_dft_sample", 0, 2, 0, 1, 5},
      {"write_and_read_open_sample", 0, 1, 1, 1, 6},
      {"CLOSE", -1, 1, 1, 1, 6},  // names no mode: the previous settings stay
      {"write_open_full", 0, 1, 0, 0, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    g_global_pool_attrib_config_items_single.crc_switch = const_cast<char *>(c.text);
    EXPECT_EQ(c.rc, crc_attr_post_config());
    EXPECT_EQ(c.w, g_crc_switch_write_single);
    EXPECT_EQ(c.r, g_crc_switch_read_single);
    EXPECT_EQ(c.sample, g_crc_sample_falg_single);
    EXPECT_EQ(c.summary, g_crc_switch_single);
  }
  EXPECT_EQ(100, nrv_get_crc_id_by_str("close_after_open"));
  EXPECT_EQ(0, nrv_get_crc_id_by_str("nothing"));
  EXPECT_EQ(18u, sizeof g_crc_config_arr / sizeof g_crc_config_arr[0]);

  for (auto [pools, want] : {std::pair{128, 0}, std::pair{2, 1}, std::pair{0, 1}, std::pair{3, 0}}) {
    g_global_attrib_config_items_single.multy_pool_feature_pool_num = pools;
    EXPECT_EQ(want, nrv_check_one_pool_mode()) << pools;
  }
  EXPECT_EQ(4096u, g_sector_size_single);
  EXPECT_EQ(12u, g_sector_shift_single);
}

// Chunks of at most 256 characters: two items of 100 each, then the third opens a new chunk.
TEST_F(Tables, PrintSplitterClosesChunksAndStopsAtItsLastSeparator) {
  std::vector<nrv_u32> seps(1469, 0);
  std::vector<char> buf(4000, '\0');
  nrv_u32 item_len = 0, cur = 0;
  std::string item(100, 'i');
  for (int i = 0; i < 6; ++i)
    nrv_global_attrib_str_proc(4000, &item_len, item.c_str(), seps.data(), &cur, buf.data());
  EXPECT_EQ(2u, cur);
  EXPECT_EQ(200u, seps[0]);
  EXPECT_EQ(200u, seps[1]);
  EXPECT_EQ(200u, item_len);
  EXPECT_EQ(600u, strlen(buf.data()));
  // A full print buffer takes nothing more, but the chunks still count.
  std::vector<char> small(150, '\0');
  nrv_u32 small_len = 0, small_cur = 0;
  nrv_global_attrib_str_proc(150, &small_len, item.c_str(), seps.data(), &small_cur, small.data());
  nrv_global_attrib_str_proc(150, &small_len, item.c_str(), seps.data(), &small_cur, small.data());
  EXPECT_EQ(100u, strlen(small.data()));
  EXPECT_EQ(200u, small_len);
  cur = 1469;
  item_len = 200;
  fresh_log();
  nrv_global_attrib_str_proc(4000, &item_len, item.c_str(), seps.data(), &cur, buf.data());
  EXPECT_EQ(1469u, cur);
  EXPECT_EQ(200u, item_len);
  EXPECT_EQ(1u, log.count("cur_separator = 1469"));
  nrv_global_attrib_str_proc(4000, nullptr, item.c_str(), seps.data(), &cur, buf.data());
  EXPECT_EQ(1u, log.count("Input para item_len = NULL"));
}

// The node identity's cluster id comes from the global attribute once the store is prepared.
TEST_F(Tables, ClusterIdHookReadsTheGlobalValue) {
  ASSERT_EQ(0, nrv_attrib_read_config(file("[NRV_GLOBAL]\ng_cluster_id=258\n").c_str()));
  ASSERT_EQ(0, nrv_attrib_assign_to_module());
  EXPECT_EQ(258u, nrv_frm_cluster_id());
}

}  // namespace
