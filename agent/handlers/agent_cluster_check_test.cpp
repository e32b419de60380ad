#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "config/runtime_cfg_test_support.h"
#include "handlers/agent_cluster_check.h"
#include "handlers/cluster_sn_params.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"

namespace {

// The node's serial comes from the handle script's stand-in in a laid root.
class ClusterSn : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    TEST_reset_cluster_sn();
  }
  void TearDown() override {
    TEST_reset_cluster_sn();
    rtc_test::Fixture::TearDown();
  }
  void Answer(const std::string &reply) {
    conf_test::WriteFile(root_.Path("/replies"), "", 0644);
    if (!reply.empty()) root_.AddReply("norvane_agent_handle.sh query_cluster_sn " + reply);
  }
  size_t Queries() const {
    std::string calls = CallsOf("norvane_agent_handle.sh");
    size_t n = 0;
    for (size_t at = calls.find("[query_cluster_sn]"); at != std::string::npos;
         at = calls.find("[query_cluster_sn]", at + 1)) {
      ++n;
    }
    return n;
  }
  static size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ClusterSn, TheSerialDecides) {
  struct Case {
    const char *name;
    const char *reply;  // the script's answer
    const char *esn;
    int want;
  } cases[] = {
      {"equal", "result=0;value=SN1;", "SN1", 0},
      {"different", "result=0;value=SN1;", "SN2", 1},
      {"a longer one", "result=0;value=SN1;", "SN12", 1},
      {"empty remote", "result=0;value=SN1;", "", 1},
      {"null remote", "result=0;value=SN1;", nullptr, 1},
      {"equal over 32 characters", "result=0;value=SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS;", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSX", 0},
      {"unknown serial: script fails", "result=1;value=err;", "SN2", 0},
      {"unknown serial: null", "result=0;value=null;", "SN2", 0},
      {"unknown serial: the script cannot run", "exit=127 ", "SN2", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TEST_reset_cluster_sn();
    Answer(c.reply);
    EXPECT_EQ(c.want, norvane_agent_check_esn(c.esn));
  }
}

TEST_F(ClusterSn, AKnownSerialIsAskedOnceAFailedQueryAgain) {
  for (const char *unknown : {"result=1;value=err;", "result=0;value=null;"}) {
    SCOPED_TRACE(unknown);
    Answer(unknown);
    ClearCalls();
    EXPECT_EQ(0, norvane_agent_check_esn("SN2"));
    EXPECT_EQ(0, norvane_agent_check_esn("SN2"));
    EXPECT_EQ(2u, Queries());
  }
  Answer("result=0;value=SN1;");
  ClearCalls();
  EXPECT_EQ(1, norvane_agent_check_esn("SN2"));
  EXPECT_EQ(0, norvane_agent_check_esn("SN1"));
  EXPECT_EQ(1, norvane_agent_check_esn("SN3"));
  EXPECT_EQ(1u, Queries());
}

TEST_F(ClusterSn, OneMismatchInTenIsLogged) {
  Answer("result=0;value=SN1;");
  const std::string line = "Cluster sn not match, local cluster sn  is SN1, remote cluster sn is SN9.";
  // The counter is process-wide: find where it stands by the first logged mismatch.
  int first = -1;
  for (int i = 0; i < 10 && first < 0; ++i) {
    EXPECT_EQ(1, norvane_agent_check_esn("SN9"));
    if (Count(RunLog(), line) == 1) first = i;
  }
  ASSERT_GE(first, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(1, norvane_agent_check_esn("SN9"));
  EXPECT_EQ(1u, Count(RunLog(), line));
  EXPECT_EQ(1, norvane_agent_check_esn("SN9"));
  EXPECT_EQ(2u, Count(RunLog(), line));
  // Matches leave the counter alone.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, norvane_agent_check_esn("SN1"));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(1, norvane_agent_check_esn("SN9"));
  EXPECT_EQ(2u, Count(RunLog(), line));
}

// A parameter list's g_cluster_sn record goes through the same check.
TEST_F(ClusterSn, ParameterListsUseTheSameCheck) {
  auto list = [](const std::string &key, const std::string &value) {
    std::string rec(PARAMETER_HEAD_LEN, '\0');
    memcpy(&rec[0], key.data(), key.size());
    uint16_t len = static_cast<uint16_t>(value.size() + 1);
    memcpy(&rec[PARAMETER_KEY_LEN], &len, sizeof(len));
    rec += value;
    rec.push_back('\0');
    return rec;
  };
  struct Case {
    const char *name;
    std::string records;
    int want;
  } cases[] = {
      {"same serial", list("g_cluster_sn", "SN1"), 0},
      {"other serial", list("g_cluster_sn", "SN2"), DA_ERR_NODE_ESN_NOT_SAME},
      {"other key only", list("g_cluster_snx", "SN2"), 0},
      {"first serial record decides", list("a", "1") + list("g_cluster_sn", "SN2") + list("g_cluster_sn", "SN1"),
       DA_ERR_NODE_ESN_NOT_SAME},
  };
  Answer("result=0;value=SN1;");
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, norvane_agent_check_esn4params(static_cast<nrv_u32>(c.records.size()),
                                                     reinterpret_cast<parameter *>(&c.records[0])));
  }
}

TEST(AlarmFetchIp, StoredAsTheHeartbeatGivesIt) {
  const std::string ip63(63, '1'), ip64(64, '2');
  struct Case {
    const char *name;
    const char *ip;
    size_t size;
    int want;
    std::string stored;  // afterwards
  } cases[] = {
      {"an address", "10.0.0.1", 64, 0, "10.0.0.1"},
      {"another replaces it", "fe80::1", 64, 0, "fe80::1"},
      {"cut to size - 1", "192.168.1.100", 8, 0, "192.168"},
      {"63 characters fit", ip63.c_str(), 64, 0, ip63},
      {"64 do not: the last one kept", ip64.c_str(), 65, 1, ip63},
      {"64 cut to 63 by the size", ip64.c_str(), 64, 0, std::string(63, '2')},
      {"null", nullptr, 64, 1, std::string(63, '2')},
      {"zero size", "10.0.0.2", 0, 1, std::string(63, '2')},
      {"empty", "", 64, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, set_alarm_fetch_manager_ip(c.ip, c.size));
    char out[64] = "x";
    ASSERT_EQ(0, get_alarm_fetch_manager_ip(out, sizeof(out)));
    EXPECT_EQ(c.stored, out);
  }
}

TEST(AlarmFetchIp, TheReaderRefusesAShortBuffer) {
  ASSERT_EQ(0, set_alarm_fetch_manager_ip("10.1.2.3", 64));
  char out[8] = "keep";
  EXPECT_EQ(1, get_alarm_fetch_manager_ip(out, sizeof(out)));
  EXPECT_STREQ("keep", out);
  EXPECT_EQ(1, get_alarm_fetch_manager_ip(nullptr, 64));
  char fits[9];
  EXPECT_EQ(0, get_alarm_fetch_manager_ip(fits, sizeof(fits)));
  EXPECT_STREQ("10.1.2.3", fits);
}

}  // namespace
