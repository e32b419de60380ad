// A fake CM server on top of FakeCms: it reads each adapter request that reaches it (a CM block of
// command 201 to 398 whose payload is the 16-byte prefix and the request's protobuf bytes), records it,
// and answers as command 199 carrying ADAPTER_RESPONSE_MSG with what the test set for that command:
// at once, twice, late (held until the test releases it) or never, with a buf_len that disagrees with
// its bytes or with a header version the receiver refuses. A command without a row is recorded and left
// unanswered. The answer payloads are packed here with protobuf-c from plain descriptions, and the
// ADAPTER_RESPONSE_MSG around them is written by hand, so a test checks the codecs under test against an
// independent form of the bytes.
//
// Users add rows for their commands with SetAnswer (a fixed answer) or SetAnswerFn (an answer made from
// the request); the record of what came is Requests().
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_cms/fake_cms.h"

namespace nrv_test {

// One adapter request as it reached the server.
struct FakeCmsRequest {
  FakeCmHead head;
  uint64_t src_eid = 0;
  uint64_t req_id = 0;
  uint32_t cmd = 0;      // the prefix's command
  uint32_t buf_len = 0;  // the prefix's length
  std::string body;      // the bytes after the prefix
};

enum class FakeCmsWhen {
  kNow,    // one answer as soon as the request is read
  kTwice,  // the same answer sent two times
  kLate,   // held until ReleaseLate()
  kNever,  // recorded, never answered
};

// What the server answers to one command.
struct FakeCmsAnswer {
  std::string payload;  // the bytes ADAPTER_RESPONSE_MSG carries in buf
  FakeCmsWhen when = FakeCmsWhen::kNow;
  int64_t buf_len_delta = 0;  // buf_len = payload size + delta
  uint64_t version = 0;       // the CM header's version; above the receiver's own it is refused
};

// Plain descriptions of what the answer payloads carry.
struct FakeKv {
  std::string key;
  std::string value;
};
struct FakeLs {
  uint32_t ls_id = 0;
  int32_t mgt_state = 0;
  std::vector<FakeKv> deploy;
  bool dynamic = true;  // the optional dynamic part present
  uint64_t session_id = 0;
  int32_t run_state = 0;
  int32_t business_state = 0;
  int32_t role = 0;
  std::vector<FakeKv> status;
};
struct FakeLsView {
  uint64_t version = 0;
  std::string ds_name;
  std::string ds_alias;
  int32_t mgt_state = 0;
  std::optional<uint32_t> ls_num;  // the lsNum field when it should disagree with the entries
  std::vector<FakeLs> ls;
};
struct FakeDeploy {
  uint32_t ls_id = 0;
  std::vector<FakeKv> kv;
};
struct FakeDs {
  std::string name;
  std::vector<FakeKv> cfg;
  std::vector<FakeDeploy> deploy;
};
struct FakeMdDomain {
  int32_t state = 0;
  uint64_t version = 0;
  std::string md_name;
  uint32_t worker_ls_id = 0;
  uint32_t worker_port = 0;
  std::string worker_ip;
  std::optional<uint64_t> worker_id;
};
struct FakePtView {
  uint64_t version = 0;
  std::vector<FakeMdDomain> domains;
  std::optional<uint32_t> author_ls_id;
};

class FakeCmServer {
 public:
  FakeCmServer();
  ~FakeCmServer();
  FakeCmServer(const FakeCmServer &) = delete;
  FakeCmServer &operator=(const FakeCmServer &) = delete;

  // Blocks that are no adapter requests go to fn (a session fake on the same endpoint); set before Start.
  void OnOtherBlock(std::function<void(const FakeCmsBlock &)> fn);
  // Module 392, sub-module 0 by default; the LS id and loop-back port (0: the kernel's pick) as given.
  bool Start(const FakeCmsOptions &options);
  // Runs on the endpoint's thread for every block before the server reads it (a session fake beside the
  // server); set before Start.
  void AlsoOnBlock(std::function<void(const FakeCmsBlock &)> fn);
  // Stops answering (late answers still held are dropped) and closes the endpoint.
  void Stop();
  uint16_t port() const;
  uint64_t eid() const;
  uint32_t ls_id() const;
  std::string url() const;  // "127.0.0.1:port"
  FakeCms &endpoint();
  // A CM block of command op from this server to the client LS client_ls_id at the endpoint to; with
  // req_id, the payload goes behind the adapter prefix (request id, command, length) that commands 201
  // to 398 carry. The library's last word on it (FakeCms::PostBlockAndWait): 0 only for a post that
  // left on a connection. Not from the library's threads.
  int PostToClient(uint64_t to, uint32_t client_ls_id, uint32_t op, const std::string &payload,
                   std::optional<uint64_t> req_id = std::nullopt);

  // The answer table: a fixed answer, or one made from each request (nullopt: no answer).
  void SetAnswer(uint32_t cmd, const FakeCmsAnswer &answer);
  void SetAnswerFn(uint32_t cmd, std::function<std::optional<FakeCmsAnswer>(const FakeCmsRequest &)> fn);
  void ClearAnswer(uint32_t cmd);

  std::vector<FakeCmsRequest> Requests() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits for n requests that which picks out, so that a test counts its own requests whatever an
  // earlier step left on its way to this server.
  bool WaitForRequests(size_t n, const std::function<bool(const FakeCmsRequest &)> &which,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Answers handed to the endpoint so far (each copy of a double answer counts).
  size_t AnswersSent() const;
  bool WaitForAnswersSent(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Sends the late answers held so far, in arrival order; how many.
  size_t ReleaseLate();

  // Answer payloads, packed with protobuf-c.
  static std::string PackLsView(const FakeLsView &view);
  static std::string MdLsViewAnswer(int32_t ret, const std::string &packed_view);  // CM_GET_MDLS_VIEW_RSP
  static std::string DsAnswer(int32_t ret);  // CM_CREATE_DS_RSP (the other DS answers share its form)
  // CMC_REPORT_LS_STATE_ACK, the answer to the state reports 206 to 209; an empty DS name is left out.
  static std::string ReportAck(int32_t ret, const std::string &ds_name, std::optional<uint64_t> ls_version);
  static std::string GetDsAnswer(int32_t ret, const FakeDs *ds);  // CM_GET_DS_RSP
  static std::string RoleStateAnswer(std::optional<uint32_t> server_id, std::optional<int32_t> state);
  // CMC_QUERY_PTVIEW_RSP; a null view or result leaves the field out.
  static std::string PtViewAnswer(const std::string &cluster, const FakePtView *view, std::optional<int32_t> result);
  // A published partition-view value (CM_PTVIEW_INFO).
  static std::string PackPtView(const FakePtView &view);
  // CMC_SUBSCRIBE_RSP (the answer to 320); a null version leaves the field out.
  static std::string SubscribeAnswer(int32_t ret, std::optional<uint64_t> ptview_version,
                                     const std::vector<std::string> &md_names);
  // ADAPTER_RESPONSE_MSG written field by field (reserve 0).
  static std::string ResponseBytes(uint64_t req_id, uint32_t buf_len, const std::string &buf);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nrv_test
