/*
 * Runs the command handlers end to end on a sandboxed node where scripts give canned replies and
 * their calls are logged. A test sends a body through Handle and then compares the status, the
 * files left behind and the exact script arguments. Commands leave files, pool data and monitor
 * entries behind, so tests that walk a table call SetUp and TearDown again for each case. The disk
 * preparation, the start script and the lookup by serial are also tested directly, without a
 * handler around them.
 */
#include "zk_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "deploy/deploy_test_support.h"
#include "dido/media_table.h"
#include "supervision/monitor_ops.h"
#include "supervision/presence.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "zk_disk.h"
#include "disk/disk_by_sn.h"
#include "zk_test_support.h"
#include "zoo_file.h"

namespace {

using namespace zk_test;
using node_deploy_test::DeployTest;

const Params kCmdZk = {{"zk_tickTime", "2000"}, {"zk_start_port", "2100"}};
const Params kCmdGlobal = {{"g_cluster_sn", "CL01"}};
const Params kCmdMedia = {{"media_k", "m1"}};

// A node with ZooKeeper disk ZKDISK01 in slot 7 (sdc), no ZooKeeper yet, and pool 1 on slots 3 and 4.
class ZkCommand : public DeployTest {
 protected:
  void SetUp() override {
    // Must run first, since root_ and the cluster file used below come from it.
    DeployTest::SetUp();
    nrv_test::WriteMediaTable(root_->root(), {{"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
                                              {"sdc", "ZKDISK01", DIDO_MEDIA_TYPE_SATA_SSD, 7, 512}});
    AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    // The star stands for whatever arguments follow. A reply added later wins over an earlier one
    // for the same call, which is how single cases turn this success into a failure.
    AddReply("norvane_agent_handle.sh get_zk_dev_name* result=0;value=sdc;");
    std::string info = oru_test::ReadFile(ClusterInfoFile());
    // 11 is the length of "zk_status=1". If the base setup no longer wrote that text, replace
    // would throw on the failed find, so the test cannot carry on with the wrong starting state.
    info.replace(info.find("zk_status=1"), 11, "zk_status=0");
    oru_test::WriteFile(ClusterInfoFile(), info);
    ASSERT_EQ(write_profile_string("NORVANE_CLUSTER_INFO", "osd_pool_list", "1", ClusterInfoFile().c_str()), 0);
    ASSERT_EQ(write_profile_string("NORVANE_CLUSTER_INFO", "osd_1_slot_list", "3,4,", ClusterInfoFile().c_str()), 0);
    storage_param pool{};
    pool.pool_param.poolId = 1;
    // The list is read up to the end marker, so it is filled with markers before the slots go in
    // front: 3, 4, end, end and so on.
    std::fill(std::begin(pool.osd_slot_list), std::end(pool.osd_slot_list), POOL_SLOT_END);
    pool.osd_slot_list[0] = 3;
    pool.osd_slot_list[1] = 4;
    // The pool table lives in memory and outlasts the sandbox, so entries from an earlier case
    // have to go before the pool is saved again.
    clear_all_pool_storage_info();
    ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
    // With these files gone, finding one after a command proves that the command wrote it.
    for (const std::string &f : {zk_zoo_cfg_path(), zk_zoo_single_cfg_path(), SlotFile()}) unlink(f.c_str());
    // Drops calls logged during the preparation, so that a test may expect an empty log or an
    // exact number of calls.
    oru_test::WriteFile(root_->Path("/calls"), "");
  }
  static std::string SlotFile() { return root_->Path("/opt/kelvane/agent/conf/zk_slot_info"); }
  // Script calls of one sub-command, the sandbox root cut.
  static std::vector<std::string> CallsOf(const std::string &sub) {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      // The brackets make it match a whole argument: "add_zk" finds [add_zk] but not a longer word
      // that contains it.
      if (l.find("[" + sub + "]") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // Looks for the disk's serial in the monitor file, so it says something only in tests whose
  // request names ZKDISK01.
  static bool Monitored() { return File().find("ZKDISK01") != std::string::npos; }
};

// Sends one body under the given message version. The answer starts with status -1 and length 9,
// so a zero found afterwards was set by the handler and is not left over.
int Handle(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), const Wire &body, uint8_t version,
        norvane_agent_rsp_hdr *rsp) {
  Req r(body, version);
  *rsp = {-1, 9, nullptr};
  return handler(&r.req, rsp);
}

// Disk preparation by slot: the code, the device text and the serial recorded. Each case lays its files
// again and runs stand-in scripts: about half a second a case on a busy machine.
TEST_F(ZkCommand, DiskPreparationTable) {
  // The recorded serial depends on the kind of slot. Directories take it from the request
  // (HEADSN), a partition takes that of the disk the script names (sdc, so ZKDISK01), and a whole
  // disk must have the requested serial and sit in the requested slot.
  struct Case {
    const char *name;
    uint16_t slot;
    const char *sn;
    std::vector<std::string> replies;
    int status;
    const char *dev;  // device text after a success
    const char *esn;
  } const cases[] = {
      {"directory 129", 129, "HEADSN", {}, 0, "null", "HEADSN"},
      {"directory 130", 130, "HEADSN", {}, 0, "null", "HEADSN"},
      {"partition", 1024, "HEADSN", {}, 0, "/vg/zk", "ZKDISK01"},
      {"partition wrong path", 1024, "HEADSN", {"norvane_agent_handle.sh check_zk_partition_size* result=1;value=x;"},
       DA_ERR_ZK_PARTITION_PATH_FAIL, nullptr, nullptr},
      {"partition too small", 1024, "HEADSN", {"norvane_agent_handle.sh check_zk_partition_size* result=2;value=x;"},
       DA_ERR_ZK_PARTITION_CHECK_SIZE_FAIL, nullptr, nullptr},
      {"partition not mounted", 1024, "HEADSN", {"norvane_agent_handle.sh get_zk_dev_name* result=2;value=x;"},
       DA_ERR_ADD_ZK_NEED_MOUNT_DISK, nullptr, nullptr},
      {"partition device unknown", 1024, "HEADSN", {"norvane_agent_handle.sh get_zk_dev_name* result=1;value=x;"},
       DA_ERR_RUN_SHELL, nullptr, nullptr},
      {"whole disk", 7, "ZKDISK01", {}, 0, "sdc", "ZKDISK01"},
      {"pool slot", 4, "ZKDISK01", {}, DA_ERR_ADD_ZK, nullptr, nullptr},
      {"serial not found", 7, "NOSUCHDISK", {}, DA_ERR_ADD_ZK, nullptr, nullptr},
      {"slot mismatch", 9, "ZKDISK01", {}, DA_ERR_INNER_ERROR, nullptr, nullptr},
      {"cache close fails", 7, "ZKDISK01", {"norvane_agent_handle.sh close_cache* result=1;value=x;"}, DA_ERR_CLOSE_CACHE,
       nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once for the test; running it again gives each case a
    // clean node without the replies of the case before.
    SetUp();
    for (const std::string &r : c.replies) AddReply(r);
    // Works in both directions: a partition slot reads its path from here and keeps it, while the
    // other slots replace it with "null" or the disk's name.
    char dev[64] = "/vg/zk";
    char esn[64] = {0};
    EXPECT_EQ(zk_v1_zk_disk_opareter(c.slot, c.sn, dev, sizeof(dev), esn, sizeof(esn), 0), c.status) << Calls();
    if (c.status == 0) {
      EXPECT_STREQ(dev, c.dev);
      EXPECT_STREQ(esn, c.esn);
    }
    TearDown();
  }
  char dev[64] = "x";
  char esn[64];
  // Shell text in the serial and a zero-length buffer are bad arguments, answered with the inner
  // error and not with DA_ERR_ADD_ZK, the code for a serial that is not found.
  EXPECT_EQ(zk_v1_zk_disk_opareter(7, "ZK;reboot", dev, sizeof(dev), esn, sizeof(esn), 0), DA_ERR_INNER_ERROR);
  EXPECT_EQ(zk_v1_zk_disk_opareter(7, "ZKDISK01", dev, 0, esn, sizeof(esn), 0), DA_ERR_INNER_ERROR);
}

TEST_F(ZkCommand, StartScriptTable) {
  // Results 2, 3 and 326 have codes of their own; 7 stands for any other failure and falls back to
  // DA_ERR_ADD_ZK.
  struct Case {
    const char *reply;
    int status;
  } const cases[] = {{"result=0;value=x;", 0},
                     {"result=2;value=x;", DA_ERR_ADD_ZK_NEED_MOUNT_DISK},
                     {"result=3;value=x;", DA_ERR_ZK_DISK_ABNORMAL},
                     {"result=326;value=x;", DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED},
                     {"result=7;value=x;", DA_ERR_ADD_ZK}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    AddReply(std::string("norvane_agent_handle.sh add_zk* ") + c.reply);
    // The blank and the quote in the serial and the blank in the device would split or break an
    // unquoted command line. The function takes the id before the serial, but the script gets it
    // after the device.
    EXPECT_EQ(start_zk_service(1024, 3, "SN 1'x", "vg/zk part", 1), c.status);
    // Serial and device reach the script as one argument each, in the script's order.
    EXPECT_EQ(CallsOf("add_zk"), std::vector<std::string>{"norvane_agent_handle.sh [add_zk] [1024] [SN 1'x] [/dev/vg/zk part] [3] [1]"});
    TearDown();
  }
}

TEST_F(ZkCommand, GetDeviceNameBySn) {
  char dev[32] = {0};
  EXPECT_EQ(get_device_name_by_sn("ZKDISK01", dev, sizeof(dev)), 0);
  EXPECT_STREQ(dev, "/dev/sdc");
  EXPECT_EQ(get_device_name_by_sn("NOSUCHDISK", dev, sizeof(dev)), DA_ERR_ADD_ZK);
  EXPECT_EQ(get_device_name_by_sn("ZK|x", dev, sizeof(dev)), DA_ERR_INNER_ERROR);
  EXPECT_EQ(get_device_name_by_sn(nullptr, dev, sizeof(dev)), DA_ERR_INNER_ERROR);
  // Six bytes hold "/dev/" and its terminator, nothing of the name. The lookup still reports
  // success, so a caller must bring a buffer large enough for the whole path.
  char small[6] = {0};
  EXPECT_EQ(get_device_name_by_sn("ZKDISK01", small, sizeof(small)), 0);
  EXPECT_STREQ(small, "/dev/");
}

// The add of message version 52 in a directory slot: files, MDC entries, slot file, start, supervision,
// cluster status and backup copies in order.
TEST_F(ZkCommand, AddLeavesEverything) {
  Head h;
  // A directory slot that also needs flow control, so this one add passes through every step of
  // the preparation.
  h.slot = 130;
  norvane_agent_rsp_hdr rsp;
  ASSERT_EQ(Handle(add_zk_v1, Body(h, kThree, kCmdZk, kCmdGlobal, true, &kCmdMedia), 52, &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_EQ(rsp.length, 0u);
  // The single file lists only the node's own server, and the head's id is 2.
  EXPECT_NE(oru_test::ReadFile(zk_zoo_single_cfg_path()).find("server.2="), std::string::npos);
  const std::string slot = oru_test::ReadFile(SlotFile());
  EXPECT_NE(slot.find("zk_slot=130"), std::string::npos) << slot;
  EXPECT_NE(slot.find("zk_esn=ZKDISK01"), std::string::npos) << slot;
  // The arguments are slot, serial, device, id and a last one that is 0 for an add and 1 for a
  // restore.
  EXPECT_EQ(CallsOf("add_zk"), std::vector<std::string>{"norvane_agent_handle.sh [add_zk] [130] [ZKDISK01] [/dev/null] [2] [0]"});
  EXPECT_EQ(CallsOf("lvm_flow_control").size(), 1u);
  EXPECT_TRUE(Monitored()) << File();
  EXPECT_EQ(ClusterKey("zk_status"), "1");
  std::vector<std::string> usb;
  // Keeps what follows the last slash, closing bracket included: a path ending in conf/zoo.cfg]
  // becomes "zoo.cfg]".
  for (const std::string &l : CallsOf("refresh_usb")) usb.push_back(l.substr(l.rfind('/') + 1));
  const std::vector<std::string> tail = {"agentMonitor]", "norvane_cluster_info]", "zoo.cfg]", "zoo.single.cfg]"};
  ASSERT_GE(usb.size(), tail.size());
  // Only the last four copies are compared, since earlier steps may refresh files too. The size
  // check above keeps end() - 4 inside the vector.
  EXPECT_EQ(std::vector<std::string>(usb.end() - 4, usb.end()), tail);
}

// Each case runs the add through a dozen stand-in script calls: about a second a case.
TEST_F(ZkCommand, AddFailures) {
  // All cases get past the parsing and the file writing and fail in the disk preparation or later,
  // which is why each expects zoo.cfg to exist in spite of the error.
  struct Case {
    const char *name;
    uint16_t slot;
    std::vector<std::string> replies;
    int status;
    bool zoo_written;
  } const cases[] = {
      {"pool slot after the files", 3, {}, DA_ERR_ADD_ZK, true},
      {"partition too small", 1024, {"norvane_agent_handle.sh check_zk_partition_size* result=2;value=x;"},
       DA_ERR_ZK_PARTITION_CHECK_SIZE_FAIL, true},
      {"slot mismatch", 9, {}, DA_ERR_INNER_ERROR, true},
      {"flow control", 130, {"norvane_agent_handle.sh lvm_flow_control* result=1;value=x;"},
       NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL, true},
      {"start script", 129, {"norvane_agent_handle.sh add_zk* result=326;value=x;"}, DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const std::string &r : c.replies) AddReply(r);
    Head h;
    // The serial below belongs to the disk in slot 7, so slot 9 gives the mismatch, while slot 3
    // is refused as part of pool 1.
    h.slot = c.slot;
    h.sn = "ZKDISK01";
    h.partition = "/vg/zk";
    norvane_agent_rsp_hdr rsp;
    EXPECT_EQ(Handle(add_zk_v1, Body(h, kThree, kCmdZk, kCmdGlobal, true, &kCmdMedia), 52, &rsp), 1);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(access(zk_zoo_cfg_path().c_str(), F_OK) == 0, c.zoo_written);
    // A failed add must leave neither trace: supervision of a server that never started, or a
    // cluster status claiming there is one.
    EXPECT_FALSE(Monitored());
    EXPECT_EQ(ClusterKey("zk_status"), "0");
    // Slot 129 gets as far as the start script without asking for flow control; of the two
    // directory slots only 130 does.
    if (c.slot == 129) {
      EXPECT_TRUE(CallsOf("lvm_flow_control").empty());
    }
    TearDown();
  }
}

// The add body carries 88-byte entries at every message version; its files are written from them also
// where the version would choose the 16-byte layout (below 42, and 50).
TEST_F(ZkCommand, AddWritesWideEntriesAtEveryVersion) {
  for (uint8_t version : {1, 50}) {
    SCOPED_TRACE(static_cast<int>(version));
    SetUp();
    norvane_agent_rsp_hdr rsp;
    // The body stays wide whatever the version says, since the add handler never looks at the
    // version.
    ASSERT_EQ(Handle(add_zk_v1, Body(Head{}, kThree, kCmdZk, kCmdGlobal, true, &kCmdMedia), version, &rsp), 0) << rsp.status;
    const std::string zoo = oru_test::ReadFile(zk_zoo_cfg_path());
    // Three entries take 264 bytes. Read with the narrow size of 40 they would count as six, with
    // addresses taken from the middle of real entries, so the exact three lines show the right
    // stride.
    EXPECT_NE(zoo.find("server.1=10.0.0.1:2888:3888\nserver.2=10.0.0.2:2888:3888\nserver.3=10.0.0.3:2888:3888\n"),
              std::string::npos) << zoo;
    const std::string single = oru_test::ReadFile(zk_zoo_single_cfg_path());
    EXPECT_NE(single.find("server.2=10.0.0.2:2888:3888\n"), std::string::npos) << single;
    // Own id 2 only; the other servers belong in zoo.cfg.
    EXPECT_EQ(single.find("server.1="), std::string::npos) << single;
    TearDown();
  }
}

TEST_F(ZkCommand, MissingBodies) {
  struct Case {
    int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
    int status;
  } const cases[] = {{add_zk_v1, DA_FAIL},
                     {restore_zk, DA_FAIL},
                     {norvane_agent_modify_zk_config, DA_ERR_PARA},
                     {norvane_agent_zk_2_mdc, DA_ERR_PARA},
                     {restore_zk_by_tool, DA_ERR_PARA}};
  for (const Case &c : cases) {
    // The header is valid and of a wide version, but has no body. Add and restore answer DA_FAIL,
    // the other three DA_ERR_PARA, so a sender sees different codes for the same mistake.
    norvane_agent_req_hdr req{0, 0, 52, nullptr};
    norvane_agent_rsp_hdr rsp{-1, 9, nullptr};
    EXPECT_EQ(c.handler(&req, &rsp), 1);
    EXPECT_EQ(rsp.status, c.status);
  }
  // No script may run before the body check; for the tool restore that includes the look for a
  // running ZooKeeper.
  EXPECT_EQ(Calls(), "");
}

TEST_F(ZkCommand, RestoreBothForms) {
  // Version 5 selects the narrow layout and 52 the wide one; the body has to be built to match.
  for (uint8_t version : {5, 52}) {
    SCOPED_TRACE(static_cast<int>(version));
    SetUp();
    const bool wide = version == 52;
    Head h;
    h.slot = 7;
    h.sn = "ZKDISK01";
    norvane_agent_rsp_hdr rsp;
    ASSERT_EQ(Handle(restore_zk, Body(h, kThree, kCmdZk, kCmdGlobal, wide), version, &rsp), 0) << rsp.status;
    // Only the wide restore writes the single file; the narrow one must not create it.
    EXPECT_EQ(access(zk_zoo_single_cfg_path().c_str(), F_OK) == 0, wide);
    EXPECT_NE(oru_test::ReadFile(zk_zoo_cfg_path()).find("server.3=10.0.0.3:2888:3888\n"), std::string::npos);
    // The request names no device for a whole disk: sdc was found through the serial, and the last
    // argument 1 marks the restore.
    EXPECT_EQ(CallsOf("add_zk"), std::vector<std::string>{"norvane_agent_handle.sh [add_zk] [7] [ZKDISK01] [/dev/sdc] [2] [1]"});
    EXPECT_NE(oru_test::ReadFile(SlotFile()).find("zk_slot=7"), std::string::npos);
    EXPECT_TRUE(Monitored());
    TearDown();
  }
}

TEST_F(ZkCommand, ModifyRestartsOnly) {
  // The slot and serial here differ from those in the request, so any rewrite of the file would
  // show in the comparison below.
  oru_test::WriteFile(SlotFile(), "zk_slot=129\nzk_esn=OLD\n");
  const std::string monitor = File();
  norvane_agent_rsp_hdr rsp;
  ASSERT_EQ(Handle(norvane_agent_modify_zk_config, Body(Head{}, kThree, kCmdZk, kCmdGlobal, true), 52, &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_NE(oru_test::ReadFile(zk_zoo_single_cfg_path()).find("server.2="), std::string::npos);
  const std::vector<std::string> lines = CallLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(CallsOf("restart_zk").size(), 1u);
  EXPECT_TRUE(CallsOf("add_zk").empty());
  EXPECT_EQ(oru_test::ReadFile(SlotFile()), "zk_slot=129\nzk_esn=OLD\n");
  EXPECT_EQ(File(), monitor);

  // No star is needed because the restart is called without arguments. The configuration is
  // written before this failure, and the script's own result is replaced by the inner error.
  AddReply("norvane_agent_handle.sh restart_zk result=1;value=x;");
  EXPECT_EQ(Handle(norvane_agent_modify_zk_config, Body(Head{}, kThree, kCmdZk, kCmdGlobal, false), 5, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_INNER_ERROR);
}

TEST_F(ZkCommand, FlushToMdc) {
  // Short names and ports keep the expected text easy to read; the flush treats the address as
  // plain text.
  const std::vector<Server> servers = {{1, "a", 11}, {2, "b", 12}, {3, "c", 13}};
  norvane_agent_rsp_hdr rsp;
  ASSERT_EQ(Handle(norvane_agent_zk_2_mdc, Body(Head{}, servers, kCmdZk, kCmdGlobal, false), 5, &rsp), 0);
  char value[256] = {0};
  ASSERT_EQ(read_profile_string("NRV_MID_MDC", "mdc_zk_address", value, sizeof(value), "", zk_mdc_cfg_path().c_str()), 0);
  EXPECT_STREQ(value, "a:11,b:12,c:13");
  EXPECT_EQ(CallsOf("stop_mdc").size(), 1u);

  // A ZooKeeper block failing its check: the address is already written, the MDC is not stopped.
  SetUp();
  // Ten bytes cannot hold a 50-byte record head, so the first block fails after the list was read
  // well.
  Wire bad = HeadBytes(Head{}, true).Add(ListBytes({{4, "d", 14}}, true)).Add(Wire().Le16(10).Fill(10, 'k'));
  EXPECT_EQ(Handle(norvane_agent_zk_2_mdc, bad, 52, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  ASSERT_EQ(read_profile_string("NRV_MID_MDC", "mdc_zk_address", value, sizeof(value), "", zk_mdc_cfg_path().c_str()), 0);
  EXPECT_STREQ(value, "d:14");
  EXPECT_TRUE(CallsOf("stop_mdc").empty());

  // An empty server list cannot be written.
  EXPECT_EQ(Handle(norvane_agent_zk_2_mdc, Body(Head{}, {}, kCmdZk, kCmdGlobal, true), 52, &rsp), 1);
  // The list reader accepts a length of zero, so the refusal comes only when the empty address is
  // to be written, hence a file error and not a parameter error.
  EXPECT_EQ(rsp.status, DA_ERR_WRITE_NORVANE_FILE);
}

TEST_F(ZkCommand, ToolRestore) {
  Head h;
  h.slot = 129;
  h.manage_ip = "192.168.0.5";
  norvane_agent_rsp_hdr rsp;
  // An existing file without secure keys: its lines must survive and the two keys be added behind
  // them.
  oru_test::WriteFile(zk_zoo_cfg_path(), "clientPortAddress=10.0.0.2\nserver.1=a:1:2\n");
  ASSERT_EQ(Handle(restore_zk_by_tool, HeadBytes(h, true), 52, &rsp), 0) << rsp.status;
  EXPECT_EQ(oru_test::ReadFile(zk_zoo_cfg_path()),
            "clientPortAddress=10.0.0.2\nserver.1=a:1:2\nsecureClientPortAddress=192.168.0.5\nsecureClientPort=2281\n");
  // SetUp removed this file, so the restore creates it with nothing but the two keys.
  EXPECT_EQ(oru_test::ReadFile(zk_zoo_single_cfg_path()), "secureClientPortAddress=192.168.0.5\nsecureClientPort=2281\n");
  EXPECT_EQ(CallsOf("add_zk"), std::vector<std::string>{"norvane_agent_handle.sh [add_zk] [129] [ZKDISK01] [/dev/null] [2] [1]"});
  // The second half depends on this: without a monitored ZooKeeper the next restore would simply
  // succeed.
  ASSERT_TRUE(Monitored());

  // Now that ZooKeeper is monitored, a second tool restore changes nothing.
  oru_test::WriteFile(root_->Path("/calls"), "");
  const std::string zoo = oru_test::ReadFile(zk_zoo_cfg_path());
  EXPECT_EQ(Handle(restore_zk_by_tool, HeadBytes(h, true), 52, &rsp), 1);
  EXPECT_EQ(rsp.status, NRV_ERROR_ZK_EXIST);
  EXPECT_TRUE(CallsOf("add_zk").empty());
  EXPECT_EQ(oru_test::ReadFile(zk_zoo_cfg_path()), zoo);

  // Shell text in the partition name is refused in the 16-byte form too.
  SetUp();
  // The fresh SetUp above is needed because the look for an existing ZooKeeper comes before the
  // parsing and would otherwise answer NRV_ERROR_ZK_EXIST.
  Head bad;
  bad.partition = "p;reboot";
  EXPECT_EQ(Handle(restore_zk_by_tool, HeadBytes(bad, false), 5, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  // One byte short of the 182-byte narrow head.
  EXPECT_EQ(Handle(restore_zk_by_tool, Wire().Fill(181), 5, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
}

}  // namespace
