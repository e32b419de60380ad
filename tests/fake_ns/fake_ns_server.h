// A fake name service: FakeCmServer rows for the name-service requests 202 create, 203 set, 204 get,
// 205 delete, 217 existence check, 261 namespace and 280 children, answered from a node tree that the
// servers of one test share (values, stat, children in 128-byte slots, namespaces). A server answers as
// the master from the tree unless the test makes it answer otherwise: a fixed code (-109, -118, -117 or
// any other), late, never, twice or with bytes that do not decode. The answers are packed here with
// protobuf-c, independently of the client's codecs.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_cms/fake_cm_server.h"

namespace nrv_test {

struct FakeNsNode {
  std::string value;
  int64_t create_idx = 0;
  int64_t modify_idx = 0;
  int64_t version = 0;
};

// The node tree several servers share. Codes: 203 exists, 204 no such node, 205 version mismatch.
class FakeNsTree {
 public:
  std::map<std::string, FakeNsNode> Nodes();
  std::set<std::string> Namespaces();
  void Put(const std::string &path, const std::string &value);
  // After each create, set or delete, a packed NS_CREATE_REQ of the node goes to the notification
  // library's local subscriber (host, the node's path), as the servers' watch events do.
  void PublishTo(const std::string &host);

 private:
  void Publish(const std::string &path, const FakeNsNode &node);
  std::string publish_host_;
  friend class FakeNsServer;
  std::mutex mu_;
  std::map<std::string, FakeNsNode> nodes_;
  std::set<std::string> namespaces_;
  int64_t next_idx_ = 0;
};

enum class FakeNsMode {
  kTree,     // the master's answer from the tree
  kCode,     // the answer's code is code, the tree untouched
  kNever,    // recorded, never answered
  kLate,     // the tree's answer, held until ReleaseLate()
  kLateCode, // the answer of kCode, held until ReleaseLate()
  kTwice,    // the tree's answer sent two times
  kGarbage,  // bytes that do not decode as the answer
};

struct FakeNsReply {
  FakeNsMode mode = FakeNsMode::kTree;
  int32_t code = 0;
};

class FakeNsServer {
 public:
  explicit FakeNsServer(std::shared_ptr<FakeNsTree> tree);
  ~FakeNsServer();
  FakeNsServer(const FakeNsServer &) = delete;
  FakeNsServer &operator=(const FakeNsServer &) = delete;

  bool Start(uint32_t ls_id);
  void Stop();
  uint32_t ls_id() const;
  std::string url() const;  // "127.0.0.1:port"
  FakeCmServer &cms();

  // How the server answers every command, or one (a command's own reply wins).
  void ReplyAll(const FakeNsReply &reply);
  void Reply(uint32_t cmd, const FakeNsReply &reply);
  void ClearReplies();

  std::vector<FakeCmsRequest> Requests() const;
  size_t Count(uint32_t cmd) const;
  size_t ReleaseLate();

  static constexpr uint32_t kCommands[] = {202, 203, 204, 205, 217, 261, 280};

 private:
  std::optional<FakeCmsAnswer> Answer(const FakeCmsRequest &req);
  std::string TreeAnswer(uint32_t cmd, const std::string &body);
  std::string CodeAnswer(uint32_t cmd, int32_t code, const std::string &body);

  std::shared_ptr<FakeNsTree> tree_;
  FakeCmServer server_;
  mutable std::mutex mu_;
  std::optional<FakeNsReply> all_;
  std::map<uint32_t, FakeNsReply> replies_;
};

}  // namespace nrv_test
