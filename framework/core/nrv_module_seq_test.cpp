// The module sequence with fake modules: phase-major initialisation stopping at the first failure, the
// mid list, formats and pools, task creation, the command lists and the node manager address file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/nrv_module.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_task.h"
#include "nrv_cmd_list.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

// Runs the start-up sequence on fake modules enabled in the real registry and checks return
// values, recorded calls and log lines. The fakes talk to the tests through globals: g_calls
// collects "mid:phase" entries, g_fail_mid and g_fail_phase choose the call that fails, and the
// pool globals further down set what the pool callback reports. The fixture zeroes the registry
// around each test, because a filled slot cannot be released in another way.
std::vector<std::string> g_calls;
int g_fail_mid = -1;
int g_fail_phase = -1;

// The callback type passes only the phase, so each instance carries its mid as a template
// argument: fake_init<7>(2) records "7:2".
template <int Mid>
int fake_init(nrv_u8 phase) {
  g_calls.push_back(std::to_string(Mid) + ":" + std::to_string(phase));
  return Mid == g_fail_mid && phase == g_fail_phase ? -1 : 0;
}

struct ModuleSeq : ::testing::Test {
  void SetUp() override {
    // The offset is static and outlives the fixture, so the log clock is moved further in each
    // test of a run: 1000 s in the first, 2000 s in the second.
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    nrv_module_init();
    g_calls.clear();
    g_fail_mid = g_fail_phase = -1;
  }
  void TearDown() override { nrv_module_init(); }
  // With a null init the module is enabled but has no base info, the state in which initialisation
  // logs it and passes it over.
  void add(nrv_u8 mid, nrv_init_module_t init) {
    ASSERT_EQ(0, nrv_enable_module(mid, "m", nullptr));
    if (init != nullptr) {
      ASSERT_EQ(0, nrv_module_register_base_info(mid, init, [](nrv_message_block_t *) { return 0; }));
    }
  }
  nrv_frm_test::FrmLog log;
};

TEST_F(ModuleSeq, PhasesRunPhaseMajorAndStopAtTheFirstFailure) {
  add(3, fake_init<3>);
  add(7, fake_init<7>);
  add(9, fake_init<9>);
  add(12, nullptr);  // registered nothing: passed over
  g_fail_mid = 7;
  g_fail_phase = 2;
  EXPECT_EQ(-1, nrv_module_batch_init(nullptr, 0));
  // Module 7 fails in phase 2, so 9 sees only phases 0 and 1, although it is healthy itself.
  const std::vector<std::string> want = {"3:0", "7:0", "9:0", "3:1", "7:1", "9:1", "3:2", "7:2"};
  EXPECT_EQ(want, g_calls);
  EXPECT_EQ(1u, log.count("init_func return error (mid=7, ip=2)."));
  // Mid 12 comes after 7, so phase 2 never reaches it: one line each from phases 0 and 1.
  EXPECT_EQ(2u, log.count("not registered (mid=12)."));

  g_calls.clear();
  g_fail_mid = -1;
  nrv_u32 only[] = {7};
  EXPECT_EQ(0, nrv_module_batch_init_by_mid(only, 1));
  EXPECT_EQ((std::vector<std::string>{"7:0", "7:1", "7:2", "7:3", "7:4"}), g_calls);
  // One line for each of the five phases.
  EXPECT_EQ(5u, log.count("module(7) specified for initialization."));
  EXPECT_EQ(-1, nrv_module_batch_init_by_mid(nullptr, 3));
  EXPECT_EQ(1u, log.count("Param error, mids("));
}

// A disabled module (the redundancy policy's) is configured but never initialised.
TEST_F(ModuleSeq, ADisabledModuleIsNotInitialised) {
  add(48, fake_init<48>);
  add(49, fake_init<49>);
  nrv_disable_module(48);
  EXPECT_EQ(0, nrv_module_batch_init(nullptr, 0));
  // Five calls are the five phases of module 49 alone; the rfind at position 0 below tests that
  // each entry starts with its mid.
  EXPECT_EQ(5u, g_calls.size());
  for (const std::string &c : g_calls) EXPECT_EQ(0u, c.rfind("49:", 0)) << c;
}

nrv_u32 g_pool_num;
nrv_u8 g_pool_types[3];
int fake_pools(nrv_u32 *num, nrv_module_mempool_info_t *info) {
  *num = g_pool_num;
  // Reports g_pool_num unchanged but writes at most 2 records, the size of pool_info, so the case
  // with 3 pools stays within the array.
  for (nrv_u32 i = 0; i < g_pool_num && i < 2; i++) info[i].type = g_pool_types[i];
  return 0;
}
int fake_fmt(nrv_u32 *num, nrv_module_memfmt_info_t *info) {
  *num = 1;
  info[0].unit_size = 64;
  return 0;
}

TEST_F(ModuleSeq, PoolCountsAndTypes) {
  struct Case {
    nrv_u32 num;
    nrv_u8 t0, t1;
    nrv_int rc;
    const char *line;
  } cases[] = {
      {1, 0, 0, 0, nullptr},
      {2, 0, 1, 0, nullptr},
      {2, 1, 1, -1, "the two pool type is same (mid=5)."},
      {3, 0, 1, -1, "pool number[3] exceeded the maximum[2] (mid=5)."},
  };
  for (const Case &c : cases) {
    // Without the reset the second case could not register its callbacks, since the slots for mid
    // 5 would be taken.
    nrv_module_init();
    log.fresh();
    log.clear();
    add(5, nullptr);
    ASSERT_EQ(0, nrv_module_register_fmt_info(5, fake_fmt));
    ASSERT_EQ(0, nrv_module_register_pool_info(5, fake_pools));
    g_pool_num = c.num;
    g_pool_types[0] = c.t0;
    g_pool_types[1] = c.t1;
    EXPECT_EQ(c.rc, nrv_module_set_fmt_and_pool()) << c.num;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line)) << c.line << ::testing::PrintToString(log.texts());
    }
    // Formats are stored before the pools are checked, so these hold in the refused cases as well.
    EXPECT_EQ(1u, g_nrv_module_single[5].memfmt.fmt_num);
    ASSERT_NE(nullptr, g_nrv_module_single[5].memfmt.fmt_info);
    EXPECT_EQ(64u, g_nrv_module_single[5].memfmt.fmt_info[0].unit_size);
  }
}

TEST_F(ModuleSeq, ANullConfigurationFailsBeforeTheFileIsRead) {
  add(4, nullptr);
  ASSERT_EQ(0, nrv_module_register_config_info(4, []() -> void * { return nullptr; }, nullptr));
  char missing[] = "/nonexistent/attrib.ini";
  EXPECT_EQ(-1, nrv_module_config_all(missing));
  // An unreadable file could also give -1; this line shows that the failure came from the config
  // step.
  EXPECT_EQ(1u, log.count("config_create_func failed (mid=4)."));
}

TEST_F(ModuleSeq, WithoutTasksNoThreadIsCreated) {
  add(6, nullptr);
  // A registered task gives nrv_module_init_all something it would create if the switch were
  // ignored.
  ASSERT_EQ(0, nrv_module_register_task_info(6, "t6", -1, ~0ull, [](void *) { return 0; }, nullptr));
  g_create_task_single = 0;
  EXPECT_EQ(0, nrv_module_init_all());
  // The switch is shared by the whole program. The check above is an EXPECT, so a failure there
  // still reaches this line.
  g_create_task_single = 1;
  EXPECT_EQ(0u, g_nrv_module_single[6].task[0]->task_started);
}

TEST_F(ModuleSeq, CommandListsBuiltFromEveryModuleAndContradictionsRefused) {
  add(3, nullptr);
  add(4, nullptr);
  ASSERT_EQ(0, nrv_module_register_msg_cmdtype(3, []() { return nrv_msg_blacklist_add(77); }));
  EXPECT_EQ(0, nrv_module_set_msg_cmdtype_info());
  EXPECT_EQ(1, nrv_msg_is_blacklisted(77));
  // The second run calls both callbacks, so 77 lands on both lists and the final check refuses it.
  ASSERT_EQ(0, nrv_module_register_msg_cmdtype(4, []() { return nrv_msg_whitelist_add(77); }));
  EXPECT_EQ(-1, nrv_module_set_msg_cmdtype_info());
  EXPECT_EQ(1u, log.count("nrv_check_blackwhite_list failed"));
}

TEST_F(ModuleSeq, NodeManagerAddressFile) {
  const std::string root = NrvMakeTempRoot("nrv_nmip_");
  ASSERT_NE("", root);
  setenv("NORVANE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/etc");
  struct Case {
    const char *body;  // null: no file
    nrv_u32 len;
    nrv_int rc;
    const char *ip;
  } cases[] = {
      {"node_manager_ip=10.0.0.1\n", 64, 0, "10.0.0.1"},
      {"x=1\r\nnode_manager_ip=10.0.0.2\r\nother=3\n", 64, 0, "10.0.0.2"},
      {"node_manager_ip=10.0.0.1", 16, 0, "10.0.0.1"},
      {"node_manager_ip=10.0.0.123\n", 8, -1, nullptr},  // cut to 7 characters: no address
      {"node_manager_ip=nonsense\n", 64, -1, nullptr},
      {"manager=10.0.0.1\n", 64, -1, nullptr},
      {nullptr, 64, -1, nullptr},
  };
  for (const Case &c : cases) {
    // Removes the file of the previous case, so that the null body really runs without one.
    std::filesystem::remove(root + NRV_NODE_MANAGER_IP_FILE);
    if (c.body != nullptr) std::ofstream(root + NRV_NODE_MANAGER_IP_FILE) << c.body;
    char out[64];
    // Filler instead of zeros: a missing terminator would show in the string comparison.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(c.rc, nrv_get_node_manage_ip(out, c.len)) << (c.body ? c.body : "none");
    if (c.ip != nullptr) {
      EXPECT_STREQ(c.ip, out);
    }
  }
  // 255 bytes or more fail the read.
  std::ofstream(root + NRV_NODE_MANAGER_IP_FILE) << "node_manager_ip=10.0.0.1\n" << std::string(240, '#');
  // The file holds 25 + 240 = 265 bytes, so the 255-byte read succeeds in full and is refused,
  // though a valid address stands at its start.
  char out[64];
  EXPECT_EQ(-1, nrv_get_node_manage_ip(out, sizeof out));
  EXPECT_EQ(1u, log.count("fread file:"));
  unsetenv("NORVANE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace
