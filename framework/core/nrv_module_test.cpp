// The module registry: every registration's refusals, lookups by name and id, the IO settings, and the
// per-module trace levels.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/nrv_module.h"
#include "core/nrv_trace.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

// Checks the registry through its public functions: what each registration stores and refuses,
// what the lookups find, how the IO settings behave and how trace levels are capped. The stub
// callbacks are never run; they serve as addresses to be stored and compared, with a and b
// variants where a test needs a second, different function. Tests on the Registry fixture start
// from a zeroed registry, while the trace test works on global levels and puts them back to 0
// itself.
int init_a(nrv_u8) { return 0; }
int init_b(nrv_u8) { return 0; }
int entry_a(nrv_message_block_t *) { return 0; }
int plain_a(void) { return 0; }
int plain_b(void) { return 0; }
void *create_a(void) { return nullptr; }
void *create_b(void) { return nullptr; }
nrv_u32 heap_a(void) { return 1; }
// Also stands in as the IO depth function, which has the same signature.
nrv_u32 heap_b(void) { return 2; }
nrv_u64 nvram_a(void) { return 1; }
int fmt_a(nrv_u32 *, nrv_module_memfmt_info_t *) { return 0; }
int fmt_b(nrv_u32 *, nrv_module_memfmt_info_t *) { return 0; }
int pool_a(nrv_u32 *, nrv_module_mempool_info_t *) { return 0; }

// Slots can be filled only once, so the registry is zeroed before and after each test; otherwise a
// registration in one test would make the same one fail in the next.
struct Registry : ::testing::Test {
  void SetUp() override {
    nrv_module_init();
    log.fresh();
  }
  void TearDown() override { nrv_module_init(); }
  nrv_frm_test::FrmLog log;
};

// Each member of the registration family: a first call stores, then every refusal leaves the descriptor
// as the first call left it.
TEST_F(Registry, EachRegistrationRefusesAsItsTableSaysAndKeepsTheFirstFunction) {
  // One row per registration function. The callback types differ, so call hides the registration
  // behind a common signature and stored reads back the slot it fills; the loop below can then put
  // all eight through the same steps.
  struct Member {
    const char *name;
    std::function<nrv_int(nrv_u8, bool)> call;  // (mid, pass a null function)
    // Casts the slot to a plain pointer, so that slots of different function types can be compared
    // in one way.
    std::function<const void *(const nrv_module_t &)> stored;
    // Both texts end at "(mid=", and the loop appends the number, which ties each expected line to
    // the mid of the call.
    const char *null_text;
    const char *mid_text;
  } members[] = {
      {"msg_cmdtype", [](nrv_u8 mid, bool null) { return nrv_module_register_msg_cmdtype(mid, null ? nullptr : plain_a); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.msg_cmdtype_func); }, "illegal param (mid=",
       "illegal param (mid="},
      {"heap", [](nrv_u8 mid, bool null) { return nrv_module_register_heap_info(mid, null ? nullptr : heap_a); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.heap.calc_func); }, "calc_func is NULL (mid=",
       "illegal mid (mid="},
      {"nvram", [](nrv_u8 mid, bool null) { return nrv_module_register_nvram_info(mid, null ? nullptr : nvram_a); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.nvram.calc_func); },
       "calc_func cannot be NULL (mid=", "illegal mid (mid="},
      {"fmt", [](nrv_u8 mid, bool null) { return nrv_module_register_fmt_info(mid, null ? nullptr : fmt_a); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.memfmt.set_fmt_func); },
       "calc_func is NULL (mid=", "illegal mid (mid="},
      {"simple_fmt", [](nrv_u8 mid, bool null) { return nrv_module_register_simple_fmt_info(mid, null ? nullptr : fmt_b); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.memfmt.set_simple_fmt_func); },
       "calc_func is NULL (mid=", "illegal mid (mid="},
      {"bs", [](nrv_u8 mid, bool null) { return nrv_module_register_bs_info(mid, null ? nullptr : plain_b); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.memfmt.set_bs_func); },
       "calc_func is NULL (mid=", "illegal mid (mid="},
      {"pool", [](nrv_u8 mid, bool null) { return nrv_module_register_pool_info(mid, null ? nullptr : pool_a); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.memfmt.set_pool_func); },
       "calc_func cannot be NULL (mid=", "illegal mid (mid="},
      {"io_depth", [](nrv_u8 mid, bool null) { return nrv_module_register_io_depth(mid, null ? nullptr : heap_b); },
       [](const nrv_module_t &m) { return reinterpret_cast<const void *>(m.get_io_depth_func); },
       "calc_func is NULL (mid=", "illegal mid (mid="},
  };
  // All rows can share one mid without a reset, because each fills a different slot of the
  // descriptor.
  const nrv_u8 mid = 40;
  for (const Member &m : members) {
    SCOPED_TRACE(m.name);
    // 201 is the first id past the registry, although it names a pseudo-module elsewhere; 255 is
    // the largest value an nrv_u8 can hold.
    EXPECT_EQ(-1, m.call(201, false));
    EXPECT_EQ(1u, log.count(std::string(m.mid_text) + "201)."));
    EXPECT_EQ(-1, m.call(255, false));
    log.fresh();
    // The null function is tried while the slot is still empty, so the refusal cannot come from
    // the check for a filled slot.
    EXPECT_EQ(-1, m.call(mid, true));
    EXPECT_EQ(1u, log.count(std::string(m.null_text) + "40)."));
    EXPECT_EQ(nullptr, m.stored(g_nrv_module_single[mid]));
    ASSERT_EQ(0, m.call(mid, false));
    const void *first = m.stored(g_nrv_module_single[mid]);
    ASSERT_NE(nullptr, first);
    log.fresh();
    // Registering again is refused even when nothing would change: a filled slot is enough,
    // whatever it holds.
    EXPECT_EQ(-1, m.call(mid, false)) << "the same pointer again";
    EXPECT_EQ(1u, log.count("already registered (mid=40)."));
    EXPECT_EQ(first, m.stored(g_nrv_module_single[mid]));
    log.clear();
    log.fresh();
  }
}

TEST_F(Registry, PairedRegistrationsRefuseWhenEitherHalfIsTaken) {
  // A null entry function refuses the pair as a whole. That the valid call for mid 7 below
  // succeeds shows that init_a was not stored here.
  EXPECT_EQ(-1, nrv_module_register_base_info(7, init_a, nullptr));
  EXPECT_EQ(-1, nrv_module_register_base_info(201, init_a, entry_a));
  ASSERT_EQ(0, nrv_module_register_base_info(7, init_a, entry_a));
  // Only init_func differs from what is stored, and the old one must survive.
  EXPECT_EQ(-1, nrv_module_register_base_info(7, init_b, entry_a));
  EXPECT_EQ(init_a, g_nrv_module_single[7].init_func);

  ASSERT_EQ(0, nrv_module_register_config_info(7, create_a, nullptr));  // the post function is optional
  // The post slot of mid 7 is still empty, but the create slot is taken, so neither half is stored
  // and the post function stays null.
  EXPECT_EQ(-1, nrv_module_register_config_info(7, create_b, plain_a));
  EXPECT_EQ(create_a, g_nrv_module_single[7].config_create_func);
  EXPECT_EQ(nullptr, g_nrv_module_single[7].config_post_func);
  ASSERT_EQ(0, nrv_module_register_config_info(8, create_b, plain_b));
  // Here the create function is null and the slots are filled too; the expected line shows that
  // the null is what gets reported.
  EXPECT_EQ(-1, nrv_module_register_config_info(8, nullptr, plain_b));
  EXPECT_EQ(1u, log.count("config_create_func is NULL (mid=8)."));
  EXPECT_EQ(-1, nrv_module_register_config_info(201, create_a, nullptr));
  EXPECT_EQ(1u, log.count("illegal mid (mid=201)."));
  // nrv_module_init zeroes every slot.
  nrv_module_init();
  // The same mid takes a different init function once the registry is zeroed.
  EXPECT_EQ(0, nrv_module_register_base_info(7, init_b, entry_a));
}

TEST_F(Registry, LookupByNameSearchesEnabledModulesFirstAndRefusesLongNames) {
  // 31 characters plus the terminator fill NRV_MODULE_NAME_LEN exactly, so name31 is the longest
  // legal name and name32 the shortest one refused.
  const std::string name31(31, 'm');
  const std::string name32(32, 'm');
  ASSERT_EQ(0, nrv_enable_module(30, name31.c_str(), nullptr));
  // A registry module takes the name of a pseudo-module on purpose, to show which of the two the
  // lookup prefers.
  ASSERT_EQ(0, nrv_enable_module(31, "NRV_POOL", nullptr));
  ASSERT_EQ(0, nrv_enable_module(32, "OFF", nullptr));
  ASSERT_EQ(0, nrv_disable_module(32));
  EXPECT_EQ(-1, nrv_enable_module(201, "X", nullptr));
  EXPECT_EQ(&g_nrv_module_single[30], nrv_module_reference_by_name(name31.c_str()));
  EXPECT_EQ(nullptr, nrv_module_reference_by_name(name32.c_str()));
  EXPECT_EQ(1u, log.count("module name overflow."));
  // No enabled module has this name, so the search falls through to the pseudo-module.
  EXPECT_EQ(&g_global_cfg_module_single, nrv_module_reference_by_name("NRV_GLOBAL"));
  EXPECT_EQ(&g_nrv_module_single[31], nrv_module_reference_by_name("NRV_POOL")) << "an enabled module comes first";
  // Module 32 keeps its descriptor, but disabling it hides it from the lookup.
  EXPECT_EQ(nullptr, nrv_module_reference_by_name("OFF"));
  // The first 30 characters of a registered name with 31; a prefix comparison would find module
  // 30.
  EXPECT_EQ(nullptr, nrv_module_reference_by_name(std::string(name31, 0, 30).c_str())) << "whole names only";
  EXPECT_EQ(nullptr, nrv_module_reference_by_name(nullptr));
  EXPECT_EQ(1u, log.count("illegal param."));
}

TEST_F(Registry, LookupByMidNamesThePseudoModulesAndEnabledDescriptorsOnly) {
  ASSERT_EQ(0, nrv_enable_module(19, "NRV_MID_OM", nullptr));
  // The pseudo-modules are found without having been enabled by this test.
  EXPECT_EQ(&g_global_cfg_module_single, nrv_module_reference_by_mid(201));
  EXPECT_EQ(&g_global_pool_cfg_module_single, nrv_module_reference_by_mid(202));
  EXPECT_EQ(&g_nrv_module_single[19], nrv_module_reference_by_mid(19));
  EXPECT_EQ(1, nrv_module_is_enabled(19));
  // Mid 20 lies within the registry but is not enabled, so the lookup logs it and returns null.
  EXPECT_EQ(nullptr, nrv_module_reference_by_mid(20));
  EXPECT_EQ(1u, log.count("Nrv module(20) not found."));
  EXPECT_EQ(nullptr, nrv_module_reference_by_mid(203));
  // An id past the registry answers 0 like a disabled module, so callers need no range check of
  // their own.
  EXPECT_EQ(0, nrv_module_is_enabled(250));
}

TEST_F(Registry, ThreadNumbersAreSetOnceAndPathModesFreely) {
  // 0 is accepted, but it is also the value that means not set, so the slot stays open for the
  // next call.
  EXPECT_EQ(0, nrv_module_set_thread_nums(5, 0));
  log.fresh();
  EXPECT_EQ(0, nrv_module_set_thread_nums(5, 15)) << "0 left the value unset";
  EXPECT_EQ(1u, log.count("IO thread info : mid = 5 thr_nums = 15."));
  log.fresh();
  EXPECT_EQ(-1, nrv_module_set_thread_nums(5, 3));
  EXPECT_EQ(1u, log.count("already registered (mid=5)."));
  // 16 threads are one more than allowed, because the count must stay below
  // NRV_MODULE_THR_NUMS_MAX.
  EXPECT_EQ(-1, nrv_module_set_thread_nums(6, 16));
  EXPECT_EQ(1u, log.count("failed to check input param (mid=6) max_mid(200) thr_nums(16) max_thr(16)."));
  // The refused 3 did not replace the 15 that was set first.
  EXPECT_EQ(15u, g_nrv_module_single[5].thr_nums);
  EXPECT_EQ(0, nrv_module_set_path_module(5, 1));
  EXPECT_EQ(0, nrv_module_set_path_module(5, 0));
  // Only 0 and 1 are path modes; after this refusal the 0 from the call before is still in place.
  EXPECT_EQ(-1, nrv_module_set_path_module(5, 2));
  EXPECT_EQ(0u, g_nrv_module_single[5].path_mode);
  EXPECT_EQ(0, nrv_module_enable_network(5, 1, 64));
  // The second call replaces both the RDMA flag and the connection limit, while the module stays
  // marked as a network module.
  EXPECT_EQ(0, nrv_module_enable_network(5, 0, 8));
  EXPECT_EQ(1, g_nrv_module_single[5].is_network);
  EXPECT_EQ(0, g_nrv_module_single[5].network_use_rdma);
  EXPECT_EQ(8u, g_nrv_module_single[5].max_conn);
  EXPECT_EQ(-1, nrv_module_enable_network(201, 1, 1));
  // Mid 200 is the last descriptor, and 1 << 33 does not fit in 32 bits, so a size cut to nrv_u32
  // on the way would read back as 0.
  EXPECT_EQ(0, nrv_module_update_nvram_size(200, 1ull << 33));
  EXPECT_EQ(1ull << 33, g_nrv_module_single[200].nvram.size);
}

TEST(RegistryDeath, TheNvramSizeOfAMidPastTheRegistryIsAProgrammingError) {
  // In this style googletest runs the test binary again for the death test instead of continuing
  // in a forked copy, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Mid 201 is the lowest id outside the registry; here it ends the process, where the
  // registration functions return -1.
  EXPECT_DEATH(nrv_module_update_nvram_size(201, 1), "Assertion `exp' failed");
}

TEST(TraceLevel, LevelsAreCappedAtFiveAndARefusedDefaultBecomesFour) {
  nrv_frm_test::FrmLog log;
  log.fresh();
  // The rows run in order and build on each other's state. The refused default 6 leaves mid 0 at
  // 2, the level set by the row before it, but turns g_default_trace_level into 4; the last row
  // shows nrv_trace_init applying that 4 to a module which stood at 2.
  struct Case {
    const char *what;
    std::function<void()> act;
    nrv_u8 mid;
    nrv_u32 want;
  } cases[] = {
      {"one module", [] { nrv_trace_set_level(7, 3); }, 7, 3},
      {"one module capped", [] { nrv_trace_set_level(7, 9); }, 7, 5},
      {"past the registry", [] { nrv_trace_set_level(201, 3); }, 201, 0},
      {"all capped", [] { nrv_trace_set_all_level(7); }, 200, 5},
      {"default 2", [] { EXPECT_EQ(0, nrv_set_default_trace_level(2)); }, 0, 2},
      {"default 6 refused", [] { EXPECT_EQ(-1, nrv_set_default_trace_level(6)); }, 0, 2},
      {"init applies 4", [] { nrv_trace_init(); }, 100, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(c.want, nrv_trace_get_level(c.mid));
  }
  EXPECT_EQ(4u, g_default_trace_level);
  EXPECT_EQ(1u, log.count("set default trace level error,default trace level should be in [0,5]"));
  // Nothing is expected of the output; the call has only to return.
  nrv_trace_print(1, 1, "nothing %d", 1);
  // The levels are global and the fixture's reset does not cover them, so the default goes back to
  // 0 and is applied to the modules for whatever test runs next.
  g_default_trace_level = 0;
  nrv_trace_init();
}

}  // namespace
