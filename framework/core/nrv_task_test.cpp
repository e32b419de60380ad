// Module tasks on real threads: park, run, cancel, names in /proc, the running count, scheduling
// classes, the container-mode retry, CPU binding and the latch; the registrations that taint the table
// run in children.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_task.h"
#include "om/nrv_frm_test_log.h"
#include "tvax_await.h"
#include "realtime_right.h"

using namespace nrv_frm;

namespace {

using tvax_test::await;

// Takes real threads through registering, starting, parking, running or cancelling and ending, and
// compares what the routines recorded in a Seen with what the log and /proc show. The task table
// is process-wide and nrv_task_init clears it only once, so tasks registered by one test stay for
// the next; tests in this process therefore use their own module ids. Registrations that leave the
// table unusable run in death-test children, which report through their exit code. Each test that
// registers tasks calls registry_ready first.
void registry_ready() {
  nrv_task_init();
  nrv_module_init();
  for (nrv_u8 mid = 0; mid <= NRV_MODULE_MAX_MID; ++mid) g_nrv_module_single[mid].mid = mid;  // as the start-up
}

// Searches the module's slots, so a hit also proves that the task was attached. Null when the
// module has no task of that name.
nrv_task_t *task_of(nrv_u8 mid, const char *name) {
  const nrv_module_t &m = g_nrv_module_single[mid];
  for (nrv_task_t *t : m.task) {
    if (t != nullptr && std::string(t->name) == name) return t;
  }
  return nullptr;
}

// task_in_wait is set only after a first wait has ended, so this turns true up to about 10 ms
// after the thread parks. By then the thread has also named itself.
bool parked(const nrv_task_t *t) {
  return __atomic_load_n(&t->task_in_wait, __ATOMIC_ACQUIRE) == 1 && __atomic_load_n(&t->pid, __ATOMIC_ACQUIRE) != 0;
}

// The counters are atomic because tests may read them while threads run. name and arg are plain
// and may be read only after nrv_task_wait_exit, whose mutex orders them after the routine's
// writes. The object must outlive the task that holds its address.
struct Seen {
  std::atomic<int> runs{0};
  std::atomic<int> policy{-1};
  std::atomic<int> priority{-1};
  char name[NRV_TASK_NAME_BUF_LEN] = {0};
  void *arg = nullptr;
};

// Asks for the scheduling from inside the thread, so it records what is in effect and not what was
// requested. runs is raised last, after the other fields are filled.
int record_run(void *arg) {
  auto *seen = static_cast<Seen *>(arg);
  int policy = -1;
  struct sched_param p = {};
  pthread_getschedparam(pthread_self(), &policy, &p);
  seen->policy = policy;
  seen->priority = p.sched_priority;
  nrv_get_thread_name(seen->name);
  seen->arg = arg;
  ++seen->runs;
  return 0;
}

// Any non-zero result counts as a failure; 5 shows that the test does not depend on -1.
int fail_run(void *arg) {
  ++static_cast<Seen *>(arg)->runs;
  return 5;
}

// Reads the name the kernel holds for the thread, which is empty if the thread is already gone.
std::string comm_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(Task, RegistrationChecksNamesAndAcceptsOneNameInTwoModules) {
  registry_ready();
  nrv_frm_test::FrmLog log;
  log.fresh();
  Seen seen;
  const std::string name31(31, 'n');
  EXPECT_EQ(0, nrv_module_register_task_info(70, name31.c_str(), -1, ~0ull, record_run, &seen));
  EXPECT_EQ(-1, nrv_module_register_task_info(70, std::string(32, 'n').c_str(), -1, ~0ull, record_run, &seen));
  EXPECT_EQ(1u, log.count("illegal task name (mid=70)."));
  EXPECT_EQ(1u, log.count("nrv_task_register_info failed."));
  log.fresh();
  EXPECT_EQ(-1, nrv_module_register_task_info(70, "", -1, ~0ull, record_run, &seen));
  // The two lines are the 32-character name's and this empty name's: log.fresh() does not drop
  // earlier lines from the count.
  EXPECT_EQ(2u, log.count("illegal task name (mid=70)."));
  // 201 is the first id out of range and is refused by the module function with its own message.
  EXPECT_EQ(-1, nrv_module_register_task_info(201, "x", -1, ~0ull, record_run, &seen));
  EXPECT_EQ(1u, log.count("illegal param (mid=201)."));
  // Refused before a record is touched, like the failures above, so the next registration still
  // works.
  EXPECT_EQ(-1, nrv_task_register_info(71, "x", -1, ~0ull, nullptr, &seen));
  // The same name is accepted because names are compared only within one module.
  EXPECT_EQ(0, nrv_module_register_task_info(71, name31.c_str(), 1, 0x3, record_run, &seen));
  nrv_task_t *t = task_of(71, name31.c_str());
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(&g_nrv_module_single[71], t->module);
  EXPECT_EQ(1, t->priority);
  EXPECT_EQ(0x3u, t->run_cpu_mask);
  EXPECT_EQ(NRV_TASK_SUSPENDING, t->task_state);
  EXPECT_EQ(1, g_nrv_module_single[70].task_num);
  EXPECT_EQ(1, g_nrv_module_single[71].task_num);
  // A task that was never started has no end to wait for, so the call returns -1 instead of
  // blocking.
  EXPECT_EQ(-1, nrv_task_wait_exit(t)) << "never started";
}

TEST(Task, ParkedTasksShowTheirNamesAndRunOrEndOnCancel) {
  registry_ready();
  nrv_frm_test::FrmLog log;
  log.fresh();
  Seen ran, cancelled, failed;
  ASSERT_EQ(0, nrv_module_register_task_info(80, "frm-park-and-run-long", -1, ~0ull, record_run, &ran));
  ASSERT_EQ(0, nrv_module_register_task_info(80, "frm-cancel", -1, ~0ull, record_run, &cancelled));
  ASSERT_EQ(0, nrv_module_register_task_info(81, "frm-fail", -1, ~0ull, fail_run, &failed));
  nrv_task_t *tasks[] = {task_of(80, "frm-park-and-run-long"), task_of(80, "frm-cancel"), task_of(81, "frm-fail")};
  for (nrv_task_t *t : tasks) {
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, nrv_task_create(t));
  }
  // The names can be read from /proc only after the threads have set them, which parked()
  // guarantees.
  for (nrv_task_t *t : tasks) ASSERT_TRUE(await([t] { return parked(t); })) << t->name;
  EXPECT_EQ("frm-park-and-ru", comm_of(tasks[0]->pid)) << "the kernel keeps 15 characters";
  EXPECT_EQ("frm-cancel", comm_of(tasks[1]->pid));
  EXPECT_EQ(0, ran.runs + cancelled.runs + failed.runs) << "parked tasks run nothing";
  EXPECT_EQ(1u, log.count("create task[frm-park-and-run-long] get pthread_t("));

  // All three are parked, so all three count as running at the deadline.
  EXPECT_EQ(3, nrv_task_wait_all_exit(1));
  EXPECT_EQ(-1, nrv_task_wait_all_exit(0));

  ASSERT_EQ(0, nrv_task_run(tasks[0]));
  ASSERT_EQ(0, nrv_task_cancel(tasks[1]));
  ASSERT_EQ(0, nrv_task_run(tasks[2]));
  // The error lines are written before a thread signals its end, so the log counts below are final
  // once these waits return.
  for (nrv_task_t *t : tasks) EXPECT_EQ(0, nrv_task_wait_exit(t)) << t->name;
  EXPECT_EQ(1, ran.runs);
  EXPECT_EQ(&ran, ran.arg);
  EXPECT_STREQ("frm-park-and-ru", ran.name) << "the thread's own name is cut like the kernel's";
  EXPECT_EQ(0, cancelled.runs);
  EXPECT_EQ(1, failed.runs);
  EXPECT_EQ(1u, log.count("nrv_task_suspend failed (task: frm-cancel)."));
  EXPECT_EQ(1u, log.count("routine_func return error (task: frm-fail)."));
  // A thread leaves the running count before it signals its end, so after the waits above the
  // count is already 0.
  EXPECT_EQ(0, nrv_task_wait_all_exit(1));
}

TEST(Task, SchedulingClassesGiveRoundRobinPriorities) {
  if (geteuid() != 0) GTEST_SKIP() << "real-time scheduling needs root";
  registry_ready();
  nrv_frm_test::FrmLog log;
  // Linux gives SCHED_RR the range 1 to 99: class 0 becomes (1 + 99) / 2 - 1 = 49, class 1 becomes
  // (1 + 99) / 4 = 25, and any other class gets the minimum, 1.
  struct Case {
    const char *name;
    nrv_int priority;
    int policy, sched_priority;
  } cases[] = {{"frm-prio-none", -1, SCHED_OTHER, 0},
               {"frm-prio-0", 0, SCHED_RR, 49},
               {"frm-prio-1", 1, SCHED_RR, 25},
               {"frm-prio-7", 7, SCHED_RR, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    ASSERT_EQ(0, nrv_module_register_task_info(90, c.name, c.priority, ~0ull, record_run, &seen));
    nrv_task_t *t = task_of(90, c.name);
    ASSERT_NE(nullptr, t);
    log.fresh();
    // A refusal is tolerated only with the log line of a refused thread start; a failure while
    // preparing the attributes still fails the test.
    if (nrv_task_create(t) != 0) {
      ASSERT_EQ(1u, log.count("Fail to pthread_create: task(")) << "only a refused real-time start may fail";
      GTEST_SKIP() << "this environment refuses real-time threads";
    }
    // There is no need to wait until the task parks: if it is already active when the thread first
    // tests its state, it goes straight on to the routine.
    ASSERT_EQ(0, nrv_task_run(t));
    ASSERT_EQ(0, nrv_task_wait_exit(t));
    EXPECT_EQ(c.policy, seen.policy);
    EXPECT_EQ(c.sched_priority, seen.priority);
  }
}

nrv_int container_mode() { return 1; }

// Exit codes: 0 the retry held, 2 the right could not be dropped here, 1 a failure.
void container_retry_child() {
  if (!NrvDropRealtimeRight()) _exit(2);
  registry_ready();
  nrv_frm_test::FrmLog log;
  Seen in_container, outside;
  // Both tasks ask for priority class 0, because only explicit real-time scheduling is refused
  // once the right is dropped.
  bool ok = nrv_module_register_task_info(91, "frm-docker", 0, ~0ull, record_run, &in_container) == 0 &&
            nrv_module_register_task_info(91, "frm-host", 0, ~0ull, record_run, &outside) == 0;
  nrv_frm_set_docker_mode_hook(container_mode);
  nrv_task_t *docker = task_of(91, "frm-docker");
  // SCHED_OTHER shows that the second attempt dropped the attributes. The chain stops at its first
  // failing step, so a task that did not start is not waited for.
  ok = ok && nrv_task_create(docker) == 0 && await([docker] { return parked(docker); }) && nrv_task_run(docker) == 0 &&
       nrv_task_wait_exit(docker) == 0 && in_container.runs == 1 && in_container.policy == SCHED_OTHER;
  // Takes the container answer away, so the same refusal must now be final for the second task.
  nrv_frm_set_docker_mode_hook(nullptr);
  log.fresh();
  ok = ok && nrv_task_create(task_of(91, "frm-host")) == -1 && outside.runs == 0 &&
       log.count("Fail to pthread_create: task(frm-host), error(") == 1;
  if (!ok) {
    for (const std::string &t : log.texts()) fprintf(stderr, "line: %s\n", t.c_str());
  }
  // Ends the child at once, without exit handlers or static destructors.
  _exit(ok ? 0 : 1);
}

TEST(TaskDeath, ARefusedStartRetriesWithoutAttributesOnlyInContainerMode) {
  // This style runs the test program anew for the child, so it starts with an empty table and
  // without threads of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int status = -1;
  EXPECT_EXIT(container_retry_child(),
              [&status](int s) {
                status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                return status == 0 || status == 2;
              },
              "");
  if (status == 2) GTEST_SKIP() << "the real-time right cannot be dropped here";
}

// The registrations that leave a half-written record: after them every registration fails.
void duplicate_taints_child() {
  registry_ready();
  nrv_frm_test::FrmLog log;
  Seen seen;
  // The name is taken in module 50, accepted in module 51 and refused on its return to module 50,
  // after its record was filled.
  bool ok = nrv_module_register_task_info(50, "dup", -1, ~0ull, record_run, &seen) == 0 &&
            nrv_module_register_task_info(51, "dup", -1, ~0ull, record_run, &seen) == 0 &&
            nrv_module_register_task_info(50, "dup", -1, ~0ull, record_run, &seen) == -1 &&
            log.count("dup name or routine (mid=50).") == 1;
  log.fresh();
  // A new name in an unused module fails too, because it meets the record left by the duplicate.
  ok = ok && nrv_module_register_task_info(52, "other", -1, ~0ull, record_run, &seen) == -1 &&
       log.count("tainted pointer.") == 1;
  _exit(ok ? 0 : 1);
}

void module_overflow_child() {
  registry_ready();
  nrv_frm_test::FrmLog log;
  Seen seen;
  bool ok = true;
  // Fills the module's 32 slots. The 33rd task still finds room in the table, so its record is
  // filled before attaching refuses it.
  for (int i = 0; i < 32; ++i) {
    ok = ok && nrv_module_register_task_info(60, ("t" + std::to_string(i)).c_str(), -1, ~0ull, record_run, &seen) == 0;
  }
  ok = ok && nrv_module_register_task_info(60, "t32", -1, ~0ull, record_run, &seen) == -1 &&
       log.count("task num overflow (mid=60).") == 1;
  log.fresh();
  ok = ok && nrv_module_register_task_info(61, "x", -1, ~0ull, record_run, &seen) == -1 &&
       log.count("tainted pointer.") == 1;
  _exit(ok ? 0 : 1);
}

void table_overflow_child() {
  registry_ready();
  nrv_frm_test::FrmLog log;
  Seen seen;
  bool ok = true;
  // 201 modules with 32 tasks each give 6432 records, exactly the table's size. One more is
  // refused before a record is touched, so the log shows an overflow and no tainted record.
  for (int mid = 0; mid <= 200 && ok; ++mid) {
    for (int i = 0; i < 32 && ok; ++i) {
      ok = nrv_module_register_task_info(static_cast<nrv_u8>(mid), ("t" + std::to_string(i)).c_str(), -1, ~0ull,
                                         record_run, &seen) == 0;
    }
  }
  ok = ok && g_nrv_task_nums_single == NRV_TASK_NUM_MAX &&
       nrv_module_register_task_info(7, "one-more", -1, ~0ull, record_run, &seen) == -1 &&
       log.count("task num overflow (mid=7).") == 1 && log.count("tainted pointer.") == 0;
  _exit(ok ? 0 : 1);
}

TEST(TaskDeath, ADuplicateNameOrAFullModuleTaintsTheTableAndAFullTableRefuses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(duplicate_taints_child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(module_overflow_child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(table_overflow_child(), ::testing::ExitedWithCode(0), "");
}

TEST(Task, TheBootThreadBindsToTheProcessMaskOnlyWhenOneIsSet) {
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
  if (!CPU_ISSET(0, &allowed) || !CPU_ISSET(1, &allowed)) GTEST_SKIP() << "CPUs 0 and 1 are not both ours";
  nrv_frm_test::FrmLog log;
  log.fresh();
  cpu_set_t after_all_ones, after_mask;
  // Affinity belongs to a thread, so binding a short-lived one leaves the test's own thread as it
  // was.
  std::thread([&] {
    nrv_task_bind_cpu(nullptr);  // all ones: nothing
    sched_getaffinity(0, sizeof(after_all_ones), &after_all_ones);
    g_bind_cpus_single = 0x3;
    nrv_task_bind_cpu(nullptr);
    sched_getaffinity(0, sizeof(after_mask), &after_mask);
    // The mask is global; restoring it keeps later calls from binding.
    g_bind_cpus_single = NRV_TASK_CPU_MASK_ALL;
  }).join();
  EXPECT_TRUE(CPU_EQUAL(&allowed, &after_all_ones));
  // 0x3 has bits 0 and 1 set, hence exactly CPUs 0 and 1.
  EXPECT_EQ(2, CPU_COUNT(&after_mask));
  EXPECT_TRUE(CPU_ISSET(0, &after_mask) && CPU_ISSET(1, &after_mask));
  EXPECT_EQ(1u, log.count("'s CPU affinity to 0x3"));
  // The single line is the binding's, so the call with all ones logged nothing.
  EXPECT_EQ(1u, log.texts().size());
}

TEST(Task, TheLatchWakesItsWaitersAtZeroOrBelow) {
  ASSERT_EQ(0, nrv_init_count_down_latch());
  EXPECT_EQ(1, nrv_increase_count_down_latch());
  EXPECT_EQ(2, nrv_increase_count_down_latch());
  std::atomic<int> woken{0};
  // The result does not depend on timing: a waiter that arrives after the count reached 0 returns
  // at once.
  std::thread a([&] {
    nrv_count_down_latch_wait();
    ++woken;
  });
  std::thread b([&] {
    nrv_count_down_latch_wait();
    ++woken;
  });
  EXPECT_EQ(1, nrv_decrease_count_down_latch());
  EXPECT_EQ(0, nrv_decrease_count_down_latch());
  a.join();
  b.join();
  EXPECT_EQ(2, woken);
  // The count is not held at 0 but goes on to -1.
  EXPECT_EQ(-1, nrv_decrease_count_down_latch());
  nrv_count_down_latch_wait();  // below zero: returns at once
  // A new set-up puts the count back to 0: the next increase gives 1, where continuing from -1
  // would give 0.
  ASSERT_EQ(0, nrv_init_count_down_latch());
  EXPECT_EQ(1, nrv_increase_count_down_latch());
  EXPECT_EQ(0, nrv_decrease_count_down_latch());
}

}  // namespace
