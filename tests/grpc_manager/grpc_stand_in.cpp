/*
 * Runs a gRPC server over mutual TLS that records the requests it gets and answers with statuses
 * set beforehand. Each handler stores the request and the peer and copies its answer under mu,
 * then lets go of the lock before Answer waits out the delay. The answer setters and the record
 * getters take the same lock, so they may be used while calls arrive. The records outlast Stop and
 * a second Start, as nothing clears them.
 */
#include "grpc_manager/grpc_stand_in.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "heartbeat_message.grpc.pb.h"
#include "node_info_report.grpc.pb.h"

namespace cmd = com::zentho::base::cmd;
namespace cache = com::zentho::uvi::cache;

namespace nrv_test {

namespace {
// A file that cannot be opened reads as an empty string, which Start turns into an error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// mu guards stopping, the answers and the recorded calls. error, port, bind_ip and server are used
// by Start, Stop and the plain getters without it.
struct GrpcStandIn::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::string error;
  int port = 0;
  std::string bind_ip;
  cmd::HeartBeatResponse hb_response;
  GrpcAnswer hb_answer, netmask_answer, node_answer;
  size_t hb_answer_left = 0;  // heartbeats hb_answer still holds for; 0: until changed
  std::vector<cmd::HeartBeatRequest> heartbeats;
  std::vector<cmd::StorageIpNetmaskRequest> netmasks;
  std::vector<cache::NodeInfo> nodes;
  std::set<std::string> peers;
  std::unique_ptr<grpc::Server> server;

  // Records the peer, waits out the delay (or the stop) and gives the status to answer.
  grpc::Status Answer(grpc::ServerContext *ctx, const GrpcAnswer &answer) {
    std::unique_lock<std::mutex> lock(mu);
    // The wait gives up mu, so other calls are recorded meanwhile. The predicate absorbs spurious
    // wakeups and ends the wait at once when stopping is already set; the status is the same
    // either way.
    if (answer.delay.count() > 0) cv.wait_for(lock, answer.delay, [this] { return stopping; });
    (void)ctx;
    return grpc::Status(static_cast<grpc::StatusCode>(answer.code), answer.message);
  }

  class HeartBeat final : public cmd::HeartBeatService::Service {
   public:
    explicit HeartBeat(Impl *impl) : impl_(impl) {}
    grpc::Status UpdateHeartBeat(grpc::ServerContext *ctx, const cmd::HeartBeatRequest *req,
                                 cmd::HeartBeatResponse *resp) override {
      GrpcAnswer answer;
      {
        // This scope must close before Answer runs, because Answer locks mu itself and a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->heartbeats.push_back(*req);
        impl_->peers.insert(ctx->peer());
        answer = impl_->hb_answer;
        *resp = impl_->hb_response;
        // The answer is copied before the countdown. With a count of 2, the first call leaves 1,
        // the second leaves 0 and restores the default for the third; hb_response stays as set.
        if (impl_->hb_answer_left > 0 && --impl_->hb_answer_left == 0) impl_->hb_answer = GrpcAnswer{};
      }
      return impl_->Answer(ctx, answer);
    }
    grpc::Status UpdateStorageIpNetmask(grpc::ServerContext *ctx, const cmd::StorageIpNetmaskRequest *req,
                                        cmd::StorageIpNetmaskResponse *) override {
      GrpcAnswer answer;
      {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->netmasks.push_back(*req);
        impl_->peers.insert(ctx->peer());
        answer = impl_->netmask_answer;
      }
      return impl_->Answer(ctx, answer);
    }

   private:
    Impl *impl_;
  };

  class NodeInfo final : public cache::NodeInfoReportService::Service {
   public:
    explicit NodeInfo(Impl *impl) : impl_(impl) {}
    grpc::Status ReportNodeInfoToUVI(grpc::ServerContext *ctx, const cache::NodeInfo *req,
                                     cache::UVIResponse *) override {
      GrpcAnswer answer;
      {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->nodes.push_back(*req);
        impl_->peers.insert(ctx->peer());
        answer = impl_->node_answer;
      }
      return impl_->Answer(ctx, answer);
    }

   private:
    Impl *impl_;
  };

  HeartBeat heartbeat_service{this};
  NodeInfo node_service{this};
};

GrpcStandIn::GrpcStandIn() : impl_(std::make_unique<Impl>()) {}
// Impl's services are declared after server and so destroyed before it; Stop ends the server while
// they still exist.
GrpcStandIn::~GrpcStandIn() { Stop(); }

bool GrpcStandIn::Start(const GrpcStandInOptions &options) {
  grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  ssl.pem_root_certs = ReadFile(options.client_ca_file);
  ssl.pem_key_cert_pairs.push_back({ReadFile(options.key_file), ReadFile(options.cert_file)});
  if (ssl.pem_root_certs.empty() || ssl.pem_key_cert_pairs[0].private_key.empty() ||
      ssl.pem_key_cert_pairs[0].cert_chain.empty()) {
    impl_->error = "certificate, key or CA file missing or empty";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Clears the flag of an earlier Stop, or delays would end at once after a restart.
    impl_->stopping = false;
  }
  grpc::ServerBuilder builder;
  // BuildAndStart writes the bound port here, so it is read only afterwards. With options.port 0
  // the system picks the port; a 0 left here means the bind failed.
  int selected = 0;
  builder.AddListeningPort(options.bind_ip + ":" + std::to_string(options.port), grpc::SslServerCredentials(ssl),
                           &selected);
  builder.RegisterService(&impl_->heartbeat_service);
  builder.RegisterService(&impl_->node_service);
  impl_->server = builder.BuildAndStart();
  if (impl_->server == nullptr || selected == 0) {
    impl_->error = "cannot listen on " + options.bind_ip + ":" + std::to_string(options.port);
    impl_->server.reset();
    return false;
  }
  impl_->port = selected;
  impl_->bind_ip = options.bind_ip;
  return true;
}

void GrpcStandIn::Stop() {
  if (impl_->server == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Set under mu so that a handler between testing the flag and going to sleep cannot miss the
    // wakeup.
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // Calls still running after one second are cancelled.
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  impl_->server->Wait();
  impl_->server.reset();
}

int GrpcStandIn::port() const { return impl_->port; }
std::string GrpcStandIn::Target() const { return impl_->bind_ip + ":" + std::to_string(impl_->port); }
const std::string &GrpcStandIn::Error() const { return impl_->error; }

void GrpcStandIn::SetHeartBeatAnswer(const cmd::HeartBeatResponse &response, GrpcAnswer answer, size_t times) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->hb_response = response;
  impl_->hb_answer = answer;
  impl_->hb_answer_left = times;
}
void GrpcStandIn::SetNetmaskAnswer(GrpcAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->netmask_answer = answer;
}
void GrpcStandIn::SetNodeInfoAnswer(GrpcAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->node_answer = answer;
}

std::vector<cmd::HeartBeatRequest> GrpcStandIn::HeartBeats() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->heartbeats;
}
std::vector<cmd::StorageIpNetmaskRequest> GrpcStandIn::Netmasks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->netmasks;
}
std::vector<cache::NodeInfo> GrpcStandIn::NodeInfos() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->nodes;
}
// Counts the distinct peer addresses seen so far, not open connections: two calls over one
// connection count once, a reconnect from another port adds one.
size_t GrpcStandIn::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->peers.size();
}

// Compares the total recorded since construction, not since this call, and a request counts before
// its delay is over. The count is tested before the deadline, so a zero timeout still gets one
// look. An unknown method stays at 0.
bool GrpcStandIn::WaitForCalls(const std::string &method, size_t n, std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      if (method == "UpdateHeartBeat") count = impl_->heartbeats.size();
      if (method == "UpdateStorageIpNetmask") count = impl_->netmasks.size();
      if (method == "ReportNodeInfoToUVI") count = impl_->nodes.size();
    }
    if (count >= n) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace nrv_test
