// Node ids, the exit code rule, the string helpers and the per-instance allocator.
#include <gtest/gtest.h>
#include <limits.h>

#include <cstring>
#include <string>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_instance_mem.h"
#include "core/nrv_node.h"
#include "core/nrv_str_util.h"

using namespace nrv_frm;

namespace {

// Covers small framework helpers, mostly with tables of inputs and expected results: node id
// packing, the exit code rule, the ESN and cluster id, number and text conversion, and the
// per-instance allocator. The exit code and identity tests work on process-wide state, namely the
// error value, the ESN and two hooks. They install hooks through setters and clear them with null
// at the end, so that later tests start without them.
TEST(NodeId, PacksItsFieldsUnmaskedAndTakesThemApart) {
  struct Case {
    nrv_u32 nid;
    nrv_u32 want;
    nrv_u8 cid, ntype;
    nrv_u16 nno, pool;
  } cases[] = {
      {nrv_node_generate_nid(1, 2, 3), 0x00120003u, 1, 2, 3, 0x100},
      {nrv_node_generate_nid_new(0x234, 1, 2, 3), 0x34320003u, 3, 2, 3, 0x334},
      {nrv_node_generate_nid_new(0x7F, 0, 1, 4607), 0x7F0111FFu, 0, 1, 4607, 0x7F},
      // Unmasked: a cluster id above 15 spills into the pool byte, a node type above 15 into the cluster.
      {nrv_node_generate_nid(0x1F, 0, 0), 0x01F00000u, 0xF, 0, 0, 0xF01},
      {nrv_node_generate_nid(0, 0x12, 5), 0x00120005u, 1, 2, 5, 0x100},
      {0xFFFF0007u, 0xFFFF0007u, 0xF, 0xF, 7, 0xFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.want);
    EXPECT_EQ(c.want, c.nid);
    EXPECT_EQ(c.cid, nrv_node_get_cid_by_nid(c.nid));
    EXPECT_EQ(c.ntype, nrv_node_get_ntype_by_nid(c.nid));
    EXPECT_EQ(c.nno, nrv_node_get_nno_by_nid(c.nid));
    EXPECT_EQ(c.pool, nrv_node_get_pool_id_by_nid(c.nid));
  }
}

nrv_bool init_finished() { return 1; }
// Wider than 8 bits, so that the cut to the low byte becomes visible.
nrv_u32 cluster_0x1234() { return 0x1234; }

// The same error gives different codes on the two sides of initialisation: -91010 is 2 before and
// 1 after, while -110001 is 1 before and 0 after.
TEST(ExitCode, FollowsTheErrorStateBeforeAndAfterInitialisation) {
  struct Case {
    bool after_init;
    nrv_s32 error;
    nrv_int code;
  } cases[] = {
      {false, -110001, 1}, {false, -158000, 1}, {false, -158010, 1}, {false, -250100, 1},
      {false, -10000, 3},  {false, -20001, 3},  {false, -156025, 3}, {false, -160020, 3},
      {false, -250112, 3}, {false, -91010, 2},  {false, -99999, 2},  {false, 0, 2},
      {false, -160006, 2},  // OSD sub-health: a restart helps
      {true, -91010, 1},   {true, -110001, 0},  {true, -10000, 0},   {true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.error << (c.after_init ? " after" : " before"));
    // With a null hook, initialisation counts as not finished.
    nrv_frm_set_sys_init_finished_hook(c.after_init ? init_finished : nullptr);
    nrv_error_set(c.error);
    // The getter's result is unsigned, so it is cast back before comparing it with a negative
    // code.
    EXPECT_EQ(c.error, static_cast<nrv_s32>(nrv_error_get()));
    EXPECT_EQ(c.code, nrv_get_exit_code());
  }
  nrv_frm_set_sys_init_finished_hook(nullptr);
  nrv_error_set(0);
}

// Sub-health and restartable are separate questions: -160020 lies inside this range yet is on the
// no-restart list, whereas -160006 is in the range and restartable.
TEST(ExitCode, SubHealthIsTheOsdRangeBothEndsIncluded) {
  EXPECT_TRUE(nrv_error_is_osd_subhealth(-160006));
  EXPECT_TRUE(nrv_error_is_osd_subhealth(-160025));
  EXPECT_FALSE(nrv_error_is_osd_subhealth(-160005));
  EXPECT_FALSE(nrv_error_is_osd_subhealth(-160026));
  // The codes just outside the range differ as well: -160005 is on the no-restart list, -160026 is
  // not.
  EXPECT_FALSE(nrv_error_is_respawn_required(-160005));
  EXPECT_TRUE(nrv_error_is_respawn_required(-160026));
}

TEST(NodeIdentity, EsnIsCutAt127AndTheClusterIdComesThroughItsHook) {
  nrv_node_set_esn("ESN-1");
  EXPECT_STREQ("ESN-1", nrv_node_get_esn());
  // Null leaves the stored ESN as it was instead of clearing it.
  nrv_node_set_esn(nullptr);
  EXPECT_STREQ("ESN-1", nrv_node_get_esn());
  nrv_node_set_esn(std::string(200, 'e').c_str());
  EXPECT_EQ(std::string(127, 'e'), nrv_node_get_esn());
  // Relies on no cluster id hook being installed yet; the id is then 0.
  EXPECT_EQ(0, nrv_node_get_current_cid()) << "before start-up";
  nrv_frm_set_cluster_id_hook(cluster_0x1234);
  EXPECT_EQ(0x34, nrv_node_get_current_cid());
  nrv_frm_set_cluster_id_hook(nullptr);
}

TEST(Itoa, WritesTheRadixAndRefusesRadixZeroAndOne) {
  struct Case {
    int value;
    unsigned radix;
    const char *want;  // null: refused with an empty text
  } cases[] = {
      {-255, 16, "-ff"}, {0, 10, "0"}, {INT_MIN, 10, "-2147483648"}, {INT_MAX, 10, "2147483647"},
      {255, 2, "11111111"}, {35, 36, "z"}, {-1, 10, "-1"}, {7, 0, nullptr}, {7, 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " radix " << c.radix);
    // Large enough for the longest result, INT_MIN in radix 2: a sign, 32 digits and the
    // terminator make 34 bytes.
    char buf[40];
    // The filler shows up in the comparison if the function forgets the terminator or, when
    // refusing, leaves the buffer untouched.
    memset(buf, '#', sizeof(buf));
    char *got = nrv_itoa(c.value, buf, c.radix);
    // A refusal has two signs: the null return and an emptied buffer, so a caller that ignores the
    // return still finds a terminated string.
    if (c.want == nullptr) {
      EXPECT_EQ(nullptr, got);
      EXPECT_STREQ("", buf);
    } else {
      EXPECT_EQ(buf, got);
      EXPECT_STREQ(c.want, buf);
    }
  }
}

// Bytes such as 0xa0 and 0xc9 are negative where plain char is signed, and the C character
// functions are undefined for negative values other than EOF. The rows expect these bytes to stay
// unchanged.
TEST(StrUtil, TrimsAndCaseChangesReadCharactersAsUnsigned) {
  struct Case {
    char *(*fn)(char *);
    const char *in, *want;
  } cases[] = {
      {nrv_strtrim, "  a b \t\n", "a b"}, {nrv_strtrim, "", ""},     {nrv_strtrim, " \t \n", ""},
      {nrv_strltrim, "\t x ", "x "},      {nrv_strrtrim, " x \r", " x"}, {nrv_strltrim, "\xa0x", "\xa0x"},
      {nrv_strrtrim, "x\xa0", "x\xa0"},   {nrv_strlwr, "AbC\xc9z", "abc\xc9z"}, {nrv_strupr, "aBc\xe9Z", "ABC\xe9Z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char buf[32];
    // The functions edit in place, so a literal has to be copied into writable memory first.
    strcpy(buf, c.in);
    // Even the left trim returns the start of the buffer, which means it moves the text to the
    // front instead of returning a pointer past the blanks.
    EXPECT_EQ(buf, c.fn(buf));
    EXPECT_STREQ(c.want, buf);
    EXPECT_EQ(nullptr, c.fn(nullptr));
  }
}

TEST(InstanceMem, ReallocationKeepsALargeEnoughBlockAndReleaseFreesAll) {
  void *a = nrv_multi_instance_malloc(64);
  ASSERT_NE(nullptr, a);
  memset(a, 1, 64);
  EXPECT_EQ(a, nrv_multi_instance_realloc_no_copy(a, 64));
  // A smaller request keeps the block at its place, so its address stays valid.
  EXPECT_EQ(a, nrv_multi_instance_realloc_no_copy(a, 10));
  // 4096 exceeds the 64 bytes held, so from here on the test uses only the returned pointer. The
  // old contents are not checked, as the function promises no copy.
  void *b = nrv_multi_instance_realloc_no_copy(a, 4096);
  ASSERT_NE(nullptr, b);
  memset(b, 2, 4096);  // the whole new size is ours (the sanitizer would see an overrun)
  // A null block makes the call behave as a fresh allocation.
  void *c = nrv_multi_instance_realloc_no_copy(nullptr, 8);
  ASSERT_NE(nullptr, c);
  // The sanitizer's leak check at exit sees whether every block went back.
  nrv_multi_instance_release_all_mem();
  // The allocator has to remain usable after everything was released, and a second release has to
  // cope with blocks made since the first.
  void *d = nrv_multi_instance_malloc(1);
  ASSERT_NE(nullptr, d);
  nrv_multi_instance_release_all_mem();
}

}  // namespace
