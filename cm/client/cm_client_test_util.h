// Test support of the client core: the client memory, the state-machine engine with the client's two
// machine types, a message layer of fake endpoints that records the inner messages posted, and the
// opening and closing of clients as the open and close paths do them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_hooks.h"
#include "cm_client_instance.h"
#include "cm_client_manager.h"
#include "cm_client_mem.h"
#include "cm_client_resource.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "fsm/fsm_test_support.h"
#include "msg/cm_communicate.h"
#include "msg/cm_msg_head.h"
#include "pruv.h"

namespace cmc_test {

using namespace torvo::cm::client;

using fsm_test::BigLock;

// The records waiting in a manager's queue, read under the manager's mutex as its queueing and its
// scheduling thread write the count.
inline u32 queued(u32 type) {
  cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(type);
  (void)communicate_thread_mutex_lock(&mgr->mutex);
  const u32 n = mgr->msg_count;
  (void)communicate_thread_mutex_ulock(&mgr->mutex);
  return n;
}

// Endpoints kept per LS id with their users, and the inner messages posted, in order.
class FakeMsgLayer {
 public:
  struct Eid {
    u32 ls_id = 0;
    u32 refs = 1;
    std::string src;
    bool inserted = false;
  };
  struct Posted {
    u32 type;
    std::vector<char> payload;
  };
  // A message sent to a server: its parameters (buffer copied out) and the endpoint it left by.
  struct Sent {
    cm_msg_send_param_s param;
    std::vector<char> body;
    const void *msg_obj;
  };

  FakeMsgLayer() {
    current() = this;
    const CMC_MSG_CALLS_S calls = {find, add_ref, msg_obj, key, regedit, set_src, insert, send, send_msg};
    cmc_set_msg_calls(&calls);
  }
  ~FakeMsgLayer() {
    cmc_set_msg_calls(nullptr);
    current() = nullptr;
  }
  FakeMsgLayer(const FakeMsgLayer &) = delete;
  FakeMsgLayer &operator=(const FakeMsgLayer &) = delete;

  s32 fail_regedit = 0, fail_src = 0, fail_insert = 0;  // the next call's result
  std::atomic<s32> fail_post{0};                        // the result of every post while set

  u32 registered() {
    std::lock_guard<std::mutex> g(mu_);
    return regedits_;
  }
  Eid *eid_of(u32 ls_id) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = eids_.find(ls_id);
    return it != eids_.end() ? it->second.get() : nullptr;
  }
  // Waits until n messages were posted in all; a copy of them.
  std::vector<Posted> wait_posted(size_t n) {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return posted_.size() >= n; });
    return posted_;
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
  }

  size_t posted_count() {
    std::lock_guard<std::mutex> g(mu_);
    return posted_.size();
  }

 private:
  static FakeMsgLayer *&current() {
    static FakeMsgLayer *layer = nullptr;
    return layer;
  }
  static void *find(u32, u32, u32, u32 ls_id) {
    FakeMsgLayer *l = current();
    std::lock_guard<std::mutex> g(l->mu_);
    auto it = l->eids_.find(ls_id);
    return it != l->eids_.end() && it->second->inserted ? it->second.get() : nullptr;
  }
  static u32 add_ref(void *eid) {
    std::lock_guard<std::mutex> g(current()->mu_);
    return ++static_cast<Eid *>(eid)->refs;
  }
  static void *msg_obj(void *eid) { return eid; }
  static u64 key(void *eid) { return static_cast<Eid *>(eid)->ls_id; }
  static s32 regedit(u32 ls_id, u32, u32, u32, void **msg_obj) {
    FakeMsgLayer *l = current();
    std::lock_guard<std::mutex> g(l->mu_);
    if (l->fail_regedit != 0) return std::exchange(l->fail_regedit, 0);
    ++l->regedits_;
    auto e = std::make_unique<Eid>();
    e->ls_id = ls_id;
    *msg_obj = e.get();
    l->eids_[ls_id] = std::move(e);
    return 0;
  }
  static s32 set_src(void *obj, const char *ip) {
    FakeMsgLayer *l = current();
    std::lock_guard<std::mutex> g(l->mu_);
    if (l->fail_src != 0) return std::exchange(l->fail_src, 0);
    static_cast<Eid *>(obj)->src = ip;
    return 0;
  }
  static s32 insert(void *obj) {
    FakeMsgLayer *l = current();
    std::lock_guard<std::mutex> g(l->mu_);
    if (l->fail_insert != 0) return std::exchange(l->fail_insert, 0);
    static_cast<Eid *>(obj)->inserted = true;
    return 0;
  }
  static s32 send(u32 type, const void *payload, u32 len) {
    FakeMsgLayer *l = current();
    if (const s32 fail = l->fail_post.load(); fail != 0) return fail;
    std::lock_guard<std::mutex> g(l->mu_);
    const char *p = static_cast<const char *>(payload);
    l->posted_.push_back({type, std::vector<char>(p, p + len)});
    l->cv_.notify_all();
    return 0;
  }

  static s32 send_msg(cm_msg_send_param_s *param, u32, const void *obj) {
    FakeMsgLayer *l = current();
    std::lock_guard<std::mutex> g(l->mu_);
    const char *p = param->pMsg_buf;
    l->sent_.push_back({*param, std::vector<char>(p, p + param->buf_len), obj});
    l->sent_.back().param.pMsg_buf = nullptr;
    return 0;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::map<u32, std::unique_ptr<Eid>> eids_;
  u32 regedits_ = 0;
  std::vector<Posted> posted_;
};

// Runs the oldest message waiting for the CONNECT manager as its thread would (the test takes the
// thread's place).
inline void run_oldest_connect_msg() {
  cm_msg_sch_s *r = get_cm_msg_sch(CM_MSG_CONNECT);
  ASSERT_NE(nullptr, r);
  auto *block = static_cast<cm_msg_block_s *>(r->pMsg);
  CM_BIG_LOCK();
  r->handlefn(block->buf, block->head.length, nullptr);
  CM_BIG_UNLOCK();
  cm_msg_release_sch(r);
}

// Starts the notification library with the process's client interface for LS ls_id, as the bring-up
// registers it: the library subscribes at the master of a host it knows. PRUV_OK, or the failing code.
inline int32 start_pruv_with_client_itf(u32 ls_id) {
  const int32 ret = pruv_init();
  if (ret != PRUV_OK) return ret;
  cm_intf itf{};
  itf.sendReq = torvo::cm::client::cm_pruv_client_send_req_withlock;
  itf.getCmsMasterLsId = cm_client_get_cms_master_withlock;
  itf.type = CM_PRUV_MODULE_TYPE_CM_CLIENT;
  itf.ls_id = ls_id;
  return pruv_reg_cm_itf(&itf);
}

// A registration record.
inline CM_REG_COMMON_LS_S reg(u32 ls_id, const std::string &ds, CM_CLIENT_TYPE_E type,
                              CM_HANDLE_COMMAND command = nullptr, CM_HANDLE_EVENT event = nullptr) {
  CM_REG_COMMON_LS_S r{};
  r.lsId = ls_id;
  r.clientType = type;
  snprintf(r.virtualDsName, sizeof(r.virtualDsName), "%s", ds.c_str());
  r.handleCommand = command;
  r.handleEvent = event;
  return r;
}

// Server LS ids of their own for every case of the program, in whatever order the cases run (the
// registry outlives each case): base + 1 to base + 99.
inline u32 next_server_base() {
  static u32 base = 100;
  base += 100;
  return base;
}

// A host list of n servers with the LS ids base + 1 to base + n.
inline std::string hosts(u32 base, u32 n) {
  std::string h;
  for (u32 i = 1; i <= n; ++i) {
    h += (i > 1 ? "," : "") + std::to_string(base + i) + ":10.0.0." + std::to_string(i) + ":90" + std::to_string(i);
  }
  return h;
}

// The client memory, the engine and the client's machine types, and the fake message layer. A case
// leaves no client open and takes its local services out of their groups (tree_done), as the pools
// they live in go at its end; clusters stay in the registry for the life of the process, so each case
// names its own.
class ClientTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, cm_client_init_mem(1));
    ASSERT_EQ(0, cm_fsm_init(CM_FSM_MODULE_TYPE_CM_CLIENT));
    ASSERT_EQ(0, cm_initClientHbFsm());
    ASSERT_EQ(0, cm_initClientRoleFsm());
  }
  void TearDown() override {
    release_tree();
    cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
    EXPECT_EQ(0, cm_client_fini_mem());
  }

  // Closes the clients opened and takes their local services out of their groups.
  void release_tree() {
    {
      BigLock lock;
      for (auto &c : opened_) (void)cm_client_manager::get_instance()->remove_client(c->get_client_id());
    }
    for (auto &c : opened_) c->stop_runner();
    {
      BigLock lock;
      for (auto &c : opened_) {
        if (auto ls = c->get_local_service()) ls->remove_client(c);
      }
      opened_.clear();
      for (auto &[group, ls_id] : services_) group->remove_local_service(ls_id);
      services_.clear();
    }
  }

  // A cluster of this case: name and server LS ids of its own.
  std::shared_ptr<cm_server_info> cluster(const std::string &name, const std::string &hosts) {
    return cm_server_info_manager::get_instance()->create_cm_server_info(hosts.c_str(), name.c_str());
  }

  // Opens a client as the open path does: the local service in its group, the client from the
  // manager, added to the local service. Null when a step refuses.
  std::shared_ptr<cm_client> open(const std::shared_ptr<cm_server_info> &cms, const std::string &group, u32 ls_id,
                                  const CM_REG_COMMON_LS_S &r, const char *local_ip = "127.0.0.1@::1:0") {
    BigLock lock;
    std::shared_ptr<local_service> ls =
        cms->create_local_service(torvo::string(group.c_str()), ls_id, local_ip, r.clientType);
    if (ls == nullptr) return nullptr;
    services_.emplace_back(cms->get_local_service_group(torvo::string(group.c_str())), ls_id);
    std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->create_client(&r, ls);
    if (client == nullptr) return nullptr;
    if (ls->add_new_client(client) != 0) {
      (void)cm_client_manager::get_instance()->remove_client(client->get_client_id());
      return nullptr;
    }
    opened_.push_back(client);
    return client;
  }

  // Closes it as the close path does.
  void close(const std::shared_ptr<cm_client> &client) {
    {
      BigLock lock;
      (void)cm_client_manager::get_instance()->remove_client(client->get_client_id());
    }
    client->stop_runner();
    BigLock lock;
    if (auto ls = client->get_local_service()) ls->remove_client(client);
    std::erase(opened_, client);
  }

  FakeMsgLayer msg_;
  std::vector<std::shared_ptr<cm_client>> opened_;
  std::vector<std::pair<std::shared_ptr<local_service_group>, u32>> services_;
};

// One client of LS id 5 in the default group of a three-server cluster of the case's own, the
// server base() + 1 its master, and its local service.
class OneService : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    base_ = next_server_base();
    auto cms = cluster("one" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    client_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, client_);
    ls_ = client_->get_local_service();
    ASSERT_EQ(0, ls_->update_master_address(base_ + 1));
  }
  void TearDown() override {
    ls_.reset();
    client_.reset();
    ClientTree::TearDown();
  }

  u32 base_ = 0;
  std::shared_ptr<cm_client> client_;
  std::shared_ptr<local_service> ls_;
};

}  // namespace cmc_test
