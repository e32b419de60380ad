// OSD entries of whole requests, the peer controller's OSDs and the serial lookup that never waits,
// over the monitor file of a sandbox root and the stand-in scripts.
#include "osd_entries.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "monitor_file.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using supervision_test::SupervisionTest;

class OsdEntriesTest : public SupervisionTest {
 protected:
  static std::vector<osd_info_v52> Entries(std::initializer_list<const char *> sns) {
    std::vector<osd_info_v52> out;
    nrv_u16 vnode = 0;
    for (const char *sn : sns) {
      osd_info_v52 e{};
      snprintf(e.osd_sn, sizeof(e.osd_sn), "%s", sn);
      e.vnode_id = vnode++;
      out.push_back(e);
    }
    return out;
  }
  static add_osd_req_v52 Request(std::vector<osd_info_v52> &entries, nrv_u8 own_side) {
    add_osd_req_v52 r{};
    r.poolId = 2;
    r.own_side = own_side;
    r.osd_info_len = static_cast<nrv_u32>(entries.size() * sizeof(osd_info_v52));
    r.osd_info = entries.data();
    return r;
  }
  static std::string Peer(int num, std::initializer_list<std::pair<const char *, const char *>> entries) {
    std::string s = "[OPPOSITE_OSD_PROCESS]\nprocess_name=OSD\nopposite_osd_2_num=" + std::to_string(num) + "\n";
    int i = 1;
    for (const auto &[para, is_monitor] : entries) {
      std::string k = "opposite_osd_2_" + std::to_string(i++);
      s += k + "_para=" + para + "\n" + k + "_is_monitor=" + is_monitor + "\n" + k + "_vnode_id=" +
           std::to_string(i) + "\n";
    }
    return s;
  }
};

TEST_F(OsdEntriesTest, RequestEntriesGoToTheSectionOfTheirSide) {
  struct Case {
    const char *what;
    nrv_u8 own_side;
    std::vector<const char *> sns;
    int ret;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"own side", 1, {"A1", "A2"}, 0, {"osd_2_1_para=A1", "osd_2_2_para=A2"}, {"opposite_"}},
      {"peer side", 0, {"A1"}, 0, {"opposite_osd_2_1_para=A1"}, {"\nosd_2_1_para"}},
      {"bad serial third of four", 1, {"A1", "A2", "A3;x", "A4"}, DA_ERR_PARA,
       {"osd_2_1_para=A1", "osd_2_2_para=A2"}, {"A3", "A4"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetFile("");
    std::vector<osd_info_v52> entries;
    for (const char *sn : c.sns) {
      osd_info_v52 e{};
      snprintf(e.osd_sn, sizeof(e.osd_sn), "%s", sn);
      entries.push_back(e);
    }
    add_osd_req_v52 r = Request(entries, c.own_side);
    EXPECT_EQ(add_all_monitor_osd_to_file(&r), c.ret);
    std::string file = File();
    for (const std::string &p : c.present) EXPECT_NE(file.find(p), std::string::npos) << p << "\n" << file;
    for (const std::string &a : c.absent) EXPECT_EQ(file.find(a), std::string::npos) << a << "\n" << file;
  }
}

TEST_F(OsdEntriesTest, RemovingRequestEntriesStopsEachOsd) {
  auto entries = Entries({"A1", "A2"});
  add_osd_req_v52 r = Request(entries, 1);
  ASSERT_EQ(add_all_monitor_osd_to_file(&r), 0);
  ClearCalls();
  EXPECT_EQ(del_all_monitor_osd_from_file(&r), 0);
  EXPECT_NE(File().find("osd_2_1_is_monitor=False"), std::string::npos) << File();
  EXPECT_NE(File().find("osd_2_2_is_monitor=False"), std::string::npos) << File();
  std::string calls = Calls();
  EXPECT_NE(calls.find("norvane_agent_handle.sh [stop_one_osd] [A1]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("norvane_agent_handle.sh [stop_one_osd] [A2]"), std::string::npos) << calls;
}

TEST_F(OsdEntriesTest, PeerEntriesTakenOver) {
  struct Case {
    const char *what;
    std::string peer;
    int ret;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"entry 2 not watched", Peer(3, {{"P1", "True"}, {"P2", "False"}, {"P3", "True"}}), 0,
       {"osd_2_1_para=P1", "osd_2_2_para=P3", "osd_2_2_vnode_id=4"}, {"\nosd_2_3_para"}},
      {"count 513 writes nothing", Peer(513, {{"P1", "True"}}), 1, {}, {"\nosd_2_1_para"}},
      {"count not a number", Peer(0, {}) + "", 0, {}, {"\nosd_2_1_para"}},
      {"no peer section", "", 0, {}, {"\nosd_2_1_para"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetFile(c.peer);
    EXPECT_EQ(add_opposite_conf_to_own(2), c.ret);
    std::string file = File();
    for (const std::string &p : c.present) EXPECT_NE(file.find(p), std::string::npos) << p << "\n" << file;
    for (const std::string &a : c.absent) EXPECT_EQ(file.find(a), std::string::npos) << a << "\n" << file;
  }
}

TEST_F(OsdEntriesTest, PeerOsdsDroppedFromMemory) {
  SetFile(Peer(2, {{"P1", "False"}, {"P2", "True"}}));
  Link("OSD", "P1", 2);
  Link("OSD", "P2", 2);
  Link("OSD", "OWN", 2);
  EXPECT_EQ(del_opposite_memory_from_own(2), 0);
  process_node_s copy{};
  EXPECT_NE(process_monitor_get_process("OSD", "P1", &copy), 0);
  EXPECT_NE(process_monitor_get_process("OSD", "P2", &copy), 0);
  EXPECT_EQ(process_monitor_get_process("OSD", "OWN", &copy), 0);
  SetFile(Peer(513, {}));
  EXPECT_EQ(del_opposite_memory_from_own(2), 1);
}

TEST_F(OsdEntriesTest, PeerConfigurationScript) {
  EXPECT_EQ(del_opposite_conf_from_own(2), 0);
  EXPECT_NE(Calls().find("tavirn_handle.sh [del_opposite_conf_from_own] [2]"), std::string::npos) << Calls();
  AddReply("tavirn_handle.sh del_opposite_conf_from_own* result=1;value=x;");
  EXPECT_EQ(del_opposite_conf_from_own(2), 1);
}

TEST_F(OsdEntriesTest, SerialLookupNeverWaitsForTheOsdListMutex) {
  Link("OSD", "CARD1_64", 3);
  struct Case {
    const char *esn;
    int found;
  };
  const Case cases[] = {{"CARD1", 1}, {"CARD1_64", 1}, {"CARD2", 0}, {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(check_esn_is_in_memory(c.esn, 64), c.found) << c.esn;

  // The OSD step's snapshot answers while another thread holds the list mutex.
  std::mutex &m = g_process_monitor_lists.osd_process_monitor.process_monitor_lock;
  {
    std::lock_guard<std::mutex> lock(m);
    refresh_osd_para_snapshot_in_lock();
  }
  std::promise<void> held;
  std::promise<void> done;
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(m);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  for (const Case &c : cases) EXPECT_EQ(check_esn_is_in_memory(c.esn, 64), c.found) << c.esn;
  done.set_value();
  holder.join();
}

}  // namespace
