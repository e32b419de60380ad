// Test support of the CM agent: one started agent per test program (its start-up cannot be undone), on
// a fake clock installed before its threads start, under a sandbox root of its own; snapshots of its
// records taken under the big lock, and fake CM servers recording fault reports.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm_agent.h"
#include "common/cm_big_lock.h"
#include "fake_cms/fake_cm_fault.h"
#include "fake_cms/fake_cms.h"
#include "fsm/fsm_test_support.h"
#include "tvax_fake_clock.h"

namespace cma_test {

// Waits for what another thread does; false after a guard against a hang, never a timing.
inline bool Await(const std::function<bool()> &cond) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < end;) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return cond();
}

// The process-wide world: the root, the clock (kept for the process's life: the agent's threads never
// end) and the agent's LS id.
struct World {
  std::string root;
  tvax_test::FakeClock *clock = nullptr;
  static World &get() {
    static World w;
    return w;
  }
  void prepare() {
    if (clock != nullptr) return;
    std::string tmpl = ::testing::TempDir() + "nrv_cma_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    root = tmpl;
    EXPECT_TRUE(NrvMarkRoot(root));
    setenv("NORVANE_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/var/run/olm");
    clock = new tvax_test::FakeClock();
  }
};

constexpr u32 kAgentLs = 12;
inline const char *kAgentText = "12:127.0.0.1:9000";

// The started agent (started here when the start-up case did not run first).
inline bool Started() {
  World::get().prepare();
  return g_cma_agent_init_flag == 1 || CMA_initAgent(kAgentText) == 0;
}

// How many threads sleep on the fake clock: as many as were parked after the last move, at least the CM
// timer thread and "cmckfault".
inline size_t &Sleepers() {
  static size_t n = 2;
  return n;
}

// Returns once the threads that sleep on the clock are parked again. A thread the case saw act (a report
// reached a fake server) may not be back in its sleep yet, and one just started has not slept at all:
// "cmckfault" sweeps once before its first sleep, so a record armed before it sleeps is sent by that
// sweep, and a move of the clock made before it sleeps would not wake it at the next deadline.
inline bool Settle() { return World::get().clock->wait_sleepers(Sleepers()); }

// Moves the fake clock, the sleepers settled first, and returns once they are parked again: what the
// move woke has run.
inline void Step(u64 us) {
  tvax_test::FakeClock &clock = *World::get().clock;
  (void)Settle();
  const size_t parked = clock.sleepers();
  clock.advance_us(us);
  (void)clock.wait_sleepers(parked);
  Sleepers() = clock.sleepers();
}

using fsm_test::BigLock;

// A copy of a record of either table.
struct Snap {
  bool present = false;
  u32 state = 0;
  cm_agent_instance_ht_data_s rec{};
};
inline Snap Inst(u32 lsid, bool rf = false) {
  BigLock l;
  Snap s;
  cm_agent_instance_ht_data_s *r = rf ? cm_agent_rf_instance_ht_find(lsid) : cm_agent_instance_ht_find(lsid);
  if (r == nullptr) return s;
  s.present = true;
  s.rec = *r;
  s.state = rf ? 0 : fsmGetState(r->conInst);
  return s;
}
inline bool InState(u32 lsid, u32 state) {
  const Snap s = Inst(lsid);
  return s.present && s.state == state;
}

// One fake CM server endpoint with its fault side.
struct Server {
  std::unique_ptr<nrv_test::FakeCmFault> fault;
  nrv_test::FakeCms cms;  // after fault: stopped first, so no block reaches a freed fault side
  u32 ls_id = 0;
  u32 pad = 0;
  bool Start(u32 ls, u32 pad_) {
    ls_id = ls;
    pad = pad_;
    fault = std::make_unique<nrv_test::FakeCmFault>(cms, ls);
    cms.OnBlock([this](const nrv_test::FakeCmsBlock &b) { fault->OnBlock(b); });
    nrv_test::FakeCmsOptions o;
    o.mid = 392;
    o.sub_mid = pad != 0 ? 7 : 0;
    o.ls_id = ls;
    return cms.Start(o);
  }
  std::string url() const { return "127.0.0.1:" + std::to_string(cms.port()); }
  cm_server_ip_info_s entry() const {
    cm_server_ip_info_s e{};
    snprintf(e.ip, sizeof e.ip, "%s", url().c_str());
    e.ls_id = ls_id;
    e.pad = pad;
    return e;
  }
};

// A slot's servers written into a record.
inline void SetSlot(CM_AGENT_CMC_MAP_INFO_S &slot, u64 session, const std::vector<Server *> &servers) {
  slot.cmSession = session;
  slot.cm_num = static_cast<u32>(servers.size());
  for (size_t j = 0; j < servers.size(); ++j) slot.server_ip[j] = servers[j]->entry();
}

// An acknowledgement as the message layer hands it over (big lock held).
inline void Ack(u32 lsid, u32 version, u64 session) {
  const std::string body = nrv_test::FakeCmFault::PackFault(lsid, version, session, 1u);
  CM_MSG_HANDLE_CTX_S ctx{};
  BigLock l;
  cm_agent_handle_fault_ack_fn(const_cast<char *>(body.data()), static_cast<u32>(body.size()), &ctx);
}

}  // namespace cma_test
