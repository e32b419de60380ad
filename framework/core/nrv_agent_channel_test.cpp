// The agent channel's writers against real FIFOs under a temporary root: paths per node type, record
// bytes and seals, the skip flag, dropped records without a reader, and the OSD batches.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/nrv_agent_channel.h"
#include "core/nrv_node.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_log_ids.h"
#include "utility/oru_test_sandbox.h"

using namespace nrv_frm;

namespace channel_test {

// CRC-32C bit by bit (seed 0, no final inversion), apart from the code under test.
uint32_t crc32c_bitwise(const void *data, size_t len) {
  uint32_t crc = 0;
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < len; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return crc;
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    set_skip_hb_to_agent(0);
    ASSERT_EQ(nrv_set_fifo_dir(NRV_FIFO_DIR_DEFAULT), 0);
    nrv_osd_hb_batch_reset();
    log_.fresh();
  }
  void TearDown() override {
    for (int fd : readers_) close(fd);
    nrv_node_set_node_type(0);
  }
  // Makes the FIFO at a product path and opens its reading end.
  int fifo(const std::string &abs) {
    const std::string p = root_.Path(abs);
    std::string dir = p.substr(0, p.rfind('/'));
    EXPECT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    readers_.push_back(fd);
    return fd;
  }
  static std::vector<core_agent_msg_t> drain(int fd) {
    std::vector<core_agent_msg_t> out;
    core_agent_msg_t r;
    while (read(fd, &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r))) out.push_back(r);
    return out;
  }
  static void expect_sealed(const core_agent_msg_t &r) {
    EXPECT_EQ(r.msg_vision, 1u);
    EXPECT_EQ(r.msg_crc, crc32c_bitwise(&r, 144));
    EXPECT_EQ(da_process_heartbeat_crc_check(&r), 0);
  }

  oru_test::SandboxRoot root_{std::initializer_list<const char *>{}};
  nrv_frm_test::FrmLog log_;
  std::vector<int> readers_;
};

TEST_F(Channel, TheBootStateGoesToTheFifoOfItsNodeType) {
  struct Case {
    nrv_u8 node_type;
    nrv_u32 id;
    const char *path;
    const char *name;
    const char *para;
    bool sealed;
  } cases[] = {
      {0, 0, "/opt/kelvane/agent/fifo/_MDC", "MDC", "", false},
      {1, 0, "/opt/kelvane/agent/fifo/_OSD", "OSD", "ESN-0042", false},
      {2, 12, "/opt/kelvane/agent/fifo/12_VBS", "VBS", "12", false},
      {3, 5, "/opt/kelvane/agent/fifo/5_VFS", "VFS", "5", false},
      {4, 37, "/opt/kelvane/agent/fifo/37_PLOGCLIETNLIB", "PLOGCLIETNLIB", "37", false},
      {12, 9, "/opt/kelvane/agent/fifo/9_KVS", "KVS", "9", false},
      {14, 4, "/opt/kelvane/agent/fifo/4_PLOGCLINT", "PLOGCLIENT", "4", false},
      {13, 0, "/opt/norvane/service/dgw/fifo/dgw_1_fifo", "DGW", "1", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int fd = fifo(c.path);
    auto param = std::make_unique<nrv_boot_param_t>();
    param->node_type = c.node_type;
    param->vbs_id = param->vfs_id = param->libclient_id = param->kvs_id = c.id;
    strcpy(param->disk_esn, "ESN-0042");
    nrv_boot_snd_state_to_agent(param.get(), 2, static_cast<nrv_u32>(-1));
    std::vector<core_agent_msg_t> got = drain(fd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hb_flag, 0);
    EXPECT_EQ(got[0].pid, getpid());
    EXPECT_EQ(got[0].timeouts, 0);
    EXPECT_EQ(got[0].retcode, 2);
    EXPECT_EQ(got[0].detail_retcode, -1);
    EXPECT_STREQ(got[0].name, c.name);
    EXPECT_STREQ(got[0].para, c.para);
    if (c.sealed) {
      expect_sealed(got[0]);
    } else {
      EXPECT_EQ(got[0].msg_vision, 0u);
      EXPECT_EQ(got[0].msg_crc, 0u);
    }
  }
}

TEST_F(Channel, ABootStateOfAnUnknownNodeTypeWritesNothing) {
  int fd = fifo("/opt/kelvane/agent/fifo/_MDC");
  nrv_boot_param_t param = {};
  param.node_type = 7;
  log_.clear();
  nrv_boot_snd_state_to_agent(&param, 0, 0);
  EXPECT_TRUE(drain(fd).empty());
  EXPECT_EQ(log_.count("node type invalid! nodetype=7"), 1u);
}

TEST_F(Channel, AHeartbeatIsSealedWithTheGoldenLayout) {
  nrv_node_set_node_type(2);
  nrv_om_set_log_vbs_id(12);
  ASSERT_EQ(nrv_om_init_da_hb(), 0);
  int fd = fifo("/opt/kelvane/agent/fifo/12_VBS");
  nrv_om_snd_hb_to_agent(0);
  std::vector<core_agent_msg_t> got = drain(fd);
  ASSERT_EQ(got.size(), 1u);
  uint8_t want[148] = {};
  const int32_t head[5] = {1, static_cast<int32_t>(getpid()), 1, 0, 0};
  memcpy(want, head, sizeof(head));
  memcpy(want + 20, "VBS", 3);
  memcpy(want + 52, "12", 2);
  want[140] = 1;
  const uint32_t crc = crc32c_bitwise(want, 144);
  memcpy(want + 144, &crc, 4);
  EXPECT_EQ(memcmp(&got[0], want, sizeof(want)), 0);
  // A caller's time-out count stays for the next heartbeats.
  nrv_om_snd_hb_to_agent(7);
  nrv_om_snd_hb_to_agent(0);
  got = drain(fd);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].timeouts, 7);
  expect_sealed(got[1]);
}

TEST_F(Channel, TheHeartbeatFollowsTheFifoDirectory) {
  nrv_node_set_node_type(0);
  ASSERT_EQ(nrv_om_init_da_hb(), 0);
  int def = fifo("/opt/kelvane/agent/fifo/_MDC");
  int moved = fifo("/tmp/f/_MDC");
  nrv_om_snd_hb_to_agent(0);
  ASSERT_EQ(nrv_set_fifo_dir("/tmp/f/"), 0);
  nrv_om_snd_hb_to_agent(0);
  EXPECT_EQ(drain(def).size(), 1u);
  EXPECT_EQ(drain(moved).size(), 1u);
  EXPECT_EQ(nrv_set_fifo_dir(std::string(1024, 'a').c_str()), -1);
  EXPECT_STREQ(nrv_get_fifo_dir(), "/tmp/f/");
}

// A FIFO directory that leaves no room for the whole name: the cut name is another FIFO, never written.
TEST_F(Channel, APathTooLongForItsBufferIsNotCutIntoAnother) {
  nrv_node_set_node_type(2);
  nrv_om_set_log_vbs_id(3);
  ASSERT_EQ(nrv_om_init_da_hb(), 0);
  std::string dir = "/tmp/";
  while (dir.size() + 201 < NRV_FIFO_DIR_LEN - 4) dir += std::string(200, 'd') + "/";
  dir += std::string(NRV_FIFO_DIR_LEN - 4 - dir.size() - 1, 'e') + "/";  // 1,020 characters
  ASSERT_EQ(nrv_set_fifo_dir(dir.c_str()), 0);
  int cut = fifo(dir + "3_V");  // what "3_VBS" would be cut to
  nrv_om_snd_hb_to_agent(0);
  EXPECT_TRUE(drain(cut).empty());
}

TEST_F(Channel, TheSkipFlagStopsEveryWriter) {
  nrv_node_set_node_type(2);
  nrv_om_set_log_vbs_id(3);
  ASSERT_EQ(nrv_om_init_da_hb(), 0);
  int fd = fifo("/opt/kelvane/agent/fifo/3_VBS");
  set_skip_hb_to_agent(1);
  nrv_boot_param_t param = {};
  param.node_type = 2;
  param.vbs_id = 3;
  nrv_boot_snd_state_to_agent(&param, 0, 0);
  nrv_om_snd_hb_to_agent(0);
  nrv_exit_snd_state_to_agent(2, 1, 5);
  EXPECT_TRUE(drain(fd).empty());
  set_skip_hb_to_agent(0);
  nrv_exit_snd_state_to_agent(2, 1, 5);
  std::vector<core_agent_msg_t> got = drain(fd);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hb_flag, 2);
  EXPECT_EQ(got[0].retcode, 1);
  EXPECT_EQ(got[0].detail_retcode, 5);
  expect_sealed(got[0]);
}

TEST_F(Channel, WithoutAReaderTheRecordIsDroppedSilently) {
  nrv_node_set_node_type(3);
  nrv_om_set_log_vfs_id(8);
  ASSERT_EQ(nrv_om_init_da_hb(), 0);
  log_.clear();
  core_agent_msg_t rec = g_da_hb_single;
  EXPECT_EQ(nrv_om_snd_msg_to_agent(&rec), -1);  // no FIFO at all
  const std::string p = root_.Path("/opt/kelvane/agent/fifo/8_VFS");
  ASSERT_EQ(system(("mkdir -p '" + root_.Path("/opt/kelvane/agent/fifo") + "'").c_str()), 0);
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(nrv_om_snd_msg_to_agent(&rec), -1);  // a FIFO nobody reads: the open does not block
  EXPECT_EQ(log_.count("open fifo"), 0u);
}

TEST_F(Channel, OsdHeartbeatsLeaveInBatchesOf128AtMostEvery4500Ms) {
  nrv_node_set_node_type(1);
  nrv_node_set_esn("ESN-7");
  ASSERT_EQ(nrv_om_init_da_hb(), 0);
  int fd = fifo("/opt/kelvane/agent/fifo/_OSD");
  nrv_om_snd_hb_to_agent(0);
  std::vector<core_agent_msg_t> got = drain(fd);
  ASSERT_EQ(got.size(), 128u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].has_next_hb, i + 1 < got.size() ? 1 : 0);
    EXPECT_STREQ(got[i].para, "ESN-7");
    expect_sealed(got[i]);
  }
  log_.clock().advance_ns(4499ull * 1000000ull);
  nrv_om_snd_hb_to_agent(0);
  EXPECT_TRUE(drain(fd).empty());
  log_.clock().advance_ns(1000000ull);
  nrv_om_snd_hb_to_agent(0);
  EXPECT_EQ(drain(fd).size(), 128u);
  // The exit state goes to the same shared FIFO, sealed.
  nrv_exit_snd_state_to_agent(0, 3, static_cast<nrv_u32>(-91010));
  got = drain(fd);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail_retcode, -91010);
  expect_sealed(got[0]);
}

}  // namespace channel_test
