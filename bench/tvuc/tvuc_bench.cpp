// bench_tvuc [requests] (default 200,000): 1 KiB requests answered with 1 KiB over loop-back with 8
// in flight, first through the message library (two managers in this process, TCP between them), then
// through a gRPC unary service (insecure channel on 127.0.0.1) with 8 threads calling. Prints requests
// per second, p50 and p99 latency for each and the rate ratio; exits 2 when a request was lost
// (no answer, a failed result or wrong bytes).
#include <grpcpp/grpcpp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "echo.grpc.pb.h"
#include "tvuc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 1024;
constexpr int kInFlight = 8;

struct Result {
  double rate = 0;
  double p50_us = 0;
  double p99_us = 0;
  long lost = 0;
};

Result Summarise(std::vector<double> &lat_us, Clock::duration took, long lost) {
  Result r;
  std::sort(lat_us.begin(), lat_us.end());
  double s = std::chrono::duration<double>(took).count();
  r.rate = static_cast<double>(lat_us.size()) / s;
  if (!lat_us.empty()) {
    r.p50_us = lat_us[lat_us.size() / 2];
    r.p99_us = lat_us[lat_us.size() * 99 / 100];
  }
  r.lost = lost;
  return r;
}

// ---- message library ----

struct TvucBench {
  TvucMgr *server_mgr = nullptr;
  TvucMgr *client_mgr = nullptr;
  TvucEidObj *server = nullptr;
  TvucEidObj *client = nullptr;
  uint64_t server_eid = 0;
  uint64_t client_eid = 0;
  long total = 0;
  std::atomic<long> issued{0};
  std::mutex mu;
  std::condition_variable cv;
  long done = 0;
  long lost = 0;
  std::vector<double> lat_us;
  std::string payload = std::string(kBytes, 'q');
};
TvucBench *g_bench = nullptr;

void FreeSent(int32_t, TvucMsg *msg, void *) { tvuc_msg_free(msg); }

int32_t ServerOnRequest(TvucMsg *msg, uint32_t *) {
  TvucBench &b = *g_bench;
  tagTvucMsgAllocParam p{b.server, nullptr, kBytes, TVUC_DATA_CTRL, TVUC_MSG_RESPONSE};
  TvucMsg *rsp = tvuc_msg_alloc(&p);
  if (rsp == nullptr) return 1;
  memcpy(tvuc_data_addr_get(rsp), tvuc_data_addr_get(msg), std::min<size_t>(kBytes, tvuc_msglen_get(msg)));
  tvuc_msgparam_set(rsp, b.server_eid, tvuc_src_eid_get(msg), tvuc_opcode_get(msg));
  if (tvuc_response_send(rsp, tvuc_requestid_get(msg), FreeSent, nullptr) != 0) tvuc_msg_free(rsp);
  return 0;
}

void Issue();

int32_t ClientOnAnswer(int32_t result, TvucMsg *msg, void *ctx, uint32_t *) {
  TvucBench &b = *g_bench;
  auto *start = static_cast<Clock::time_point *>(ctx);
  double us = std::chrono::duration<double, std::micro>(Clock::now() - *start).count();
  delete start;
  bool ok = result == 0 && msg != nullptr && tvuc_msglen_get(msg) == kBytes &&
            memcmp(tvuc_data_addr_get(msg), b.payload.data(), kBytes) == 0;
  {
    std::lock_guard<std::mutex> lock(b.mu);
    if (ok) {
      b.lat_us.push_back(us);
    } else {
      ++b.lost;
    }
    ++b.done;
  }
  b.cv.notify_all();
  Issue();
  return 0;
}

void Issue() {
  TvucBench &b = *g_bench;
  if (b.issued.fetch_add(1) >= b.total) return;
  tagTvucMsgAllocParam p{b.client, nullptr, kBytes, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
  TvucMsg *msg = tvuc_msg_alloc(&p);
  auto *start = new Clock::time_point(Clock::now());
  if (msg == nullptr) {
    delete start;
    std::lock_guard<std::mutex> lock(b.mu);
    ++b.lost;
    ++b.done;
    b.cv.notify_all();
    return;
  }
  memcpy(tvuc_data_addr_get(msg), b.payload.data(), kBytes);
  tvuc_msgparam_set(msg, b.client_eid, b.server_eid, 1);
  if (tvuc_request_send(msg, 10000, FreeSent, start) != 0) {
    tvuc_msg_free(msg);
    delete start;
    std::lock_guard<std::mutex> lock(b.mu);
    ++b.lost;
    ++b.done;
    b.cv.notify_all();
  }
}

bool SetUpEndpoint(TvucMgr *mgr, uint32_t pid, const tagTvucRecvFuncs &funcs, TvucEidObj **obj, uint64_t *eid) {
  if (mgr == nullptr || tvuc_eid_make(2, pid, 0, pid, eid) != 0 || tvuc_eid_reg(mgr, *eid, &funcs, obj) != 0) {
    return false;
  }
  tagTvucCtrlMsgReg reg{};
  reg.sendNum = reg.recvNum = 1;
  reg.send[0] = {kBytes, 1, 256};
  reg.recv[0] = {kBytes, 1, 256};
  return tvuc_msgmem_reg_integrate(*obj, &reg, nullptr) == 0;
}

Result RunTvuc(long total) {
  TvucBench b;
  g_bench = &b;
  b.total = total;
  tagTvucCommMgrParam sp{64, 64, 101, 101, 0};
  tagTvucCommMgrParam cp{64, 64, 102, 102, 0};
  b.server_mgr = tvuc_all_init(&sp);
  b.client_mgr = tvuc_all_init(&cp);
  tagTvucRecvFuncs sf{ServerOnRequest, nullptr};
  tagTvucRecvFuncs cf{nullptr, ClientOnAnswer};
  if (!SetUpEndpoint(b.server_mgr, 101, sf, &b.server, &b.server_eid) ||
      !SetUpEndpoint(b.client_mgr, 102, cf, &b.client, &b.client_eid)) {
    fprintf(stderr, "bench_tvuc: library set-up failed\n");
    exit(1);
  }
  tagTvucEidAddr addr{};
  snprintf(addr.Url, sizeof(addr.Url), "127.0.0.1:0");
  if (tvuc_set_src_eid_addr(b.server, &addr, 1, TVUC_ROLE_SERVER) != 0) exit(1);
  snprintf(addr.Url, sizeof(addr.Url), "127.0.0.1:%u", static_cast<unsigned>(tvuc_listen_port_get(b.server)));
  if (tvuc_set_dst_eid_addr(b.client_mgr, b.server_eid, &addr, 1) != 0) exit(1);
  b.lat_us.reserve(static_cast<size_t>(total));
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kInFlight; ++i) Issue();
  {
    std::unique_lock<std::mutex> lock(b.mu);
    b.cv.wait(lock, [&] { return b.done >= total; });
  }
  Clock::duration took = Clock::now() - t0;
  tvuc_all_fini(b.client_mgr);
  tvuc_all_fini(b.server_mgr);
  g_bench = nullptr;
  return Summarise(b.lat_us, took, b.lost);
}

// ---- gRPC ----

class EchoService final : public nrv_bench::Echo::Service {
  grpc::Status Call(grpc::ServerContext *, const nrv_bench::Block *in, nrv_bench::Block *out) override {
    out->set_data(in->data());
    return grpc::Status::OK;
  }
};

Result RunGrpc(long total) {
  EchoService service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || port == 0) {
    fprintf(stderr, "bench_tvuc: gRPC server failed\n");
    exit(1);
  }
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  auto stub = nrv_bench::Echo::NewStub(channel);
  const std::string payload(kBytes, 'q');
  std::atomic<long> next{0};
  std::atomic<long> lost{0};
  std::vector<std::vector<double>> per(kInFlight);
  Clock::time_point t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kInFlight; ++t) {
    threads.emplace_back([&, t] {
      nrv_bench::Block req;
      req.set_data(payload);
      while (next.fetch_add(1) < total) {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        nrv_bench::Block rsp;
        Clock::time_point s = Clock::now();
        grpc::Status st = stub->Call(&ctx, req, &rsp);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - s).count();
        if (st.ok() && rsp.data() == payload) {
          per[t].push_back(us);
        } else {
          ++lost;
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  Clock::duration took = Clock::now() - t0;
  server->Shutdown();
  std::vector<double> all;
  for (auto &v : per) all.insert(all.end(), v.begin(), v.end());
  return Summarise(all, took, lost.load());
}

void Print(const char *name, const Result &r) {
  printf("%-6s %10.0f requests/s  p50 %7.1f us  p99 %7.1f us  lost %ld\n", name, r.rate, r.p50_us, r.p99_us, r.lost);
}

}  // namespace

int main(int argc, char **argv) {
  long total = argc > 1 ? atol(argv[1]) : 200000;
  if (total <= 0) {
    fprintf(stderr, "usage: bench_tvuc [requests]\n");
    return 2;
  }
  Result t = RunTvuc(total);
  Result g = RunGrpc(total);
  Print("tvuc", t);
  Print("gRPC", g);
  printf("tvuc rate / gRPC rate: %.2f\n", g.rate > 0 ? t.rate / g.rate : 0.0);
  return t.lost != 0 || g.lost != 0 ? 2 : 0;
}
