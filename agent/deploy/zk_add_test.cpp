/*
 * Runs the mount and add handlers against a temporary node whose scripts are replaced by canned
 * replies. Requests are built byte by byte in wire form, so decoding, file writing, script calls
 * and supervision are exercised together. The tests then compare the response status with the
 * recorded script calls and the files left on the node.
 */
#include "zk_add.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy_test_support.h"
#include "disk/zk_slot_file.h"
#include "handlers/deploy_test_support.h"
#include "dido/media_table.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Wire;
using node_deploy_test::DeployTest;

// Provides a node that has a ZooKeeper disk but no ZooKeeper yet, so whatever the tests find
// afterwards was put there by the add.
class ZkAdd : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // A node whose ZooKeeper disk ZKDISK01 sits in slot 7.
    nrv_test::WriteMediaTable(root_->root(), {{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
                                              {"sdc", "ZKDISK01", DIDO_MEDIA_TYPE_SATA_SSD, 7, 512}});
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    // A ZooKeeper partition: the scripts name its device and the device's serial.
    AddReply("norvane_agent_handle.sh get_zk_dev_name* result=0;value=sdc;");
    AddReply("norvane_agent_handle.sh get_raid1_scsi_id* result=0;value=ZKDISK01;");
    std::string info = oru_test::ReadFile(ClusterInfoFile());
    // The key and its digit are 11 characters, and the replacement has the same length. Starting
    // from 0 makes the handler's change to 1 visible. If the text were absent, find would return
    // npos and replace would throw, which fails the test at once.
    info.replace(info.find("zk_status=1"), 11, "zk_status=0");
    oru_test::WriteFile(ClusterInfoFile(), info);
    // Files left from the base setup would hide an add that wrote nothing.
    unlink(ZooCfg().c_str());
    unlink(SlotFile().c_str());
  }
  static std::string ZooCfg() { return root_->Path("/opt/kelvane/persistence_layer/agent/zk/conf/zoo.cfg"); }
  static std::string SlotFile() { return root_->Path("/opt/kelvane/agent/conf/zk_slot_info"); }
  // Returns the first add_zk call, or a marker that shows up plainly in a failed comparison when
  // the script was not run.
  static std::string AddZkCall() {
    for (const std::string &l : CallLines()) {
      if (l.rfind("norvane_agent_handle.sh [add_zk]", 0) == 0) return l;
    }
    return "<none>";
  }
};

// One server record: id, address in a 16-byte field, then three ports. The second and third ports
// are the ones that end up in the server lines of zoo.cfg.
Wire Server(uint16_t id, const std::string &ip) {
  return Wire().Be16(id).Text(ip, 16).Be16(2181).Be16(2888).Be16(3888);
}

// An add-ZooKeeper body: server 2 of three, the disk serial and slot given.
std::vector<uint8_t> AddZkBody(uint16_t slot, const std::string &sn) {
  Wire list = Wire().Add(Server(1, "10.0.0.1")).Add(Server(2, "10.0.0.2")).Add(Server(3, "10.0.0.3"));
  Wire params = Wire().Param("zk_tickTime", "2000").Param("zk_start_port", "2100");
  Wire global = Wire().Param("g_cluster_sn", "CL01");
  // The fixed part is the server id, the slot and the serial. Three lists follow, each preceded by
  // its length in bytes, not by its number of records.
  Wire w = Wire().Be16(2).Be16(slot).Text(sn, 64).Be16(static_cast<uint16_t>(list.size())).Add(list);
  w.Be16(static_cast<uint16_t>(params.size())).Add(params);
  w.Be16(static_cast<uint16_t>(global.size())).Add(global);
  return w.bytes();
}

// The body is taken by value because the request header needs a writable pointer, and the copy
// stays alive until the handler returns.
int AddZk(std::vector<uint8_t> body, norvane_agent_rsp_hdr *rsp) {
  norvane_agent_req_hdr req{0xF03, static_cast<uint32_t>(body.size()), 0, body.data()};
  return norvane_agent_add_zk(&req, rsp);
}

// Each case runs the whole add through some twenty stand-in script calls: about a second a case on a
// busy machine.
TEST_F(ZkAdd, SlotRulesAndScriptOutcomes) {
  struct {
    const char *name;
    uint16_t slot;
    const char *reply;  // the add_zk script's reply, or nullptr for success
    int status;
    // A null call or slot_line skips that check, as the failure rows do.
    const char *call;
    const char *slot_line;
  } const cases[] = {
      // 1024: no disk lookup, no cache close; the script gets the slot and a bare "/dev/".
      {"partition", 1024, nullptr, 0, "norvane_agent_handle.sh [add_zk] [1024] [ZKDISK01] [/dev/] [2] [0]",
       "zk_slot=1024"},
      {"directory", 130, nullptr, 0, "norvane_agent_handle.sh [add_zk] [130] [ZKDISK01] [/dev/] [2] [0]",
       "zk_slot=130"},
      // 500: the disk is prepared, but 500 is recorded and passed.
      {"m.2", 500, nullptr, 0, "norvane_agent_handle.sh [add_zk] [500] [ZKDISK01] [/dev/sdc] [2] [0]", "zk_slot=500"},
      // Any other slot: the disk's own slot.
      {"own disk", 12, nullptr, 0, "norvane_agent_handle.sh [add_zk] [7] [ZKDISK01] [/dev/sdc] [2] [0]", "zk_slot=7"},
      {"needs mount", 1024, "result=2;value=mount;", DA_ERR_ADD_ZK_NEED_MOUNT_DISK, nullptr, nullptr},
      {"disk abnormal", 1024, "result=3;value=abnormal;", 50560016, nullptr, nullptr},
      {"partitioned", 1024, "result=326;value=partitioned;", 83888642, nullptr, nullptr},
      {"other failure", 1024, "result=1;value=failed;", DA_ERR_ADD_ZK, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts on a fresh node, so files and supervision entries of one case cannot
    // satisfy the next. GoogleTest also calls SetUp before the body and TearDown after it, so both
    // have to bear being repeated.
    SetUp();
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh add_zk* ") + c.reply);
    // Starts with values the handler must overwrite, so the status and the zero length checked
    // below come from the handler.
    norvane_agent_rsp_hdr rsp{-1, 9, nullptr};
    EXPECT_EQ(AddZk(AddZkBody(c.slot, "ZKDISK01"), &rsp), c.status == 0 ? 0 : 1);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    if (c.call != nullptr) {
      EXPECT_EQ(AddZkCall(), c.call) << Calls();
    }
    if (c.slot_line != nullptr) {
      EXPECT_NE(oru_test::ReadFile(SlotFile()).find(c.slot_line), std::string::npos);
    }
    process_node_s *node = nullptr;
    // Supervision and the cluster flag come after the script, so a script failure must leave both
    // untouched.
    EXPECT_EQ(check_process_in_memory_no_safe("ZK", "ZKDISK01", &node) == 0, c.status == 0);
    EXPECT_EQ(ClusterKey("zk_status"), c.status == 0 ? "1" : "0");
    TearDown();
  }
}

TEST_F(ZkAdd, SuccessLeavesFilesSupervisionAndBackups) {
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  ASSERT_EQ(AddZk(AddZkBody(1024, "ZKDISK01"), &rsp), 0);
  // Parameters first, then the fixed keys, then every server.
  const std::string p = root_->root() + "/opt/kelvane/persistence_layer/agent/zk";
  std::string zoo = oru_test::ReadFile(ZooCfg());
  size_t at = zoo.find("clientPortAddress=");  // the node's storage address, when the script knows one
  // The address line depends on the machine running the test, so it is cut out with its newline
  // before the exact comparison.
  if (at != std::string::npos) zoo.erase(at, zoo.find('\n', at) - at + 1);
  // zk_tickTime appears under ZooKeeper's own name, while zk_start_port has no mapping and keeps
  // its own.
  EXPECT_EQ(zoo, "tickTime=2000\nzk_start_port=2100\nbackupDir=" + p + "/data/backup\nmaxBackupNumber=2\ndataDir=" + p +
                     "/data/\nserver.1=10.0.0.1:2888:3888\nserver.2=10.0.0.2:2888:3888\nserver.3=10.0.0.3:2888:3888\n");
  EXPECT_NE(File().find("ZKDISK01"), std::string::npos) << File();
  std::vector<std::string> order;
  for (const std::string &l : CallLines()) {
    if (l.find("refresh_usb") != std::string::npos || l.find("[add_zk]") != std::string::npos ||
        l.find("stat_operate") != std::string::npos) {
      // Shortens a call to the script and its first argument, adding the file name for backups. A
      // refresh_usb call for a path ending in /conf/zoo.cfg becomes "norvane_agent_handle.sh
      // [refresh_usb]/zoo.cfg]", the closing bracket being the one after the path.
      order.push_back(l.substr(0, l.find(']') + 1) + (l.find("refresh_usb") != std::string::npos ? l.substr(l.rfind('/')) : ""));
    }
  }
  // Configuration, slot record and zoo.cfg are backed up before the script runs; the monitor list
  // and cluster info follow only after it has succeeded.
  const std::vector<std::string> want = {
      "norvane_agent_handle.sh [refresh_usb]/mdc_conf.cfg]",      "norvane_agent_handle.sh [refresh_usb]/zk_slot_info]",
      "norvane_agent_handle.sh [refresh_usb]/zoo.cfg]",
      "norvane_agent_handle.sh [add_zk]",                         "norvane_agent_handle.sh [refresh_usb]/agentMonitor]",
      "norvane_agent_handle.sh [refresh_usb]/norvane_cluster_info]", "norvane_agent_handle.sh [stat_operate]",
      "norvane_agent_handle.sh [stat_operate]"};
  EXPECT_EQ(order, want) << Calls();
  EXPECT_NE(Calls().find("[stat_operate] [stop_zk_stat] [zk_disk_io_stat]\nnorvane_agent_handle.sh [stat_operate] [start_zk_stat]"),
            std::string::npos);
}

TEST_F(ZkAdd, ShellTextInTheSerialIsRefusedBeforeAnyWrite) {
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  EXPECT_EQ(AddZk(AddZkBody(1024, "ZK;reboot"), &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  // No call at all means that neither a script nor a backup copy ran.
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(access(ZooCfg().c_str(), F_OK), -1);
  EXPECT_EQ(access(SlotFile().c_str(), F_OK), -1);
}

TEST_F(ZkAdd, UnknownDiskAndBadBody) {
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  // Slot 12 forces the lookup by serial, which slots 130 and 1024 would skip.
  EXPECT_EQ(AddZk(AddZkBody(12, "NOSUCHDISK"), &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_INQUIRY_DISK_INFO);
  std::vector<uint8_t> body = AddZkBody(1024, "ZKDISK01");
  // Cuts the body off before its lists, so decoding fails before any step of the add.
  body.resize(40);
  EXPECT_EQ(AddZk(body, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_ANALYZE_REQ_HDR);
  norvane_agent_req_hdr empty{0xF03, 0, 0, nullptr};
  EXPECT_EQ(norvane_agent_add_zk(&empty, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
}

TEST_F(ZkAdd, MountScriptFailureAnswers560013) {
  // Mounting reads nothing from the request, so a null value is accepted here, unlike in the add.
  norvane_agent_req_hdr req{0x4E, 0, 0, nullptr};
  norvane_agent_rsp_hdr rsp{-1, 3, nullptr};
  EXPECT_EQ(norvane_agent_mount_zk_disk(&req, &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_NE(Calls().find("mountZKDisk.sh\n"), std::string::npos) << Calls();
  AddReply("mountZKDisk.sh * result=1;value=failed;");
  AddReply("mountZKDisk.sh result=1;value=failed;");
  EXPECT_EQ(norvane_agent_mount_zk_disk(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_ZK_DISK_MOUNT_FAIL);
}

}  // namespace
