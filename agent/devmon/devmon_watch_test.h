// Test support for the link, counter, storm and bond watches: a laid root with stand-in scripts, the
// device table built from a /proc/net/dev fixture, the monitor's clock under the test's hand, and the
// NIC events the watches queue for the sub-health manager, read back in order.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config_test_support.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_down.h"
#include "devmon/devmon_records.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_subhealth_devmon.h"

namespace watch_test {

// The queued NIC records (tag 41), in queue order. Flush() waits until everything queued before it
// has been delivered (the queue is one FIFO drained by one thread).
class Events {
 public:
  static Events &Get() {
    static Events *e = new Events;
    return *e;
  }
  static void Intake(void *body, size_t len) {
    Events &e = Get();
    devmon_subscribe_reg_rsp r{};
    if (len < sizeof(r)) return;
    memcpy(&r, body, sizeof(r));
    std::lock_guard<std::mutex> lk(e.lock_);
    if (r.type == DEVMON_CLASS_NIC) e.nic_.push_back(r.entry[0].nic);
  }
  static void Mark(void *, size_t) {
    Events &e = Get();
    std::lock_guard<std::mutex> lk(e.lock_);
    ++e.marks_;
    e.cv_.notify_all();
  }
  void Clear() {
    Flush();
    std::lock_guard<std::mutex> lk(lock_);
    nic_.clear();
  }
  bool Flush() {
    int want;
    {
      std::lock_guard<std::mutex> lk(lock_);
      want = marks_ + 1;
    }
    char b = 0;
    handle_save_msg(9999, &b, 1, Mark);
    std::unique_lock<std::mutex> lk(lock_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return marks_ >= want; });
  }
  // The records so far (after a flush), optionally only those of one NIC.
  std::vector<devmon_rsp_nic_msg> Nic(const char *name = nullptr) {
    Flush();
    std::lock_guard<std::mutex> lk(lock_);
    std::vector<devmon_rsp_nic_msg> out;
    for (const auto &n : nic_) {
      if (name == nullptr || strncmp(n.nic_name, name, 16) == 0) out.push_back(n);
    }
    return out;
  }
  // The values of one field carrying news, in order.
  std::vector<uint32_t> Field(uint32_t devmon_rsp_nic_msg::*field, const char *name = nullptr) {
    std::vector<uint32_t> out;
    for (const auto &n : Nic(name)) {
      if ((n.*field & DEVMON_NEWS) != 0) out.push_back(n.*field);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<devmon_rsp_nic_msg> nic_;
  int marks_ = 0;
};

inline std::atomic<nrv_u64> g_tick{0};
inline nrv_u64 Tick() { return g_tick.load(); }
inline void AdvanceSec(nrv_u64 s) { g_tick += s * 1000 / devmon_timer_get_precision(); }

constexpr const char *kNetDevHead =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

// One /proc/net/dev line: receive packets, errors, drops; transmit packets, errors, drops.
inline std::string NetDevLine(const std::string &name, unsigned long long rx, unsigned long long rxe,
                              unsigned long long rxd, unsigned long long tx, unsigned long long txe,
                              unsigned long long txd) {
  return "  " + name + ": 1000 " + std::to_string(rx) + " " + std::to_string(rxe) + " " + std::to_string(rxd) +
         " 0 0 0 0 2000 " + std::to_string(tx) + " " + std::to_string(txe) + " " + std::to_string(txd) + " 0 0 0 0\n";
}

class Fixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf);
    net_subhealth_set_event_intake(Events::Intake);
    devmon_set_now_tick(Tick);
  }
  static void TearDownTestSuite() {
    devmon_set_now_tick(nullptr);
    net_subhealth_set_event_intake(nullptr);
    root_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
    devmon_get_conf();  // no devmon.conf here: every key takes its default
    devmon_switches_reset();
    destroy_eth_dev_info();
    nrv_init_bond_dev();
    g_storage_network_separate = -1;
    g_subhealth_check_count = 0;
    g_flash_window_id = 0;
    g_tick = 100000;
    Events::Get().Clear();
  }
  void TearDown() override {
    destroy_eth_dev_info();
    nrv_init_bond_dev();
  }
  // Devices of the kernel list, each of the given kind ("Ethernet", "InfiniBand"), all watched and up.
  static void Devices(const std::vector<std::pair<std::string, std::string>> &devs) {
    std::string text = kNetDevHead;
    std::string names;
    for (const auto &[name, kind] : devs) {
      text += NetDevLine(name, 1, 0, 0, 1, 0, 0);
      names += (names.empty() ? "" : "@") + name;
      Handler("query_nic_link_type?" + name, "result=0;value=" + kind + ";");
    }
    std::filesystem::create_directories(root_->Path("/proc/net"));
    root_->Write("/proc/net/dev", text);
    Handler("get_all_net_dev_name", "result=0;value=" + names + ";");
    Handler("is_three_net_env", "result=2;value=no;");
    Handler("query_all_nic_name_by_storage_type*", "result=2;value=none;");
    ASSERT_EQ(nrv_init_net_dev(), 0);
    for (const auto &d : devs) {
      ASSERT_EQ(nrv_set_net_dev_need_check_by_name(d.first.c_str(), 1, 0), 0);
      Edit(d.first.c_str(), [](nrv_net_device_t *dev) {
        dev->eth_net_device.link_status = 1;
        dev->eth_net_device.last_event_flag = 1;
        dev->eth_net_device.latest_link_down_tick = g_tick;
        dev->eth_net_device.latest_link_up_tick = g_tick;
        dev->eth_net_device.enqueue_flag = 1;
      });
    }
  }
  template <typename Fn>
  static void Edit(const char *name, Fn fn) {
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    nrv_net_device_t *d = devmon_find_dev_locked(name);
    ASSERT_NE(d, nullptr) << name;
    fn(d);
  }
  static nrv_eth_net_device_t Snap(const char *name) {
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    nrv_net_device_t *d = devmon_find_dev_locked(name);
    return d == nullptr ? nrv_eth_net_device_t{} : d->eth_net_device;
  }
  static void Handler(const std::string &pattern, const std::string &line) {
    root_->AddReply("sub_health_handler.sh " + pattern + " " + line);
  }
  static std::string Calls() { return root_->Read("/calls"); }
  static std::unique_ptr<conf_test::Root> root_;
};
inline std::unique_ptr<conf_test::Root> Fixture::root_;

}  // namespace watch_test
