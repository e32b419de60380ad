/*
 * Runs the presence queries against supervision records, client tables and prepared script replies
 * inside a sandbox root. A test links records or writes files, names the script's answer with
 * AddReply, calls the query and compares its result. Where it matters, Calls() is compared too: an
 * empty text shows that no script was started and memory gave the answer. Records, replies and
 * recorded calls last through a test, so a table loop that needs a clean start resets them itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "client_tables_test_support.h"
#include "presence.h"
#include "process_monitor.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::SupervisionTest;

class Presence : public SupervisionTest {};

// The two sources are told apart by the pair of present and call. The OSD of pool 2 asked for pool
// 5 gives no match in the list, so the script runs with pool 5 as its argument, and its failure
// still yields 1.
TEST_F(Presence, ListsFirstThenTheScript) {
  const struct {
    const char *what;
    const char *record;  // an OSD record of pool 2 ("" none), with is_monitor and out_reason below
    int is_monitor;
    int out_reason;
    const char *name;
    const char *command;
    nrv_u16 pool;
    const char *reply;  // the script's answer, null for the default (status 0: absent)
    int present;
    const char *call;   // the script call, null when none runs
  } cases[] = {
      {"osd of the pool in memory", "OSD", 0, 0, "OSD", "check_osd", 2, nullptr, 1, nullptr},
      {"removed osd without fault", "OSD", 1, 0, "OSD", "check_osd", 2, nullptr, 0,
       "norvane_agent_handle.sh [check_osd] [2]"},
      {"removed osd with fault still counts", "OSD", 1, -160024, "OSD", "check_osd", 2, nullptr, 1, nullptr},
      {"osd of another pool", "OSD", 0, 0, "OSD", "check_osd", 5, "result=3;value=failed;", 1,
       "norvane_agent_handle.sh [check_osd] [5]"},
      {"zk in memory", "ZK", 0, 0, "ZK", "check_zk", 0, nullptr, 1, nullptr},
      {"no mdc, script says absent", "", 0, 0, "MDC", "check_mdc", 0, nullptr, 0, "norvane_agent_handle.sh [check_mdc]"},
      {"no mdc, script fails", "", 0, 0, "MDC", "check_mdc", 0, "exit=1 garbage", 1,
       "norvane_agent_handle.sh [check_mdc]"},
      {"vfs of an unknown address", "", 0, 0, "VFS", "check_vfs", 0, nullptr, 0,
       "norvane_agent_handle.sh [check_vfs] [192.0.2.7]"},
      {"vbs without a client record", "", 0, 0, "VBS", "check_vbs", 0, nullptr, 0, nullptr},
      {"unknown kind", "", 0, 0, "DGW", "check_dgw", 0, nullptr, 1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this reset a record linked by an earlier case would answer from the list, and the
    // script call expected by a later case would not happen.
    process_monitor_lists_reset();
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    ClearCalls();
    if (c.record[0] != '\0') {
      process_node_s *n = Link(c.record, "SN1", 2);
      n->process.is_monitor = c.is_monitor;
      n->process.out_reason = c.out_reason;
    }
    // A case without a reply keeps the defaults just written back, which report the process
    // absent.
    if (c.reply != nullptr) AddReply(std::string("norvane_agent_handle.sh * ") + c.reply);
    EXPECT_EQ(check_process_status(c.name, c.command, "192.0.2.7", c.pool), c.present);
    EXPECT_EQ(Calls(), c.call == nullptr ? "" : std::string(c.call) + "\n");
  }
  // A null name cannot be checked, so it gives the same answer as an unknown kind: present.
  EXPECT_EQ(check_process_status(nullptr, "check_osd", "", 0), 1);
}

// A VBS counts as present when its management address has a client-table record.
TEST_F(Presence, VbsByClientRecord) {
  free_vbs_op_info();
  AddVbsManager("192.0.2.7", {{3, 0}});
  EXPECT_EQ(check_process_status("VBS", "check_vbs", "192.0.2.7", 0), 1);
  // The record of one address must not answer for another; without a record of its own the address
  // counts as absent.
  EXPECT_EQ(check_process_status("VBS", "check_vbs", "192.0.2.8", 0), 0);
  free_vbs_op_info();
  EXPECT_EQ(check_process_status("VBS", "check_vbs", "192.0.2.7", 0), 0);
  EXPECT_EQ(Calls(), "");
}

// Replies for the same command pile up over the loop, so each case relies on the reply added last
// being the one used. The flag starts at a value different from the expected one wherever a change
// is expected, and 7 shows that it was left alone.
TEST_F(Presence, NodeProcessScriptAnswers) {
  const struct {
    const char *reply;
    nrv_u32 before;
    int result;
    nrv_u32 after;
  } cases[] = {
      {"result=0;value=1;", 0, 0, 1}, {"result=0;value=0;", 1, 0, 0},
      {"result=0;value=2;", 7, 0, 7},  // any other value leaves the flag
      {"result=2;value=1;", 7, 1, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    AddReply(std::string("norvane_agent_handle.sh check_node_process?zk ") + c.reply);
    nrv_u32 flag = c.before;
    EXPECT_EQ(check_node_process_existence_from_file("zk", &flag), c.result);
    EXPECT_EQ(flag, c.after);
  }
}

// The four types without a record take their answers from replies, while MDC is answered by the
// linked record. The failed VBS check gives flag 1 and does not end the query, unlike a failed ZK,
// MDC or OSD script.
TEST_F(Presence, WholeNode) {
  Link("MDC", "");
  AddReply("norvane_agent_handle.sh check_node_process?zk result=0;value=1;");
  AddReply("norvane_agent_handle.sh check_node_process?osd result=0;value=0;");
  AddReply("norvane_agent_handle.sh check_vbs_conf result=1;value=failed;");
  AddReply("norvane_agent_handle.sh check_node_process?kvs result=0;value=1;");
  // 9 is neither 0 nor 1, so a flag that was not written shows up in the comparisons.
  nrv_u32 mdc = 9, zk = 9, osd = 9, vbs = 9, kvs = 9;
  EXPECT_EQ(check_node_process_existence(&mdc, &zk, &osd, &vbs, &kvs), 0);
  EXPECT_EQ(mdc, 1u);
  EXPECT_EQ(zk, 1u);
  EXPECT_EQ(osd, 0u);
  EXPECT_EQ(vbs, 1u);
  EXPECT_EQ(kvs, 1u);
  EXPECT_EQ(Calls().find("check_node_process] [mdc]"), std::string::npos);  // the list answered

  // The first failing type ends the check; the later flags stay as they were.
  AddReply("norvane_agent_handle.sh check_node_process?osd result=1;value=failed;");
  // This reply takes over from the earlier one for osd. The three flags go back to 9 so that
  // values from the first call cannot pass for untouched ones.
  osd = vbs = kvs = 9;
  EXPECT_EQ(check_node_process_existence(&mdc, &zk, &osd, &vbs, &kvs), NRV_ERROR_OSD_EXIST);
  EXPECT_EQ(vbs, 9u);
  EXPECT_EQ(kvs, 9u);
  EXPECT_EQ(check_node_process_existence(&mdc, &zk, &osd, nullptr, &kvs), 1);
}

// The names come in the order of the sections, each followed by "@", the last one included. The
// second part replaces the file's answer by a failing reply.
TEST_F(Presence, MonitoredNamesFromTheFile) {
  SetFile("[ZK_PROCESS]\nzk_para=Z1\nprocess_name=ZK\n\n[VFS_PROCESS]\nvfs_1_para=2\nprocess_name=VFS\n");
  char names[MONITOR_PROCESS_NAMES_LEN];
  EXPECT_EQ(query_all_monitor_process(names, sizeof(names)), 0);
  EXPECT_STREQ(names, "ZK@VFS@");
  AddReply("norvane_agent_handle_monitor_process.sh *query_process_name result=1;value=failed;");
  EXPECT_EQ(query_all_monitor_process(names, sizeof(names)), 1);
}

TEST_F(Presence, ZkDiskSerialNeedsAWholeDisk) {
  Link("ZK", "ZKSN01");
  char serial[64];
  // This build holds no ZooKeeper disk slot: a record alone does not give a serial.
  EXPECT_EQ(process_monitor_get_zk_disk_esn(serial, sizeof(serial)), 1);
  EXPECT_EQ(process_monitor_get_zk_disk_esn(nullptr, 0), 1);
}

// The first read runs before the file exists and must still leave a usable text in id. The second
// finds the file below the sandbox root, although the query names it by its absolute path.
TEST_F(Presence, HostId) {
  char id[LOCAL_SERVER_ID_LEN];
  EXPECT_EQ(get_local_server_id(id), 1);
  EXPECT_STREQ(id, "0");
  std::string dir = root_->Path("/opt/nubix/oam/public/conf");
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  oru_test::WriteFile(dir + "/host_info.ini", "[DEFAULT]\nhost_id=node-17\n");
  EXPECT_EQ(get_local_server_id(id), 0);
  EXPECT_STREQ(id, "node-17");
}

}  // namespace
