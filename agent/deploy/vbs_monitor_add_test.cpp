#include "vbs_monitor_add.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "deploy_test_support.h"
#include "handlers/cluster_info_entries.h"
#include "handlers/mdc_exchange.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"

namespace {

using node_deploy_test::DeployTest;
using nrv_test::FakeStorage;
using nrv_test::StorageReply;

// SetUp() stores this as the cluster serial and kMonitorConf repeats it in the file name, so the
// two constants change together.
constexpr const char *kSerial = "2102351SANDBOX0000001";
// Launch lines are compared with this bare path, but the writers' calls with root_->Path() of it.
constexpr const char *kMonitorConf = "/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg";

// What the configuration-file writers were handed, and what they answer.
struct Writers {
  // One line per writer call, in call order, so a comparison of the whole vector also checks the
  // order of the steps.
  std::vector<std::string> calls;
  // The codes the writers return. 0 lets the deployment go on, and a test sets one to make that
  // step fail.
  int write = 0, expansion = 0, port_groups = 0, rollback = 0;
};
// The writer lambdas capture nothing and reach the current test's record through this pointer, so
// it must be set whenever a registered writer can run.
Writers *g_writers = nullptr;

// The lambdas are matched to the writers by position: write, expansion, port groups, rollback. The
// first two have the same signature, so swapping them would still compile and only the recorded
// words would show it.
void RegisterWriters() {
  set_vbs_cfg_writers({
      [](add_vbs_req_v52 *req, const char *file, uint8_t v) {
        g_writers->calls.push_back("write " + std::string(req->manager_ip) + " " + file + " " + std::to_string(v));
        return g_writers->write;
      },
      [](add_vbs_req_v52 *req, const char *file, uint8_t v) {
        g_writers->calls.push_back("expansion " + std::string(req->manager_ip) + " " + file + " " + std::to_string(v));
        return g_writers->expansion;
      },
      [](portgroup_info *, const char *file) {
        g_writers->calls.push_back(std::string("port_groups ") + file);
        return g_writers->port_groups;
      },
      [](const char *ip, int32_t id, const char *file) {
        g_writers->calls.push_back("rollback " + std::string(ip) + " " + std::to_string(id) + " " + file);
        return g_writers->rollback;
      },
  });
}

// Gives each test an empty client table, recording writers that succeed, and a start wait of three
// polls.
class VbsMonitorAdd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // The table outlives a test, and an entry left in it would make that test's ids and ports
    // count as used here.
    free_vbs_op_info();
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "%s", kSerial);
    g_agent_sys_val.cluster_ip_family = IP_FAMILY_IPV4;
    writers_ = std::make_unique<Writers>();
    g_writers = writers_.get();
    RegisterWriters();
    // Without the setting the wait would run to 60 polls. This call writes under root_, so it has
    // to follow the base SetUp().
    PollLimit(3);
  }
  void TearDown() override {
    // The writers go before the pointer they dereference is cleared.
    set_vbs_cfg_writers({});
    g_writers = nullptr;
    free_vbs_op_info();
    DeployTest::TearDown();
  }
  // The request's manager is the node's: the start wait asks that manager's VBS.
  void Manager(const char *ip) {
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", ip);
    // Req() hands out a pointer into this string, so call Manager() first and build the request
    // afterwards; a request made earlier may point at freed or changed text.
    manager_ = ip;
  }
  // Writes the time-out file and has it read again, so the new limit holds from the next start
  // wait. A failed ASSERT leaves only this function, not the calling test.
  static void PollLimit(int polls) {
    oru_test::WriteFile(root_->Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"),
                        "start_vbs_time_out=" + std::to_string(polls) + "\n");
    ASSERT_EQ(init_time_out_conf(), 0);
  }
  // The request borrows manager_ and the vector's storage, so both must outlive it and the vector
  // must not grow meanwhile.
  add_vbs_req_v52 Req(std::vector<vbs_id_port_info> *vbs) {
    add_vbs_req_v52 r{};
    r.manager_ip = manager_.data();
    r.vbs_info = vbs->data();
    // The length is in bytes, not in VBS: two VBS give 2 * sizeof(vbs_id_port_info).
    r.vbs_info_len = static_cast<uint16_t>(vbs->size() * sizeof(vbs_id_port_info));
    return r;
  }
  // The (id, port) pairs of a manager in table order. A manager without an entry gives an empty
  // list, the same as an entry with no VBS. The record is walked with no lock taken here, so use
  // it when no other thread changes the table.
  static std::vector<std::pair<uint32_t, uint16_t>> Entry(const char *ip) {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    const vbs_op_info_s_m *rec = get_vbs_op_info_by_manager_ip(ip);
    if (rec == nullptr) return out;
    for (int i = 0; i < rec->vbs_num; ++i) {
      out.emplace_back(rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid, rec->vbs_sock_info[i].vbs_id_port_info.vbs_port);
    }
    return out;
  }
  // The ids the cluster-information list holds for a manager, in stored order, or an empty list
  // when it has no record.
  static std::vector<int> ClusterIds(const char *ip) {
    const cluster_vbs_info_t *rec = get_vbs_cluster_info_by_manager_ip(ip);
    if (rec == nullptr) return {};
    return std::vector<int>(rec->vbs_id, rec->vbs_id + rec->vbs_num);
  }
  // Keeps the recorded lines that contain the word, in call order. Arguments are recorded in
  // brackets, so "[add_vbs]" matches one whole argument while "refresh_usb" matches anywhere in
  // the line.
  static std::vector<std::string> ScriptCalls(const char *word) {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.find(word) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  static std::string Launch(uint32_t id) {
    return "norvane_agent_handle.sh [add_vbs] [" + std::to_string(id) + "] [" + kMonitorConf + "] [0]";
  }

  // Owns the record that g_writers points to.
  std::unique_ptr<Writers> writers_;
  std::string manager_ = "10.0.0.9";
};

// Ids and ports count up together: Vbs(3, 80, 24000) gives {80, 24000}, {81, 24001}, {82, 24002}.
std::vector<vbs_id_port_info> Vbs(int n, uint32_t first_id = 1, uint16_t first_port = 20000) {
  std::vector<vbs_id_port_info> v;
  for (int i = 0; i < n; ++i) v.push_back({first_id + static_cast<uint32_t>(i), static_cast<uint16_t>(first_port + i)});
  return v;
}

// The client-table entry: addresses by version, at most 10 VBS, ids before ports.
TEST_F(VbsMonitorAdd, ClientTableEntries) {
  // 39 characters, so it fits a 64-byte address whole, while the 16-character form ends after
  // "fd00:1234:5678:9".
  std::string wide = "fd00:1234:5678:9abc:def0:1234:5678:9abc";
  const struct {
    const char *name;
    uint8_t version;
    int family;
    int count;
    int want;
    const char *manager;
    const char *vbs_ip;
  } cases[] = {
      {"ten, wide", 52, IP_FAMILY_IPV6, 10, 0, wide.c_str(), "::1"},
      {"ten, wide ipv4", 42, IP_FAMILY_IPV4, 10, 0, wide.c_str(), "127.0.0.1"},
      {"old version cuts the manager to 16", 41, IP_FAMILY_IPV6, 2, 0, "fd00:1234:5678:9", "127.0.0.1"},
      {"version 50 is old", 50, IP_FAMILY_IPV6, 2, 0, "fd00:1234:5678:9", "127.0.0.1"},
      {"eleven", 52, IP_FAMILY_IPV4, 11, 1, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    free_vbs_op_info();
    g_agent_sys_val.cluster_ip_family = c.family;
    std::vector<vbs_id_port_info> v = Vbs(c.count);
    add_vbs_req_v52 r{};
    r.manager_ip = wide.data();
    r.vbs_info = v.data();
    r.vbs_info_len = static_cast<uint16_t>(v.size() * sizeof(vbs_id_port_info));
    ASSERT_EQ(add_vbs_node(&r, c.version), c.want);
    if (c.want != 0) {
      // A refused request must leave no half-filled entry behind.
      EXPECT_EQ(g_vbs_op_info.vbs_manager_num, 0);
      continue;
    }
    ASSERT_EQ(g_vbs_op_info.vbs_manager_num, 1);
    const vbs_op_info_s_m *rec = g_vbs_op_info.head;
    EXPECT_STREQ(rec->manager_ip, c.manager);
    EXPECT_STREQ(rec->vbs_ip, c.vbs_ip);
    ASSERT_EQ(rec->vbs_num, c.count);
    for (int i = 0; i < c.count; ++i) {
      // The unary plus passes a copy of the value, so the macro binds no reference to the struct's
      // own field.
      EXPECT_EQ(rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid, +v[i].vbs_nid);
      EXPECT_EQ(rec->vbs_sock_info[i].vbs_id_port_info.vbs_port, +v[i].vbs_port);
      EXPECT_EQ(rec->vbs_sock_info[i].vbs_sock, -1);
      EXPECT_EQ(rec->vbs_sock_info[i].vbs_status, 0);
    }
  }
}

// A registered VBS {1, 20000} of another manager: the id is tested before the port of each pair.
TEST_F(VbsMonitorAdd, IdsAndPortsOfEveryManagerAreUnique) {
  Manager("10.0.0.1");
  std::vector<vbs_id_port_info> first = Vbs(1);
  add_vbs_req_v52 r = Req(&first);
  ASSERT_EQ(add_vbs_node(&r, 52), 0);
  const struct {
    const char *name;
    uint32_t id;
    uint16_t port;
    int want;
  } cases[] = {
      {"id and port taken", 1, 20000, DA_ERR_ADD_VBS_ID_IS_USED},
      {"id taken", 1, 30000, DA_ERR_ADD_VBS_ID_IS_USED},
      {"port taken", 2, 20000, DA_ERR_ADD_VBS_PORT_IS_USED},
      {"both free", 2, 30000, 0},
  };
  // The order of the cases matters: "both free" registers id 2 and port 30000, so it comes last.
  // Run before "port taken", it would turn that answer into the id's code.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vbs_op_info_s_m cand{};
    cand.vbs_num = 2;
    // A free pair stands first, so the check has to go on to the second pair to find the clash.
    cand.vbs_sock_info[0].vbs_id_port_info = {9, 9};
    cand.vbs_sock_info[1].vbs_id_port_info = {c.id, c.port};
    EXPECT_EQ(check_vbs_id_and_port_exists(&cand), c.want);
    // The same pair is then offered by a manager without an entry, which shows that the check
    // covers the other managers' VBS and that its code comes back unchanged.
    std::vector<vbs_id_port_info> v{{c.id, c.port}};
    EXPECT_EQ(add_expansion_vbs_node("10.0.0.2", v.data(), 1), c.want);
    if (c.want == 0) {
      EXPECT_EQ(g_vbs_op_info.head->manager_ip, std::string("10.0.0.2")) << "a new entry at the head";
    }
  }
  EXPECT_EQ(check_vbs_id_and_port_exists(nullptr), 1);
  EXPECT_EQ(g_vbs_op_info.vbs_manager_num, 2);
}

// An entry holds at most 10 VBS: an expansion past that is refused whole and leaves the entry as it was.
TEST_F(VbsMonitorAdd, ExpansionOfAnEntry) {
  const struct {
    const char *name;
    int have;
    int add;
    int want;
    size_t after;
  } cases[] = {
      {"8 + 2", 8, 2, 0, 10},
      {"8 + 3", 8, 3, 1, 8},
      {"0 + 11", 0, 11, 1, 0},
      {"no entry + 3", 0, 3, 0, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    free_vbs_op_info();
    if (c.have > 0) {
      std::vector<vbs_id_port_info> have = Vbs(c.have);
      ASSERT_EQ(add_expansion_vbs_node("10.0.0.3", have.data(), static_cast<uint16_t>(have.size())), 0);
    }
    // Ids from 100 and ports from 30000 never meet the existing ones from 1 and 20000, so a
    // refusal can only come from the count.
    std::vector<vbs_id_port_info> add = Vbs(c.add, 100, 30000);
    EXPECT_EQ(add_expansion_vbs_node("10.0.0.3", add.data(), static_cast<uint16_t>(add.size())), c.want);
    std::vector<std::pair<uint32_t, uint16_t>> got = Entry("10.0.0.3");
    ASSERT_EQ(got.size(), c.after);
    if (c.want == 0 && c.after > 0) {
      // The last pair added: for 8 + 2 it is id 99 + 2 = 101 and port 29999 + 2 = 30001.
      EXPECT_EQ(got.back(), std::make_pair(99u + c.add, static_cast<uint16_t>(29999 + c.add)));
    }
  }
}

// Two adds of one id at once: exactly one registers, every round.
TEST_F(VbsMonitorAdd, ConcurrentAddsOfOneIdRegisterOnce) {
  for (int round = 0; round < 50; ++round) {
    free_vbs_op_info();
    std::vector<vbs_id_port_info> v = Vbs(1, 7, 21000);
    // Two managers share one id and port, so the loser is refused for the id, which is tested
    // before the port.
    std::string a = "10.0.1.1", b = "10.0.1.2";
    add_vbs_req_v52 ra{}, rb{};
    ra.manager_ip = a.data();
    rb.manager_ip = b.data();
    ra.vbs_info = rb.vbs_info = v.data();
    ra.vbs_info_len = rb.vbs_info_len = sizeof(vbs_id_port_info);
    // Both threads spin on this flag, so they enter the add at nearly the same moment instead of
    // one finishing while the other is still being created.
    std::atomic<int> go{0};
    int ret_a = -1, ret_b = -1;
    std::thread ta([&] {
      while (go.load() == 0) {
      }
      ret_a = add_vbs_node(&ra, 52);
    });
    std::thread tb([&] {
      while (go.load() == 0) {
      }
      ret_b = add_vbs_node(&rb, 52);
    });
    go = 1;
    ta.join();
    tb.join();
    // Adds up the successes: 2 would mean that both passed the uniqueness check before either was
    // inserted.
    ASSERT_EQ((ret_a == 0) + (ret_b == 0), 1) << "round " << round;
    // The winner returns 0, so the larger value is the loser's code. The results are read after
    // both joins, so the threads no longer write them.
    ASSERT_EQ(std::max(ret_a, ret_b), DA_ERR_ADD_VBS_ID_IS_USED);
    ASSERT_EQ(g_vbs_op_info.vbs_manager_num, 1);
  }
}

// The add in its order: configuration file, client table, modules, launch, wait, cluster file, backup.
TEST_F(VbsMonitorAdd, AddStartsAndRecordsEveryVbs) {
  Manager("10.0.2.1");
  // Each fake listens on a port of its own, which becomes the VBS's port, so the start wait finds
  // both answering.
  FakeStorage a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<vbs_id_port_info> v{{11, static_cast<uint16_t>(a.port())}, {12, static_cast<uint16_t>(b.port())}};
  add_vbs_req_v52 r = Req(&v);
  EXPECT_EQ(vbs_monitor_add_v52(&r, 52), 0);
  EXPECT_EQ(writers_->calls, (std::vector<std::string>{"write 10.0.2.1 " + root_->Path(kMonitorConf) + " 52"}));
  EXPECT_EQ(Entry("10.0.2.1").size(), 2u);
  EXPECT_EQ(ClusterIds("10.0.2.1"), (std::vector<int>{11, 12}));
  // The modules are loaded once, the launches follow the list order, and the backup of the cluster
  // file comes last.
  std::vector<std::string> want{"norvane_agent_handle.sh [ko_operate] [vbs_load_ko]", Launch(11), Launch(12),
                                node_deploy_test::kUsbInfo};
  std::vector<std::string> got;
  for (const std::string &l : CallLines()) {
    // Other script runs are left out, so the comparison fixes only the order of these steps.
    if (l.find("ko_operate") != std::string::npos || l.find("add_vbs") != std::string::npos ||
        l.find("refresh_usb") != std::string::npos) {
      got.push_back(l);
    }
  }
  EXPECT_EQ(got, want);
  // At least one request on each port proves that the wait asked both VBS, however many polls it
  // took.
  EXPECT_GE(a.Requests().size(), 1u);
  EXPECT_GE(b.Requests().size(), 1u);
}

// Every failure ends the add with its code and runs no later step.
TEST_F(VbsMonitorAdd, AddFailures) {
  const struct {
    const char *name;
    int count;
    int write;
    const char *reply;  // a stand-in reply line
    int polls;
    bool vbs_up;
    int want;
    // The number of launch lines that reach the script, which shows how far the add got.
    size_t launches;
    // Whether the client table still holds the entry afterwards. A failure after the registration
    // does not take it out: with "modules not loaded" nothing is launched, yet the entry stays.
    bool registered;
  } cases[] = {
      {"eleven VBS", 11, 0, nullptr, 3, true, DA_ERR_PARA, 0, false},
      {"file not written", 2, DA_ERR_WRITE_NORVANE_FILE, nullptr, 3, true, DA_ERR_WRITE_NORVANE_FILE, 0, false},
      {"modules not loaded", 2, 0, "norvane_agent_handle.sh ko_operate* result=1;value=x;", 3, true, DA_ERR_KO_LOAD, 0,
       true},
      {"modules held by another VBS", 2, 0, "norvane_agent_handle.sh ko_operate* result=2;value=x;", 3, true,
       NRV_ERR_VBS_KO_LOAD_CONFLICT, 0, true},
      {"time-out 0 after launching", 2, 0, nullptr, 0, true, DA_ERR_START_PROCESS_TIMEOUT, 2, true},
      {"a VBS never answers", 2, 0, nullptr, 3, false, DA_ERR_START_PROCESS_TIMEOUT, 2, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    free_vbs_op_info();
    SupervisionTest::ClearCalls();
    // Back to the default replies, so a failure set for one case does not reach the next.
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    if (c.reply != nullptr) AddReply(c.reply);
    PollLimit(c.polls);
    writers_->calls.clear();
    writers_->write = c.write;
    // A new address per case keeps an earlier case's records out of the lookups below.
    const std::string ip = "10.0.3." + std::to_string(++n);
    Manager(ip.c_str());
    FakeStorage up;
    ASSERT_TRUE(up.ok());
    std::vector<vbs_id_port_info> v = Vbs(c.count, 40, 20000);
    // The first VBS can always answer. The second needs a chosen port only in the last case, since
    // the others end without depending on its answer.
    v[0].vbs_port = static_cast<uint16_t>(up.port());
    NrvRefusedPort down;  // held to the case's end: a port let go could be taken meanwhile
    if (!c.vbs_up) {
      ASSERT_GT(down.port(), 0);
      v[1].vbs_port = static_cast<uint16_t>(down.port());
    }
    add_vbs_req_v52 r = Req(&v);
    const unsigned long t0 = nrv_wait_clock_ms();
    EXPECT_EQ(vbs_monitor_add_v52(&r, 52), c.want);
    EXPECT_EQ(ScriptCalls("[add_vbs]").size(), c.launches);
    EXPECT_EQ(Entry(ip.c_str()).empty(), !c.registered);
    // The cluster file is written after the wait, so no failure up to then may leave ids in it.
    EXPECT_TRUE(ClusterIds(ip.c_str()).empty());
    EXPECT_TRUE(ScriptCalls("refresh_usb").empty());
    if (c.want == DA_ERR_START_PROCESS_TIMEOUT) {
      // The comparison is exact, so this clock must advance by the polls' waits alone: 3 polls
      // make 3000 ms and a limit of 0 makes 0.
      EXPECT_EQ(nrv_wait_clock_ms() - t0, 1000UL * c.polls);
    }
  }
}

// The launch runner ignores the script's answer: a launch fails when its line cannot be run, and the
// first such failure ends the launches.
TEST_F(VbsMonitorAdd, LaunchFailures) {
  std::vector<vbs_id_port_info> v = Vbs(2);
  // The line break in the path makes a command line that cannot be run.
  EXPECT_EQ(start_vbs_service_inner(v.data(), 2, "/tmp/a\nb.cfg"), DA_ERR_ADD_VBS);
  // A line longer than its 256 bytes (a long root's folders in it) is refused, never cut and run.
  EXPECT_EQ(start_vbs_service_inner(v.data(), 2, ("/" + std::string(200, 'c') + ".cfg").c_str()), DA_ERR_ADD_VBS);
  EXPECT_EQ(start_vbs_service(v.data(), 2, "/tmp/a\nb.cfg"), DA_ERR_ADD_VBS);
  EXPECT_EQ(start_vbs_service_inner(v.data(), 0, kMonitorConf), DA_ERR_ADD_VBS);
  EXPECT_EQ(start_vbs_service_inner(nullptr, 2, kMonitorConf), DA_ERR_ADD_VBS);
  EXPECT_EQ(start_vbs_service_inner(v.data(), 2, nullptr), DA_ERR_ADD_VBS);
  // A null list has its own code here, while the inner function answers the same input with
  // DA_ERR_ADD_VBS.
  EXPECT_EQ(start_vbs_service(nullptr, 2, kMonitorConf), DA_ERR_PARA);
  EXPECT_EQ(start_vbs_service(v.data(), 0, kMonitorConf), DA_ERR_ADD_VBS) << "nothing launched is no success";
  // Covers all the calls above: none of them got as far as the script.
  EXPECT_TRUE(ScriptCalls("[add_vbs]").empty());
}

// The expansion: manager address checked, files, table, launch, reload notice, cluster file, backups.
// A few seconds: a dozen stand-in script runs.
TEST_F(VbsMonitorAdd, Expansion) {
  Manager("10.0.4.1");
  // No server is started for these eight, so the expansion can only succeed if it waits for the
  // new VBS alone.
  std::vector<vbs_id_port_info> have = Vbs(8, 50, 22000);
  ASSERT_EQ(add_expansion_vbs_node("10.0.4.1", have.data(), 8), 0);
  ASSERT_EQ(set_norvane_cluster_vbs_info(have.data(), 8, "10.0.4.1"), 0);
  FakeStorage a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<vbs_id_port_info> add{{61, static_cast<uint16_t>(a.port())}, {62, static_cast<uint16_t>(b.port())}};
  add_vbs_req_v52 r = Req(&add);
  // Drops the script runs of the preparation, so the exact lists below hold only what the
  // expansion does.
  SupervisionTest::ClearCalls();
  EXPECT_EQ(vbs_monitor_expansion_v52(&r, 51), 0);
  EXPECT_EQ(writers_->calls, (std::vector<std::string>{"expansion 10.0.4.1 " + root_->Path(kMonitorConf) + " 51",
                                                       "port_groups " + root_->Path(kMonitorConf)}));
  EXPECT_EQ(Entry("10.0.4.1").size(), 10u);
  EXPECT_EQ(ClusterIds("10.0.4.1"), (std::vector<int>{50, 51, 52, 53, 54, 55, 56, 57, 61, 62}));
  EXPECT_EQ(ScriptCalls("[add_vbs]"), (std::vector<std::string>{Launch(61), Launch(62)}));
  EXPECT_EQ(ScriptCalls("notify_process"),
            (std::vector<std::string>{"multi_pool_oper.sh [notify_process] [10.0.4.1] [2] [12] [65535]"}));
  // Two backups in this order: the reload notice copies its file first, then the cluster file
  // follows.
  EXPECT_EQ(ScriptCalls("refresh_usb"), (std::vector<std::string>{node_deploy_test::kUsbMon, node_deploy_test::kUsbInfo}));

  // One more is refused before any launch; the entry keeps its ten.
  SupervisionTest::ClearCalls();
  writers_->calls.clear();
  // The entry holds ten, so one more would make eleven. The id and port are unused, which leaves
  // the count as the reason for the refusal.
  std::vector<vbs_id_port_info> more{{63, 23000}};
  r = Req(&more);
  EXPECT_EQ(vbs_monitor_expansion_v52(&r, 52), 1);
  EXPECT_TRUE(ScriptCalls("[add_vbs]").empty());
  EXPECT_EQ(Entry("10.0.4.1").size(), 10u);
}

// Each case stops the expansion at a later step, from the request checks through the two writers
// to the reload notice, and in none of them may the cluster file gain the new ids.
TEST_F(VbsMonitorAdd, ExpansionRefusals) {
  const struct {
    const char *name;
    const char *manager;
    int count;
    // The expansion writer's code is returned as it is, but a failed port-group write becomes
    // DA_ERR_WRITE_NORVANE_FILE whatever the writer answered (1 here).
    int expansion, port_groups;
    const char *reply;
    int want;
    // 0 means refused before any file was touched, 1 that the expansion writer ended it, 2 that
    // the port groups were tried too.
    size_t writer_calls;
  } cases[] = {
      {"eleven", "10.0.5.1", 11, 0, 0, nullptr, DA_ERR_PARA, 0},
      {"shell text in the manager", "10.0.5.1;reboot", 1, 0, 0, nullptr, DA_ERR_PARA, 0},
      {"file not written", "10.0.5.2", 1, DA_ERR_PARA, 0, nullptr, DA_ERR_PARA, 1},
      {"port groups not written", "10.0.5.3", 1, 0, 1, nullptr, DA_ERR_WRITE_NORVANE_FILE, 2},
      {"reload notice fails", "10.0.5.4", 1, 0, 0, "multi_pool_oper.sh notify_process* exit=1 result=1;value=x;",
       DA_ERR_PROCESS_MONITOR, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    free_vbs_op_info();
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    if (c.reply != nullptr) AddReply(c.reply);
    SupervisionTest::ClearCalls();
    writers_->calls.clear();
    writers_->expansion = c.expansion;
    writers_->port_groups = c.port_groups;
    Manager(c.manager);
    // The reload notice comes after the launch and its wait, so that case needs a VBS that
    // answers.
    FakeStorage up;
    ASSERT_TRUE(up.ok());
    std::vector<vbs_id_port_info> v = Vbs(c.count, 70, static_cast<uint16_t>(up.port()));
    add_vbs_req_v52 r = Req(&v);
    EXPECT_EQ(vbs_monitor_expansion_v52(&r, 52), c.want);
    EXPECT_EQ(writers_->calls.size(), c.writer_calls);
    EXPECT_TRUE(ClusterIds(c.manager).empty());
  }
}

// The removal treats every listed VBS even when every step fails: the manager address reaches the
// script as one argument, the client table and the cluster file lose each listed id. A few seconds:
// each removal step is a stand-in script run.
TEST_F(VbsMonitorAdd, RemovalWithEveryScriptFailing) {
  const char *ip = "10.0.6.1";
  std::vector<vbs_id_port_info> v = Vbs(3, 80, 24000);
  ASSERT_EQ(add_expansion_vbs_node(ip, v.data(), 3), 0);
  ASSERT_EQ(set_norvane_cluster_vbs_info(v.data(), 3, ip), 0);
  AddReply("norvane_agent_handle.sh clear_vbs* exit=1 result=1;value=x;");
  // With the script failing as well, both the stop and the configuration rollback report errors
  // for each VBS.
  writers_->rollback = DA_ERR_WRITE_NORVANE_FILE;
  SupervisionTest::ClearCalls();
  // The first and the last are dropped and the middle one stays, so a removal that cut the list by
  // count instead of by id would show.
  std::vector<vbs_id_port_info> drop{v[0], v[2]};
  // Failed steps do not change the result, so a caller cannot tell from 0 that the script or the
  // rollback worked.
  EXPECT_EQ(vbs_monitor_remove(ip, drop.data(), 2), 0);
  EXPECT_EQ(ScriptCalls("clear_vbs"), (std::vector<std::string>{"norvane_agent_handle.sh [clear_vbs] [10.0.6.1] [80]",
                                                                 "norvane_agent_handle.sh [clear_vbs] [10.0.6.1] [82]"}));
  EXPECT_EQ(writers_->calls, (std::vector<std::string>{"rollback 10.0.6.1 80 " + root_->Path(kMonitorConf),
                                                       "rollback 10.0.6.1 82 " + root_->Path(kMonitorConf)}));
  EXPECT_EQ(Entry(ip), (std::vector<std::pair<uint32_t, uint16_t>>{{81, 24001}}));
  EXPECT_EQ(ClusterIds(ip), (std::vector<int>{81}));

  // A word with shell text still reaches the script as one argument.
  SupervisionTest::ClearCalls();
  // This manager has no entry and no cluster record, and the removal still runs the script and
  // returns 0.
  EXPECT_EQ(vbs_monitor_remove("10.0.6.2 x;y", drop.data(), 1), 0);
  EXPECT_EQ(ScriptCalls("clear_vbs"), (std::vector<std::string>{"norvane_agent_handle.sh [clear_vbs] [10.0.6.2 x;y] [80]"}));
  EXPECT_EQ(vbs_monitor_remove(nullptr, drop.data(), 1), 1);
  EXPECT_EQ(vbs_monitor_remove(ip, nullptr, 1), 1);
}

// Without registered writers the add and the expansion fail at their first file, never succeed.
TEST_F(VbsMonitorAdd, UnregisteredWritersFail) {
  // Takes away the writers that SetUp() registered.
  set_vbs_cfg_writers({});
  Manager("10.0.7.1");
  std::vector<vbs_id_port_info> v = Vbs(1, 90, 25000);
  add_vbs_req_v52 r = Req(&v);
  EXPECT_EQ(vbs_monitor_add_v52(&r, 52), DA_ERR_WRITE_NORVANE_FILE);
  // The same request can be used again because the failed add registered nothing, so its id is
  // still free.
  EXPECT_EQ(vbs_monitor_expansion_v52(&r, 52), DA_ERR_WRITE_NORVANE_FILE);
  EXPECT_EQ(vbs_deploy_rollback_expansion_cfg("10.0.7.1", 90, "x"), DA_ERR_WRITE_NORVANE_FILE);
  EXPECT_TRUE(ScriptCalls("[add_vbs]").empty());
  // The file step comes before the registration in both deployments, so neither leaves an entry.
  EXPECT_EQ(g_vbs_op_info.vbs_manager_num, 0);
}

}  // namespace
