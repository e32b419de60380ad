/*
 * Answers name-service requests from a node tree and packs the answers, with packers the md-domain
 * worker uses too. A request enters Answer, which picks the reply the test has set, and Shaped
 * then decides whether CodeAnswer or TreeAnswer supplies the payload and when it goes out. The
 * server's mutex guards only its replies and is released before the tree's mutex is taken, so the
 * two are not held together. TreeAnswer keeps the tree's mutex for a whole request, which puts the
 * changes made through different servers in one order.
 */
#include "fake_ns/fake_ns_server.h"

#include <string.h>

#include "fake_ns/fake_ns_payloads.h"
#include "ns_client.pb-c.h"
#include "pruv.h"

namespace nrv_test {

namespace {

// Works for protobuf-c's generated structs, which begin with a member named base. The buffer is
// sized first because packing writes without a bound of its own. Whatever the message points to
// must still be alive here; the result holds its own copy.
template <typename Msg>
std::string Pack(const Msg *msg) {
  std::string out(protobuf_c_message_get_packed_size(&msg->base), '\0');
  protobuf_c_message_pack(&msg->base, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

}  // namespace

namespace fake_ns_rsp {

std::string CreateRsp(int32_t ret) {
  NSCREATERSP r = NS__CREATE__RSP__INIT;
  r.ret = ret;
  return Pack(&r);
}
std::string DeleteRsp(int32_t ret) {
  NSDELETERSP r = NS__DELETE__RSP__INIT;
  r.ret = ret;
  return Pack(&r);
}
// st lives on this stack frame and r only points to it, so the packing has to happen before the
// return. Failed sets pass an empty node and so carry a stat of zeros.
std::string SetRsp(int32_t ret, const FakeNsNode &node) {
  NSSTATE st = NS__STATE__INIT;
  st.create_idx = node.create_idx;
  st.modify_idx = node.modify_idx;
  st.version = node.version;
  NSSETRSP r = NS__SET__RSP__INIT;
  r.ret = ret;
  r.stat = &st;
  return Pack(&r);
}
// A node as answers and events carry it; it points into path and node.
struct NameInfo {
  NSSTATE st = NS__STATE__INIT;
  NSNAMEINFO info = NS__NAME__INFO__INIT;
  // Borrows the path's and the value's memory, so both arguments must outlive the packing. The
  // const_casts only satisfy the generated field types, as packing reads. The value goes by length
  // and may contain zero bytes; the path ends at its first one.
  NameInfo(const std::string &path, const FakeNsNode &node) {
    st.create_idx = node.create_idx;
    st.modify_idx = node.modify_idx;
    st.version = node.version;
    info.path = const_cast<char *>(path.c_str());
    info.stat = &st;
    info.value.len = node.value.size();
    info.value.data = reinterpret_cast<uint8_t *>(const_cast<char *>(node.value.data()));
  }
  // A copy's info.stat would still point to the st of the object it was copied from, and dangle
  // once that is gone.
  NameInfo(const NameInfo &) = delete;
  NameInfo &operator=(const NameInfo &) = delete;
};

// name_info is filled in for failures too: a get of a node that does not exist carries the path
// asked for, an empty value and a stat of zeros.
std::string GetRsp(int32_t ret, const std::string &path, const FakeNsNode &node) {
  NameInfo n(path, node);
  NSGETRSP r = NS__GET__RSP__INIT;
  r.ret = ret;
  r.name_info = &n.info;
  return Pack(&r);
}
// Creates, sets and deletes are all packed this way, and nothing in the payload says which of them
// happened.
std::string Event(const std::string &path, const FakeNsNode &node) {
  NameInfo n(path, node);
  NSCREATEREQ req = NS__CREATE__REQ__INIT;
  req.name_info = &n.info;
  return Pack(&req);
}

// At most one of the two callbacks runs, once, and before this returns. A late create therefore
// changes the tree at once and only its answer waits, and a create answered twice still makes one
// change. With kNever or kGarbage neither runs, so the tree stays as it was.
std::optional<FakeCmsAnswer> Shaped(const FakeNsReply &reply, const std::function<std::string()> &code,
                                    const std::function<std::string()> &tree) {
  FakeCmsAnswer answer;
  switch (reply.mode) {
    case FakeNsMode::kNever:
      return std::nullopt;
    case FakeNsMode::kGarbage:
      // The length is given explicitly. Each byte has its high bit set, which in protobuf's varint
      // coding means that another byte follows, so the first field key never ends.
      answer.payload = std::string("\xff\xff\xff\xff", 4);
      return answer;
    case FakeNsMode::kLateCode:
      answer.when = FakeCmsWhen::kLate;
      [[fallthrough]];
    case FakeNsMode::kCode:
      answer.payload = code();
      return answer;
    case FakeNsMode::kLate:
      answer.when = FakeCmsWhen::kLate;
      break;
    case FakeNsMode::kTwice:
      answer.when = FakeCmsWhen::kTwice;
      break;
    case FakeNsMode::kTree:
      break;
  }
  answer.payload = tree();
  return answer;
}

}  // namespace fake_ns_rsp

namespace {

using namespace fake_ns_rsp;  // NOLINT: the packers shared with the md-ns worker

std::string NamespaceRsp(int32_t result, const std::string &path) {
  NSNAMESPACEINFO r = NS__NAMESPACE__INFO__INIT;
  r.namespace_path = const_cast<char *>(path.c_str());
  r.result = result;
  return Pack(&r);
}
std::string SyncRsp(int32_t ret, uint64_t version, const std::vector<std::pair<std::string, int32_t>> &entries) {
  // Sized up front so that the elements do not move: ptrs keeps their addresses, and growing the
  // vector would leave those dangling.
  std::vector<NSINFOARRAY> items(entries.size());
  std::vector<NSINFOARRAY *> ptrs;
  for (size_t i = 0; i < entries.size(); ++i) {
    items[i] = NS__INFO__ARRAY__INIT;
    items[i].ns_name = const_cast<char *>(entries[i].first.c_str());
    items[i].has_exist = 1;
    items[i].exist = entries[i].second;
    ptrs.push_back(&items[i]);
  }
  NSMULTICHECKINFO r = NS__MULTI__CHECK__INFO__INIT;
  r.has_version = 1;
  r.version = version;
  r.n_ns_info_arr = ptrs.size();
  r.ns_info_arr = ptrs.data();
  r.has_ret = 1;
  r.ret = ret;
  return Pack(&r);
}

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The path of a get, children or delete request; empty when it does not decode.
std::string RequestPath(uint32_t cmd, const std::string &body) {
  std::string path;
  if (cmd == 205) {
    NSDELETEREQ *req = ns__delete__req__unpack(nullptr, body.size(), Bytes(body));
    if (req == nullptr) return path;
    path = req->path;
    ns__delete__req__free_unpacked(req, nullptr);
    return path;
  }
  NSGETREQ *req = ns__get__req__unpack(nullptr, body.size(), Bytes(body));
  if (req == nullptr) return path;
  path = req->path;
  ns__get__req__free_unpacked(req, nullptr);
  return path;
}

}  // namespace

std::map<std::string, FakeNsNode> FakeNsTree::Nodes() {
  std::lock_guard<std::mutex> g(mu_);
  return nodes_;
}
std::set<std::string> FakeNsTree::Namespaces() {
  std::lock_guard<std::mutex> g(mu_);
  return namespaces_;
}
// Replaces a node that is already there, starting it again at version 0 with a new create_idx, and
// publishes nothing, so a test can lay out a tree without causing events.
void FakeNsTree::Put(const std::string &path, const std::string &value) {
  std::lock_guard<std::mutex> g(mu_);
  const int64_t idx = ++next_idx_;
  nodes_[path] = {value, idx, idx, 0};
}

// Applies to later changes only; an empty host turns publishing off.
void FakeNsTree::PublishTo(const std::string &host) {
  std::lock_guard<std::mutex> g(mu_);
  publish_host_ = host;
}

// With mu_ held.
void FakeNsTree::Publish(const std::string &path, const FakeNsNode &node) {
  if (publish_host_.empty()) return;
  const std::string packed = fake_ns_rsp::Event(path, node);
  // Nobody subscribing the path is the usual case: the answer is ignored.
  (void)pruv_publish_local(publish_host_.c_str(), path.c_str(), PRUV_EVENT_TYPE_DATA, 0, packed.data(), packed.size());
}

FakeNsServer::FakeNsServer(std::shared_ptr<FakeNsTree> tree) : tree_(std::move(tree)) {}
FakeNsServer::~FakeNsServer() { Stop(); }

bool FakeNsServer::Start(uint32_t ls_id) {
  if (!server_.Start({0, 392, 0, ls_id, 0, true})) return false;
  for (uint32_t cmd : kCommands) {
    server_.SetAnswerFn(cmd, [this](const FakeCmsRequest &req) { return Answer(req); });
  }
  return true;
}
void FakeNsServer::Stop() { server_.Stop(); }
uint32_t FakeNsServer::ls_id() const { return server_.ls_id(); }
std::string FakeNsServer::url() const { return server_.url(); }
FakeCmServer &FakeNsServer::cms() { return server_; }

void FakeNsServer::ReplyAll(const FakeNsReply &reply) {
  std::lock_guard<std::mutex> g(mu_);
  all_ = reply;
}
// Kept apart from the reply for all commands, so it still wins when ReplyAll is called after it.
void FakeNsServer::Reply(uint32_t cmd, const FakeNsReply &reply) {
  std::lock_guard<std::mutex> g(mu_);
  replies_[cmd] = reply;
}
void FakeNsServer::ClearReplies() {
  std::lock_guard<std::mutex> g(mu_);
  all_.reset();
  replies_.clear();
}

std::vector<FakeCmsRequest> FakeNsServer::Requests() const { return server_.Requests(); }
size_t FakeNsServer::Count(uint32_t cmd) const {
  size_t n = 0;
  for (const FakeCmsRequest &r : server_.Requests()) n += r.cmd == cmd ? 1 : 0;
  return n;
}
size_t FakeNsServer::ReleaseLate() { return server_.ReleaseLate(); }

// Replies belong to one server, so two servers on the same tree can answer differently, for
// example one with a fixed code and the other from the tree. With no reply set, the default mode
// is kTree.
std::optional<FakeCmsAnswer> FakeNsServer::Answer(const FakeCmsRequest &req) {
  FakeNsReply reply;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = replies_.find(req.cmd);
    if (it != replies_.end()) {
      reply = it->second;
    } else if (all_) {
      reply = *all_;
    }
  }
  return fake_ns_rsp::Shaped(
      reply, [&] { return CodeAnswer(req.cmd, reply.code, req.body); }, [&] { return TreeAnswer(req.cmd, req.body); });
}

std::string FakeNsServer::CodeAnswer(uint32_t cmd, int32_t code, const std::string &body) {
  switch (cmd) {
    case 202:
      return CreateRsp(code);
    case 203:
      return SetRsp(code, {});
    case 205:
      return DeleteRsp(code);
    case 217:
      return SyncRsp(code, 0, {});
    case 261:
      return NamespaceRsp(code, "");
    default:
      // Reached by get (204) and children (280), whose answers name the path asked for even when
      // the code is a failure.
      return GetRsp(code, RequestPath(cmd, body), {});
  }
}

std::string FakeNsServer::TreeAnswer(uint32_t cmd, const std::string &body) {
  std::lock_guard<std::mutex> g(tree_->mu_);
  auto &nodes = tree_->nodes_;
  switch (cmd) {
    case 202: {
      NSCREATEREQ *req = ns__create__req__unpack(nullptr, body.size(), Bytes(body));
      if (req == nullptr || req->name_info == nullptr) return CreateRsp(205);
      const std::string path = req->name_info->path;
      // As a result code 203 means that the node exists; as a command it is set. The existing node
      // keeps its value, and neither the index moves nor an event goes out.
      int32_t ret = 203;
      if (nodes.count(path) == 0) {
        const int64_t idx = ++tree_->next_idx_;
        nodes[path] = {std::string(reinterpret_cast<char *>(req->name_info->value.data), req->name_info->value.len),
                       idx, idx, 0};
        ret = 0;
        tree_->Publish(path, nodes[path]);
      }
      ns__create__req__free_unpacked(req, nullptr);
      return CreateRsp(ret);
    }
    case 203: {
      NSSETREQ *req = ns__set__req__unpack(nullptr, body.size(), Bytes(body));
      if (req == nullptr || req->name_info == nullptr) return SetRsp(205, {});
      const std::string path = req->name_info->path;
      // A request without a stat counts as -1, which sets the node whatever its version is.
      const int64_t expected = req->name_info->stat != nullptr ? req->name_info->stat->version : -1;
      std::string value(reinterpret_cast<char *>(req->name_info->value.data), req->name_info->value.len);
      ns__set__req__free_unpacked(req, nullptr);
      auto it = nodes.find(path);
      if (it == nodes.end()) return SetRsp(204, {});
      if (expected != -1 && expected != it->second.version) return SetRsp(205, {});
      it->second.value = std::move(value);
      it->second.version += 1;
      it->second.modify_idx = ++tree_->next_idx_;
      tree_->Publish(path, it->second);
      return SetRsp(0, it->second);
    }
    case 204: {
      const std::string path = RequestPath(cmd, body);
      auto it = nodes.find(path);
      if (it == nodes.end()) return GetRsp(204, path, {});
      return GetRsp(0, path, it->second);
    }
    case 280: {
      const std::string path = RequestPath(cmd, body);
      // The added slash keeps siblings with a common beginning apart: for "/a" the prefix is
      // "/a/", which takes "/a/b" as "b" but not "/ab". The root already ends in a slash. The path
      // itself is not looked up, so one without a node gives an empty list and code 0, not 204.
      const std::string prefix = path == "/" ? "/" : path + "/";
      FakeNsNode list;
      for (const auto &[p, n] : nodes) {
        if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = p.substr(prefix.size());
        // A further slash marks a deeper descendant: under "/a", "/a/b/c" leaves "b/c" and is
        // skipped.
        if (name.find('/') != std::string::npos) continue;
        std::string slot(128, '\0');
        // At most 127 bytes are copied, so each slot ends in a zero byte and a 200-byte name is
        // cut to 127. Two children make a value of 256 bytes.
        memcpy(slot.data(), name.data(), std::min<size_t>(name.size(), 127));
        list.value += slot;
      }
      return GetRsp(0, path, list);
    }
    case 205: {
      NSDELETEREQ *req = ns__delete__req__unpack(nullptr, body.size(), Bytes(body));
      if (req == nullptr) return DeleteRsp(205);
      const std::string path = req->path;
      const int32_t expected = req->version;
      ns__delete__req__free_unpacked(req, nullptr);
      auto it = nodes.find(path);
      if (it == nodes.end()) return DeleteRsp(204);
      if (expected != -1 && expected != it->second.version) return DeleteRsp(205);
      // Published while the iterator is still valid, so subscribers get the node as it last stood.
      tree_->Publish(path, it->second);
      nodes.erase(it);
      return DeleteRsp(0);
    }
    case 217: {
      NSMULTICHECKINFO *req = ns__multi__check__info__unpack(nullptr, body.size(), Bytes(body));
      if (req == nullptr) return SyncRsp(205, 0, {});
      std::vector<std::pair<std::string, int32_t>> entries;
      for (size_t i = 0; i < req->n_ns_info_arr; ++i) {
        const std::string name = req->ns_info_arr[i]->ns_name != nullptr ? req->ns_info_arr[i]->ns_name : "";
        // Checks nodes only, not the namespaces of 261. Entries keep the request's order and its
        // duplicates, and its version goes back unchanged.
        entries.emplace_back(name, nodes.count(name) != 0 ? 1 : 0);
      }
      const uint64_t version = req->version;
      ns__multi__check__info__free_unpacked(req, nullptr);
      return SyncRsp(0, version, entries);
    }
    case 261: {
      NSNAMESPACEINFO *req = ns__namespace__info__unpack(nullptr, body.size(), Bytes(body));
      if (req == nullptr) return NamespaceRsp(205, "");
      const std::string path = req->namespace_path;
      ns__namespace__info__free_unpacked(req, nullptr);
      // insert reports false in second when the path was already in the set, so the first request
      // for a namespace answers 0 and a repeat answers 2, also when it comes through another
      // server of the same tree. No node is created for it.
      const bool existed = !tree_->namespaces_.insert(path).second;
      return NamespaceRsp(existed ? 2 : 0, path);
    }
    default:
      return "";
  }
}

}  // namespace nrv_test
