// The client and agent memory profiles: tables, counted set-up and tear-down, the choice by the
// need-watch flag and the kind of process, and the roll-back of each failing step. The memory library
// refuses to release its partition while a pool lives in it, so a release in the wrong order fails.
#include "cm_client_mem.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/cm_test_util.h"
#include "cpp/cm_cpp_mem.h"
#include "halix.h"
#include "tvmm.h"

namespace {

// Every created pool of a table.
u32 created(const CM_UMM_MEM_INFO_S *table, u32 num) {
  u32 n = 0;
  // An id of 0 stands for no pool, so the comparison adds 1 for each row that has one and nothing
  // for an empty slot.
  for (u32 i = 0; i < num; ++i) n += table[i].memPoolId != 0;
  return n;
}

// Sums the flags instead of counting non-zero ones, so the result is a number of rows only while
// needMlock holds 0 or 1.
u32 mlocked(const CM_UMM_MEM_INFO_S *table, u32 num) {
  u32 n = 0;
  for (u32 i = 0; i < num; ++i) n += table[i].needMlock;
  return n;
}

const CM_UMM_MEM_INFO_S *row_of(const CM_UMM_MEM_INFO_S *table, u32 num, u32 idx) {
  for (u32 i = 0; i < num; ++i) {
    // A row with fixsize 0 is an empty slot and is passed over, so whatever idx it carries cannot
    // be taken for a match. A class the table lacks gives null, which callers must check before
    // reading the row.
    if (table[i].idx == idx && table[i].fixsize != 0) return &table[i];
  }
  return nullptr;
}

u32 client_pools() { return created(s_cm_client_mem_info, CM_CLIENT_MEM_NUM); }
// Covers all slots of the active table, not just the classes in use, so a pool id left behind in
// an unused slot would show up in the count.
u32 lv_pools() { return created(s_cm_client_lv_mem_info, CM_CLIENT_LV_MEM_SLOTS); }
u32 ls_array_pools() { return created(g_cmc_ls_array_slab_info, CM_LS_ARRAY_SLAB_NUM); }
// The agent has a fixed table and a size-class table and shares none of the client's; a complete
// agent set-up gives 13 over the two.
u32 agent_pools() {
  return created(s_cm_agent_mem_info, CM_AGENT_MEM_NUM) + created(s_cm_agent_lv_mem_info, CM_AGENT_LV_MEM_NUM);
}

// Nothing set up, no pool of either profile, and no user of the partition left (a release refused under a
// live pool would have kept one).
void expect_released() {
  EXPECT_EQ(0, g_cm_umm_init_flag);
  EXPECT_EQ(0, tvax_atomic_read(&g_cm_umm_ref_count));
  EXPECT_EQ(0u, client_pools() + lv_pools() + ls_array_pools() + agent_pools());
  // The exit call is itself the probe. It answers -1 when the partition has no user, and 0 when it
  // releases one that was left, as the failed tear-down test below relies on. It comes last
  // because it can change the state the other checks read.
  EXPECT_EQ(-1, tv_mm_pool_exit()) << "the partition still had a user";
}

TEST(CmClientMemTables, ThePoolTablesAsGiven) {
  EXPECT_EQ(34u, CM_CLIENT_MEM_NUM);
  // The first field is the position in the table, the others are the values expected there, so a
  // row that was moved fails just as one with changed numbers does.
  struct Row {
    u32 at, idx, fixsize, minnum, maxnum;
    s32 recover;
  } rows[] = {
      {0, CM_MPOOL_ls_view, 408, 320, 320, 0},
      {9, CM_MPOOL_cm_ns_instance_ht_data_s, 279840, 8, 128, 0},
      {23, CM_MPOOL_cm_hb_pb_unpack, 2048, 1, 1, 0},
      {30, CM_MPOOL_cmc_command_runner_s, 32992, 10, 60, 0},
      {31, CM_MPOOL_cmc_command_ctx_s, 432, 10, 60, 0},
      {33, CM_MPOOL_ns_sync_t, 424, 80, 80, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.at);
    const CM_UMM_MEM_INFO_S &e = s_cm_client_mem_info[r.at];
    EXPECT_EQ(r.idx, e.idx);
    EXPECT_EQ(r.fixsize, e.fixsize);
    EXPECT_EQ(r.minnum, e.minnum);
    EXPECT_EQ(r.maxnum, e.maxnum);
    EXPECT_EQ(r.recover, e.recoverType);
    EXPECT_EQ(0u, e.multiuse);
  }
  // Each index once in each table.
  for (const auto &[table, num] : {std::pair{s_cm_client_mem_info, CM_CLIENT_MEM_NUM},
                                   std::pair{s_cm_agent_mem_info, CM_AGENT_MEM_NUM}}) {
    for (u32 i = 0; i < num; ++i) {
      // Starting at i + 1 compares each pair once and no row with itself: 34 rows make 34 * 33 / 2
      // = 561 comparisons. A duplicate index would make a lookup by idx depend on the order of the
      // rows.
      for (u32 j = i + 1; j < num; ++j) EXPECT_NE(table[i].idx, table[j].idx) << table[i].name;
    }
  }
  // One sum per table pins its block sizes without a list of rows. Each summand is the class size
  // plus 8, for example 24 for the 16-byte class and 524296 for 512K; the reduced table adds up to
  // 6192.
  struct Lv {
    const CM_UMM_MEM_INFO_S *table;
    u32 num, fixsize_sum;
  } lvs[] = {{s_cm_client_lv_mem_info_normal, 12, 24 + 40 + 72 + 136 + 264 + 520 + 1032 + 4104 + 65544 + 524296 +
                                                        1048584 + 3145736},
             {s_cm_client_lv_mem_info_vbs, 8, 24 + 40 + 72 + 136 + 264 + 520 + 1032 + 4104},
             {s_cm_agent_lv_mem_info, 5, 24 + 40 + 72 + 136 + 524296}};
  for (const Lv &l : lvs) {
    u32 sum = 0;
    for (u32 i = 0; i < l.num; ++i) {
      sum += l.table[i].fixsize;
      EXPECT_EQ(CM_UMM_RECOVER_TYPE_LEAK, l.table[i].recoverType);
    }
    EXPECT_EQ(l.fixsize_sum, sum);
  }
  // The second-level test depends on this gap: its set-up without watch has to fail because the
  // 512K class cannot be found.
  EXPECT_EQ(nullptr, row_of(s_cm_client_lv_mem_info_vbs, 8, CM_MPOOL_SIZE_512K)) << "the reduced table has no 512K";
}

TEST(CmClientMem, ClientProfileWithCountedUsers) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  ASSERT_EQ(0, cm_client_init_mem(1));
  EXPECT_EQ(1, g_cm_umm_init_flag);
  EXPECT_EQ(34u, client_pools());
  EXPECT_EQ(12u, lv_pools()) << "the normal classes and one empty slot";
  EXPECT_EQ(0u, s_cm_client_lv_mem_info[12].fixsize);
  EXPECT_EQ(2u, ls_array_pools());
  EXPECT_EQ(0u, mlocked(s_cm_client_mem_info, CM_CLIENT_MEM_NUM)) << "this program is no second-level process";
  // 432 is the fixsize that the table test expects for this pool, so the request asks for a whole
  // block and shows that the pools serve allocations, not merely that they have ids.
  void *block = cm_mem_malloc(CM_MPOOL_cmc_command_ctx_s, 432);
  EXPECT_NE(nullptr, block);
  cm_mem_free(CM_MPOOL_cmc_command_ctx_s, block);

  // A second set-up with the same flag builds nothing and only raises the count from 1 to 2, so
  // two tear-downs are needed before the pools go.
  ASSERT_EQ(0, cm_client_init_mem(1));
  EXPECT_EQ(1u, log.count("CM_MEM: cm umm has already been inited with watch (1), directly return ok"));
  EXPECT_EQ(2, tvax_atomic_read(&g_cm_umm_ref_count));
  EXPECT_EQ(0, cm_client_fini_mem());
  EXPECT_EQ(1u, log.count("CM_MEM: cm umm ref count=1, directly return ok"));
  EXPECT_EQ(34u, client_pools()) << "one user left";
  EXPECT_EQ(0, cm_client_fini_mem());
  expect_released();
  // With nothing set up a further tear-down still answers 0, so a surplus call is no error to its
  // caller; the log line is what tells it from a real release.
  EXPECT_EQ(0, cm_client_fini_mem());
  EXPECT_EQ(1u, log.count("CM_MEM: cm umm has already been finit, directly return ok"));
}

TEST(CmClientMem, WithoutWatchTheReducedClasses) {
  cm_test::FreshClock clock;
  ASSERT_EQ(0, cm_client_init_mem(0));
  EXPECT_EQ(8u, lv_pools());
  // The active table is shared by all tests of the process and may have held the 12 normal classes
  // before. Slots 8 and up must therefore read as empty, or a class of an earlier set-up would be
  // mistaken for one of this one.
  for (u32 i = 8; i < CM_CLIENT_LV_MEM_SLOTS; ++i) EXPECT_EQ(0u, s_cm_client_lv_mem_info[i].fixsize) << i;
  EXPECT_EQ(0, cm_client_fini_mem());
  expect_released();
}

TEST(CmClientMem, AgentProfileFirstThenAClientOnlyCounts) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  ASSERT_EQ(0, cm_agent_init_mem(1));
  EXPECT_EQ(1u, log.count("CM_MEM: init ok"));
  EXPECT_EQ(13u, agent_pools());
  // The set-up that comes first decides the profile. The client call finds the agent's pools in
  // place, adds itself to the count and creates none of its own tables' pools.
  ASSERT_EQ(0, cm_client_init_mem(1));
  EXPECT_EQ(0u, client_pools() + lv_pools() + ls_array_pools()) << "the agent's set stays in use";
  EXPECT_EQ(0, cm_agent_init_mem(1));
  EXPECT_EQ(1u, log.count("CM_MEM: cm umm has already been inited, directly return ok"));
  EXPECT_EQ(3, tvax_atomic_read(&g_cm_umm_ref_count));
  // The client's tear-down serves agent users too. The count goes 3, 2, 1, 0, and the last call
  // has to release the agent's pools, though it is the client's function.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, cm_client_fini_mem());
  expect_released();
}

// A step made to fail by a table row the memory library refuses (no slots): set-up fails with flag and
// count as they were, nothing of it stays (the partition included), and the next set-up succeeds.
TEST(CmClientMem, AFailureAtEachStepRollsBack) {
  // Points at the live table row to spoil, so the tables must be writable. For the client's size
  // classes that is a row of the normal table, from which the active one gets its classes when
  // watch is needed. No case spoils row 0, so pools of earlier rows can already exist when the
  // step fails.
  struct Case {
    const char *name;
    CM_UMM_MEM_INFO_S *row;
    bool agent;
    const char *line;
  } cases[] = {
      {"client fixed pools", &s_cm_client_mem_info[17], false, "CM_MEM: cm reg mem failed, ret(-1)."},
      {"client size classes", &s_cm_client_lv_mem_info_normal[10], false, "CM_MEM: cm reg lv mem failed, ret(-1)."},
      {"LS-array pools", &g_cmc_ls_array_slab_info[1], false, "CM_MEM: init ls view mem failed, ret(-1)."},
      {"agent fixed pools", &s_cm_agent_mem_info[5], true, "CM_MEM: cm reg mem failed, ret(-1)."},
      {"agent size classes", &s_cm_agent_lv_mem_info[4], true, "CM_MEM: cm reg lv mem failed, ret(-1)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cm_test::FreshClock clock;
    cm_test::CmLog log;
    const u32 saved = c.row->maxnum;
    c.row->maxnum = 0;
    EXPECT_EQ(-1, c.agent ? cm_agent_init_mem(1) : cm_client_init_mem(1));
    // Put back right after the call and before any check, because the table is shared: the retry
    // below and every later test need the row whole.
    c.row->maxnum = saved;
    EXPECT_EQ(1u, log.count(c.line));
    expect_released();
    // The retry would also expose a flag or count left over from the failure, since set-up would
    // then take the early return and create no pools.
    ASSERT_EQ(0, c.agent ? cm_agent_init_mem(1) : cm_client_init_mem(1));
    EXPECT_EQ(0, cm_client_fini_mem());
    expect_released();
  }
}

void set_result_hook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  // The trace point passes the address of its result as the first variable argument. The type
  // named here must match what is passed there, or the read is undefined. The parameter text "-1"
  // then becomes the result -1.
  s32 *result = va_arg(ap, s32 *);
  va_end(ap);
  *result = atoi(param->achParamData);
}

// A tear-down whose partition release fails leaves nothing set up, with every pool gone before it.
TEST(CmClientMem, AFailedTearDownLeavesNothingSetUp) {
  static const char *kPoint = "CM_CLIENT_FINI_UMM_FAIL_392_1";
  // The point has to be registered under its name before it can be activated by that name below.
  HALIX_ZOV_regTracePoint(392, kPoint, kPoint, reinterpret_cast<FN_TRACEP_COMMON_T>(set_result_hook));
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  ASSERT_EQ(0, cm_client_init_mem(1));
  // Activated only after set-up, so that set-up runs undisturbed. The text "-1" is what the hook
  // finds in achParamData. The later tear-down succeeds with no deactivation in between, so the
  // point acts on one release only.
  ASSERT_EQ(0, HALIX_ActivateTracePoint(kPoint, HALIX_TP_TYPE_CALLBACK, "-1", 1));
  EXPECT_EQ(-1, cm_client_fini_mem());
  EXPECT_EQ(1u, log.count("CM_MEM: fini mem failed, ret(-1)."));
  EXPECT_EQ(0, g_cm_umm_init_flag);
  EXPECT_EQ(0, tvax_atomic_read(&g_cm_umm_ref_count));
  EXPECT_EQ(0u, client_pools() + lv_pools() + ls_array_pools());
  // The refused release left one user of the partition, so here the exit answers 0 and drops it.
  // Without this line expect_released would meet that user and fail.
  EXPECT_EQ(0, tv_mm_pool_exit()) << "the user the failed release kept";
  expect_released();
  ASSERT_EQ(0, cm_client_init_mem(1)) << "the next set-up starts from the beginning";
  EXPECT_EQ(0, cm_client_fini_mem());
  expect_released();
  HALIX_ZOV_unregTracePoint(0, kPoint);
}

// The kind of process is read once per process: these cases run in a child of this program started
// through a link named "dpc" or "daz".
int run_as(const std::string &name, const std::string &filter) {
  const std::string dir = NrvMakeTempDir("nrv_cmc_kind_");
  // 126, 127 and 128 stand for no directory, a failed exec and a child that did not exit normally,
  // which keeps them apart from the 0 that callers expect.
  if (dir.empty()) return 126;
  const std::string link = dir + "/" + name;
  std::filesystem::remove(link);
  // The link leads to the resolved path of the running program, so the child runs the same tests
  // and differs only in the name it was started by.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), link);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child alone. Without it the child would take the parent's branch of the test and
    // start a child of its own, without end.
    setenv("CM_CLIENT_MEM_KIND_CHILD", "1", 1);
    const std::string arg = "--gtest_filter=" + filter;
    // The link path is passed as argv[0] too, so the process bears the link's name there as well.
    // The closing null needs the cast because a variable argument list does not convert it to a
    // pointer.
    execl(link.c_str(), link.c_str(), arg.c_str(), "--gtest_brief=1", static_cast<char *>(nullptr));
    // Leaves without exit handlers or stdio flushing, which belong to the parent and would
    // otherwise run a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only after the wait, since the child needs the link until its exec is done.
  std::filesystem::remove_all(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool in_child() { return getenv("CM_CLIENT_MEM_KIND_CHILD") != nullptr; }

TEST(CmClientMemKind, SecondLevelProcess) {
  if (!in_child()) {
    EXPECT_EQ(0, run_as("dpc", "CmClientMemKind.SecondLevelProcess"));
    return;
  }
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  // Without watch the reduced classes lack the 512K class a second-level override record names.
  EXPECT_EQ(-1, cm_client_init_mem(0));
  for (const char *line :
       {"CM_MEM: reset lv mem failed, ret(-1)", "init dpc mem fail", "CM_MEM: reset mem failed (-1)."}) {
    // The three lines come from three levels of the same failure, and each level must report it
    // once.
    EXPECT_EQ(1u, log.count(line)) << line;
  }
  expect_released();

  ASSERT_EQ(0, cm_client_init_mem(1));
  EXPECT_EQ(1u, log.count("CM_MEM: set mem lock to be (true)."));
  // 49 is 34 + 13 + 2: every row of the three tables carries the flag, the empty thirteenth
  // size-class slot included.
  EXPECT_EQ(49u, mlocked(s_cm_client_mem_info, CM_CLIENT_MEM_NUM) + mlocked(s_cm_client_lv_mem_info, 13) +
                     mlocked(g_cmc_ls_array_slab_info, 2));
  // Expected counts after the second-level override. For ls_view the minimum falls from the
  // table's 320 to 10 while the maximum stays 320; for the command runner it falls from 10 to 1
  // with 60 kept.
  struct Counts {
    const CM_UMM_MEM_INFO_S *table;
    u32 num, idx, minnum, maxnum;
  } counts[] = {
      {s_cm_client_mem_info, 34, CM_MPOOL_ls_view, 10, 320},
      {s_cm_client_mem_info, 34, CM_MPOOL_cm_msg_sch_s, 3150, 3150},
      {s_cm_client_mem_info, 34, CM_MPOOL_cm_seq_ctx_s, 0, 2048},
      {s_cm_client_mem_info, 34, CM_MPOOL_cmc_command_runner_s, 1, 60},
      {s_cm_client_mem_info, 34, CM_MPOOL_adapter_hash_data_s, 512, 2048},
      {s_cm_client_lv_mem_info, 13, CM_MPOOL_SIZE_16, 4096, 65536},
      {s_cm_client_lv_mem_info, 13, CM_MPOOL_SIZE_4K, 512, 65536},
      {s_cm_client_lv_mem_info, 13, CM_MPOOL_SIZE_64K, 4, 512},
      {s_cm_client_lv_mem_info, 13, CM_MPOOL_SIZE_512K, 4, 10},
      {s_cm_client_lv_mem_info, 13, CM_MPOOL_SIZE_1M, 25, 50},
      {s_cm_client_lv_mem_info, 13, CM_MPOOL_SIZE_3M, 4, 8},
  };
  for (const Counts &c : counts) {
    const CM_UMM_MEM_INFO_S *row = row_of(c.table, c.num, c.idx);
    // Stops the test here, as the lines below read through the pointer.
    ASSERT_NE(nullptr, row) << c.idx;
    EXPECT_EQ(c.minnum, row->minnum) << row->name;
    EXPECT_EQ(c.maxnum, row->maxnum) << row->name;
  }
  EXPECT_EQ(1, tvax_atomic_read(&CmGetCppMemPool()->inited));
  // Compares addresses: the class pools must use this configuration itself, and not the one the
  // "daz" process gets.
  EXPECT_EQ(g_cppMemConfig, CmGetCppMemPool()->slabsInfo);
  EXPECT_EQ(0, cm_client_fini_mem()) << "the class pools outlive the partition";
  expect_released();
  EXPECT_EQ(1, tvax_atomic_read(&CmGetCppMemPool()->inited)) << "they stay for the life of the process";
}

TEST(CmClientMemKind, DazProcess) {
  if (!in_child()) {
    EXPECT_EQ(0, run_as("daz", "CmClientMemKind.DazProcess"));
    return;
  }
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  ASSERT_EQ(0, cm_client_init_mem(1));
  EXPECT_EQ(1u, log.count("CM_MEM: Lock cpp mem pool ret(0)"));
  EXPECT_EQ(1u, log.count("CM_MEM: set mem lock to be (false)."));
  // Locking the class pools and locking the client's tables are separate choices: this kind of
  // process does the first and leaves every client row unlocked.
  EXPECT_EQ(0u, mlocked(s_cm_client_mem_info, CM_CLIENT_MEM_NUM));
  EXPECT_EQ(320u, row_of(s_cm_client_mem_info, 34, CM_MPOOL_ls_view)->minnum) << "no second-level counts";
  EXPECT_EQ(g_cppMemConfigForDaz, CmGetCppMemPool()->slabsInfo);
  EXPECT_EQ(0, cm_client_fini_mem());
  expect_released();
}

}  // namespace
