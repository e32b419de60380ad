// The command runner with its real thread: commands run one at a time in arrival order, at most 2048
// wait, and a stop disposes of every command that did not run exactly once.
#include "cm_command_runner.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cm_client_test_util.h"

namespace {

using namespace cmc_test;

// Commands of the runner-only cases: numbers, handled in order, disposed of once each.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  std::multiset<int> freed;
  bool gate_open = true;
  bool waiting = false;
};
Log *g_log = nullptr;

s32 handle(void *item, void *) {
  std::unique_lock<std::mutex> g(g_log->mu);
  g_log->waiting = true;
  g_log->cv.notify_all();
  g_log->cv.wait(g, [] { return g_log->gate_open; });
  g_log->waiting = false;
  g_log->ran.push_back(*static_cast<int *>(item));
  g_log->cv.notify_all();
  return 0;
}

void dispose(void *item, void *) {
  std::lock_guard<std::mutex> g(g_log->mu);
  g_log->freed.insert(*static_cast<int *>(item));
}

class CmCommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, cm_client_init_mem(1));
    g_log = &log_;
    runner_ = cmc_command_runner_malloc();
    ASSERT_NE(nullptr, runner_);
    ASSERT_EQ(0, cmc_command_runner_init(runner_, handle, dispose));
    for (int i = 0; i < kItems; ++i) items_[i] = i;
  }
  void TearDown() override {
    cmc_command_runner_free(runner_);
    EXPECT_EQ(0, cm_client_fini_mem());
    g_log = nullptr;
  }
  void wait_ran(size_t n) {
    std::unique_lock<std::mutex> g(log_.mu);
    log_.cv.wait(g, [&] { return log_.ran.size() >= n; });
  }

  Log log_;
  CMC_COMMAND_RUNNER_S *runner_ = nullptr;
  static constexpr int kItems = 2200;
  int items_[kItems];
};

TEST_F(CmCommandRunner, ParksUpTo2048AndAStopDisposesOfEachOnce) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  EXPECT_EQ(-1, cmc_command_runner_run(runner_, &items_[0])) << "before start";
  EXPECT_EQ(1u, log.count("CM: blocking queue is stoped"));
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(0, cmc_command_runner_cache(runner_, &items_[100 + i])) << i;
  EXPECT_EQ(-1, cmc_command_runner_cache(runner_, &items_[0])) << "the 2049th is refused";
  void *first = nullptr;
  ASSERT_EQ(0, cmc_command_runner_take_from_cache(runner_, &first));
  EXPECT_EQ(&items_[100], first) << "oldest first";
  ASSERT_EQ(0, cmc_command_runner_cache(runner_, first));

  ASSERT_EQ(0, cmc_command_runner_start(runner_));
  {
    std::lock_guard<std::mutex> g(log_.mu);
    log_.gate_open = false;
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, cmc_command_runner_run(runner_, &items_[i]));
  cmc_command_runner_set_running(runner_);
  EXPECT_EQ(1, cmc_command_runner_is_running(runner_));
  {
    std::unique_lock<std::mutex> g(log_.mu);
    log_.cv.wait(g, [&] { return log_.waiting; });
  }
  // The first command is in its handler: stop, and once the queue is stopped let it finish.
  std::thread stopper([&] { cmc_command_runner_stop(runner_); });
  while (cm_blocking_queue_stoped(&runner_->runQueue) != 1) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> g(log_.mu);
    log_.gate_open = true;
    log_.cv.notify_all();
  }
  stopper.join();
  EXPECT_EQ(std::vector<int>{0}, log_.ran);
  EXPECT_EQ(2048u + 2u, log_.freed.size());
  for (int v : {1, 2, 100, 2147}) EXPECT_EQ(1u, log_.freed.count(v)) << v;
  std::set<int> distinct(log_.freed.begin(), log_.freed.end());
  EXPECT_EQ(log_.freed.size(), distinct.size()) << "each exactly once";
  EXPECT_EQ(0, cmc_command_runner_is_running(runner_));
  log.clear();
  EXPECT_EQ(-1, cmc_command_runner_run(runner_, &items_[5])) << "after stop";
  EXPECT_EQ(1u, log.count("CM: blocking queue is stoped"));
  EXPECT_EQ(-1, cmc_command_runner_take_from_cache(runner_, &first)) << "nothing parked";
}

TEST(CmCommandRunnerNull, ANullRunnerIsRefused) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  void *item = nullptr;
  EXPECT_EQ(-1, cmc_command_runner_init(nullptr, handle, dispose));
  EXPECT_EQ(-1, cmc_command_runner_start(nullptr));
  EXPECT_EQ(-1, cmc_command_runner_run(nullptr, &item));
  EXPECT_EQ(-1, cmc_command_runner_cache(nullptr, &item));
  EXPECT_EQ(-1, cmc_command_runner_take_from_cache(nullptr, &item));
  EXPECT_EQ(0, cmc_command_runner_is_running(nullptr));
  cmc_command_runner_stop(nullptr);
  cmc_command_runner_set_running(nullptr);
  cmc_command_runner_free(nullptr);
  EXPECT_EQ(7u, log.count("CMC: input runner is NULL, invalid param"));
}

// A client's role commands through its runner, as the role-change and result handlers drive it.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int32, u32>> commands;  // type, client id
  std::vector<std::string> threads;
  bool lock_free = true;
  bool gate_open = true;
} g_seen;

int32 role_handler(CM_LS_COMMAND_S *cmd) {
  char name[16] = {0};
  prctl(PR_GET_NAME, name);
  std::unique_lock<std::mutex> g(g_seen.mu);
  g_seen.cv.wait(g, [] { return g_seen.gate_open; });
  // The holder as the owner check reads it: other threads take and leave the lock meanwhile.
  g_seen.lock_free =
      g_seen.lock_free && !pthread_equal(cm_test::big_lock_holder(), pthread_self());
  g_seen.commands.emplace_back(cmd->type, reinterpret_cast<const u32 *>(cmd->content)[2]);
  g_seen.threads.push_back(name);
  g_seen.cv.notify_all();
  return cmd->type == CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER ? 0 : 3;
}

class CmClientCommands : public ClientTree {
 protected:
  // A role command of the client, handed over or parked as the role-change handler does (big lock held).
  void arrive(const std::shared_ptr<cm_client> &client, int32 type, u64 version) {
    BigLock lock;
    CMC_COMMAND_CTX_S *ctx = cmc_command_ctx_malloc();
    ASSERT_NE(nullptr, ctx);
    auto ls = client->get_local_service();
    ctx->type = type;
    ctx->handleFn = client->get_handle_command_fn();
    snprintf(ctx->cm_path, sizeof(ctx->cm_path), "%s", ls->get_local_service_group_path().c_str());
    ctx->lsId = ls->get_lsid();
    ctx->version = version;
    snprintf(ctx->dsName, sizeof(ctx->dsName), "%s", client->get_ds_name().c_str());
    ctx->clientId = client->get_client_id();
    CMC_COMMAND_RUNNER_S *runner = client->get_runner();
    if (cmc_command_runner_is_running(runner) == 1) {
      if (cmc_command_runner_cache(runner, ctx) != 0) cmc_command_ctx_free(ctx, nullptr);
      return;
    }
    if (cmc_command_runner_run(runner, ctx) != 0) {
      cmc_command_ctx_free(ctx, nullptr);
      return;
    }
    cmc_command_runner_set_running(runner);
  }
  size_t ran() {
    std::lock_guard<std::mutex> g(g_seen.mu);
    return g_seen.commands.size();
  }
  // A client with the role handler on LS 1 of the default group of a cluster of its own.
  std::shared_ptr<cm_client> role_client(const char *tag, const char *ds) {
    const u32 base = next_server_base();
    auto cms = cluster(tag + std::to_string(base), hosts(base, 1));
    if (cms == nullptr) return nullptr;
    return open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, ds, CM_CLIENT_TYPE_PRACTICAL, role_handler));
  }
  // Command contexts handed out of their pool.
  static int64_t contexts_live() { return cm_memStatRead(&s_cm_client_mem_info[31]).burst; }
};

TEST_F(CmClientCommands, OneAtATimeInArrivalOrderOnTheRunnerThread) {
  cm_test::FreshClock clock;
  {
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.commands.clear();
    g_seen.threads.clear();
    g_seen.gate_open = false;
  }
  const u32 base = next_server_base();
  const std::string name = "cC" + std::to_string(base);
  auto cms = cluster(name, hosts(base, 1));
  ASSERT_NE(nullptr, cms);
  auto client = open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "dsR", CM_CLIENT_TYPE_PRACTICAL, role_handler));
  ASSERT_NE(nullptr, client);
  arrive(client, CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 11);
  arrive(client, CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE, 12);
  arrive(client, CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, 13);
  {
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.gate_open = true;
    g_seen.cv.notify_all();
  }
  for (size_t done = 1; done <= 3; ++done) {
    std::vector<FakeMsgLayer::Posted> posted = msg_.wait_posted(done);
    EXPECT_EQ(done, ran()) << "the next command waits for the result to be handled";
    ASSERT_EQ(CM_MSG_TYPE_HANDLE_COMMAND_RESULT, posted.back().type);
    ASSERT_EQ(sizeof(CMC_COMMAND_RESULT_S), posted.back().payload.size());
    const auto *result = reinterpret_cast<const CMC_COMMAND_RESULT_S *>(posted.back().payload.data());
    EXPECT_EQ(done == 2 ? 3 : 0, result->retval);
    EXPECT_STREQ("dsR", result->dsName);
    EXPECT_EQ(name + "/" CM_DEFAULT_GROUP_NAME, std::string(result->cm_path));
    BigLock lock;
    EXPECT_EQ(10u + done, client->get_master_version()) << "recorded before the command ran";
    client->run_cache_command();  // the result handled
  }
  EXPECT_EQ(0, cmc_command_runner_is_running(client->get_runner()));
  std::lock_guard<std::mutex> g(g_seen.mu);
  ASSERT_EQ(3u, g_seen.commands.size());
  EXPECT_EQ(CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER, g_seen.commands[0].first);
  EXPECT_EQ(CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE, g_seen.commands[1].first);
  EXPECT_EQ(client->get_client_id(), g_seen.commands[2].second);
  // "CM_BLOCKING_QUEUE" as the kernel keeps it, in 15 characters.
  for (const std::string &t : g_seen.threads) EXPECT_EQ(std::string("CM_BLOCKING_QUEUE").substr(0, 15), t);
  EXPECT_TRUE(g_seen.lock_free) << "handlers run without the big lock";
}

TEST_F(CmClientCommands, ParkedCommandsARefusingRunnerCannotTakeAreDisposedOf) {
  cm_test::FreshClock clock;
  auto client = role_client("cP", "dsP");
  ASSERT_NE(nullptr, client);
  const int64_t before = contexts_live();
  client->stop_runner();
  BigLock lock;
  for (int i = 0; i < 2; ++i) {
    CMC_COMMAND_CTX_S *ctx = cmc_command_ctx_malloc();
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(0, cmc_command_runner_cache(client->get_runner(), ctx));
  }
  cmc_command_runner_set_running(client->get_runner());
  client->run_cache_command();
  EXPECT_EQ(0, cmc_command_runner_is_running(client->get_runner()));
  void *left = nullptr;
  EXPECT_EQ(-1, cmc_command_runner_take_from_cache(client->get_runner(), &left)) << "each was tried";
  EXPECT_EQ(before, contexts_live()) << "and disposed of";
}

TEST_F(CmClientCommands, ACommandWhoseClientIsGoneIsDropped) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  auto client = role_client("cD", "dsG");
  ASSERT_NE(nullptr, client);
  const int64_t before = contexts_live();
  CMC_COMMAND_CTX_S *ctx = cmc_command_ctx_malloc();
  ASSERT_NE(nullptr, ctx);
  snprintf(ctx->cm_path, sizeof(ctx->cm_path), "no/such");
  EXPECT_EQ(-1, cmc_command_runner_func(ctx, nullptr));
  EXPECT_EQ(1u, log.count("find local_service_group failed cm_path=no/such"));
  ctx = cmc_command_ctx_malloc();
  ASSERT_NE(nullptr, ctx);
  const torvo::string path = client->get_local_service()->get_local_service_group_path();
  snprintf(ctx->cm_path, sizeof(ctx->cm_path), "%s", path.c_str());
  ctx->lsId = 1;
  snprintf(ctx->dsName, sizeof(ctx->dsName), "other");
  EXPECT_EQ(-1, cmc_command_runner_func(ctx, nullptr));
  EXPECT_EQ(1u, log.count("find cm_client failed"));
  EXPECT_EQ(before, contexts_live()) << "dropped commands go back";
  EXPECT_EQ(0u, msg_.posted_count()) << "and post no result";
}

}  // namespace
