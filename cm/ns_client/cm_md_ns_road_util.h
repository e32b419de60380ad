// Test helpers: what md-ns callbacks heard, and a process's md-ns handle on a real management-domain CM client, opened with
// ns_openForMdCMC against a fake domain worker (tests/fake_ns) over loop-back, on the real clock. The
// library comes up once per process: a suite that uses this runs in a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/cm_client.h"
#include "client/cm_client_manager.h"
#include "client/cm_client_resource.h"
#include "client/cm_local_service.h"
#include "cm_md_ns_client.h"
#include "common/cm_big_lock.h"
#include "common/cm_test_util.h"
#include "fake_ns/fake_md_ns.h"
#include "olm.h"
#include "tvax_await.h"

namespace md_road {

// What a handle's callbacks and watchers heard, as text, in the order they ran.
struct Heard {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(const std::string &s) {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(s);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  bool await(size_t n) {
    return tvax_test::await([&] { return all().size() >= n; });
  }
};

struct MdDomain {
  // The process's domain: opened by the first suite that asks (Open must succeed once) and closed when
  // the program ends, so that repeated runs of a suite share it (the library comes up once a process).
  static MdDomain &Process(u32 base);

  static constexpr u32 kClientLs = 31;
  static constexpr u32 kClusterId = 5;

  cm_test::SandboxRoot root;
  nrv_test::FakeMdNsWorker worker;
  ns_hdl_t hdl = 0xFFFFFFFFu;
  bool open = false;

  static const char *md_name() { return "pool--mdroad"; }
  static std::string cluster() { return "pool_" + std::to_string(kClusterId); }

  // The client's session with the worker is up: requests have a master and a session to carry.
  bool connected() { return connected(hdl); }
  bool connected(ns_hdl_t h) {
    std::shared_ptr<torvo::cm::client::cm_client> c = torvo::cm::client::cm_client_manager::get_instance()->get_client(h);
    std::shared_ptr<torvo::cm::client::local_service> ls = c != nullptr ? c->get_local_service() : nullptr;
    if (ls == nullptr) return false;
    CM_BIG_LOCK();
    const bool up = ls->get_session_id() == worker.session().session;
    CM_BIG_UNLOCK();
    return up;
  }

  static constexpr ns_hdl_t kNone = 0xFFFFFFFFu;
  // Opens a handle of client LS ls_id on the domain; kNone when the open failed.
  ns_hdl_t OpenHandle(u32 ls_id) {
    ns_open_mdcmc_param_s p{};
    p.lsId = ls_id;
    p.clusterId = kClusterId;
    strcpy(p.clusterType, "pool");
    strcpy(p.dsName, md_name());
    ns_hdl_t h = kNone;
    return ns_openForMdCMC(&h, worker.hosts().c_str(), nullptr, &p) == 0 ? h : kNone;
  }

  // Starts the fakes, opens the handle and waits for its session; gtest failures say what failed.
  void Open(u32 base) {
    std::filesystem::create_directories(root.path() + "/proc");
    std::ofstream(root.path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    ASSERT_TRUE(worker.Start(base + 1, base + 9, cluster(), md_name()));
    hdl = OpenHandle(kClientLs);
    ASSERT_NE(kNone, hdl);
    open = true;
    ASSERT_EQ(0, is_mdns_instance(hdl));
    ASSERT_TRUE(tvax_test::await([this] { return connected(); })) << "the client's session with the worker";
  }

  void Close() {
    if (open) {
      EXPECT_EQ(0, ns_close(hdl));
    }
    open = false;
    worker.Stop();
    cm_client_resource_reset();
    olm_msg_stop();
  }
};

namespace detail {
struct Env : ::testing::Environment {
  MdDomain *dom = nullptr;
  void TearDown() override {
    if (dom == nullptr) return;
    dom->Close();
    delete dom;
    dom = nullptr;
  }
};
}  // namespace detail

inline MdDomain &MdDomain::Process(u32 base) {
  static detail::Env *env = [] {
    auto *e = new detail::Env;
    ::testing::AddGlobalTestEnvironment(e);
    return e;
  }();
  if (env->dom == nullptr) {
    env->dom = new MdDomain;
    env->dom->Open(base);
  }
  return *env->dom;
}

}  // namespace md_road
