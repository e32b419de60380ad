// CM_getSeq against a std::mutex-guarded u64 counter, one number per call, on 1 and 8 threads. The
// generator is the default one of a client whose LS has a master; its segments (20,000 first, then
// spares of 10,000 asked for at half use) come from the fake master's grants on an answering thread,
// so they arrive before the active segment runs out. Goal: at most 2x the counter's time per number.
//   bench_cm_seq [numbers per thread]   (default 2,000,000)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/cm_client_adapter_send.h"
#include "client/cm_client_fsm.h"
#include "client/cm_client_hooks.h"
#include "client/cm_client_manager.h"
#include "client/cm_client_mem.h"
#include "client/cm_local_service.h"
#include "client/cm_seq.h"
#include "client/cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/fsm/cm_fsm.h"
#include "fake_cms/fake_cm_seq.h"

using namespace torvo::cm::client;

namespace {

// The message layer of one endpoint that sends nothing: the bench's client never leaves the process.
// Registration, source address and insertion are kept in the endpoint; posts and sends are refused (the
// segment requests go through the request adapter's send, which the bench answers itself).
struct Eid {
  u32 ls_id = 0;
  std::string src;
  bool inserted = false;
};
Eid g_eid;
void *find_eid(u32, u32, u32, u32) { return nullptr; }
u32 add_ref(void *) { return 2; }
void *msg_obj(void *e) { return e; }
u64 eid_key(void *e) { return static_cast<Eid *>(e)->ls_id; }
s32 regedit(u32 ls_id, u32, u32, u32, void **obj) {
  g_eid.ls_id = ls_id;
  *obj = &g_eid;
  return 0;
}
s32 set_src(void *e, const char *src) {
  if (e == nullptr || src == nullptr) return -1;
  static_cast<Eid *>(e)->src = src;
  return 0;
}
s32 insert_eid(void *e) {
  if (e == nullptr) return -1;
  static_cast<Eid *>(e)->inserted = true;
  return 0;
}
s32 post(u32, const void *, u32) { return -1; }
s32 send_msg(cm_msg_send_param_s *, u32, const void *) { return -1; }

// The master: segment requests wait here until the answering thread grants them.
struct Request {
  msg_adapter_send_req_s req;
  std::string body;
};
std::mutex g_mu;
std::condition_variable g_cv;
std::deque<Request> g_queue;
bool g_stop = false;
nrv_test::FakeSeqGrants g_grants(1000);

s32 capture(msg_adapter_send_req_s *req, const void *) {
  std::lock_guard<std::mutex> l(g_mu);
  g_queue.push_back({*req, std::string(req->pMsg_buf, req->buf_len)});
  g_cv.notify_one();
  return 0;
}

void answer_loop() {
  for (;;) {
    Request r;
    {
      std::unique_lock<std::mutex> l(g_mu);
      g_cv.wait(l, [] { return g_stop || !g_queue.empty(); });
      if (g_queue.empty()) return;
      r = g_queue.front();
      g_queue.pop_front();
    }
    const std::string payload = g_grants.Answer(r.req.ma_cmd_type, r.body);
    CM_BIG_LOCK();
    r.req.pCb(0, r.req.pCtx, payload.data(), static_cast<u32>(payload.size()));
    CM_BIG_UNLOCK();
  }
}

std::atomic<int> g_opened{0};
std::atomic<u32> g_handle{0};
void on_open(void *, int32 result, CM_SEQ_HANDLE handle) {
  g_handle = handle;
  g_opened = result == 0 ? 1 : -1;
}

struct Run {
  double ns_per_number;
  uint64_t misses;  // calls answered 1: no number until the spare came
};

template <typename Draw>
Run run(int threads, uint64_t each, Draw draw) {
  std::atomic<uint64_t> misses{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      uint64_t miss = 0;
      for (uint64_t i = 0; i < each;) {
        if (draw()) {
          ++i;
        } else {
          ++miss;  // the spare has not come: give the answering thread the core
          std::this_thread::yield();
        }
      }
      misses += miss;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto &t : ts) t.join();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return {ns / static_cast<double>(each * static_cast<uint64_t>(threads)), misses.load()};
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t each = argc > 1 ? strtoull(argv[1], nullptr, 10) : 2000000;
  if (cm_client_init_mem(1) != 0 || cm_fsm_init(CM_FSM_MODULE_TYPE_CM_CLIENT) != 0 || cm_initClientHbFsm() != 0 ||
      cm_initClientRoleFsm() != 0 || cm_seq_module_init() != 0) {
    fprintf(stderr, "client set-up failed\n");
    return 1;
  }
  const CMC_MSG_CALLS_S calls = {find_eid, add_ref, msg_obj, eid_key, regedit, set_src, insert_eid, post, send_msg};
  cmc_set_msg_calls(&calls);
  cmc_set_adapter_send(capture);
  std::thread answerer(answer_loop);

  CM_REG_COMMON_LS_S reg{};
  reg.lsId = 5;
  reg.clientType = CM_CLIENT_TYPE_VIRTUAL;
  snprintf(reg.virtualDsName, sizeof(reg.virtualDsName), "%s", CM_MAIN_VIRTUAL_DS_NAME);
  std::shared_ptr<cm_client> client;
  CM_BIG_LOCK();
  auto cms = cm_server_info_manager::get_instance()->create_cm_server_info("1:10.0.0.1:91,2:10.0.0.2:92", "bench");
  std::shared_ptr<local_service> ls =
      cms == nullptr ? nullptr
                     : cms->create_local_service(torvo::string(CM_DEFAULT_GROUP_NAME), 5, "127.0.0.1", reg.clientType);
  if (ls != nullptr) client = cm_client_manager::get_instance()->create_client(&reg, ls);
  const bool made = client != nullptr && ls->add_new_client(client) == 0 && ls->update_master_address(1) == 0;
  if (made) ls->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  CM_BIG_UNLOCK();
  if (!made || CM_openSeqGenerator(client->get_client_id(), CM_SEQ_DEFAULT_GENERATOR, on_open, nullptr) != 0) {
    fprintf(stderr, "no client or generator\n");
    return 1;
  }
  while (g_opened.load() == 0) std::this_thread::yield();
  if (g_opened.load() != 1) {
    fprintf(stderr, "the generator did not open\n");
    return 1;
  }
  const CM_SEQ_HANDLE h = g_handle.load();

  std::mutex mu;
  uint64_t counter = 0;
  printf("| threads | CM_getSeq ns/number | calls without a number | mutex counter ns/number | ratio |\n");
  printf("|---|---|---|---|---|\n");
  for (int threads : {1, 8}) {
    const Run seq = run(threads, each, [h] {
      u64 n = 0;
      return CM_getSeq(h, 1, &n) == 0;
    });
    const Run plain = run(threads, each, [&] {
      std::lock_guard<std::mutex> l(mu);
      ++counter;
      return true;
    });
    printf("| %d | %.1f | %llu | %.1f | %.2f |\n", threads, seq.ns_per_number,
           static_cast<unsigned long long>(seq.misses), plain.ns_per_number, seq.ns_per_number / plain.ns_per_number);
  }
  (void)CM_closeSeqGenerator(h);
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_stop = true;
  }
  g_cv.notify_one();
  answerer.join();
  fflush(stdout);
  _exit(0);  // the client's threads and pools stay as a storage process leaves them
}
