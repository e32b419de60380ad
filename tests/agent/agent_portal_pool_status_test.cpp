// The iSCSI portal list (0x2C) and the pool status query (0xB3) wired into a running agent whose two
// VBSs are fake storage processes on loop-back, laid into the VBS instance file before the start: the
// list merges both VBSs' portals with the configured ones; the pool status softens its "VBS not
// ready" results only while the service-node monitor's table (libs/olm, a file under the root) shows
// every VBS abnormal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "storage_fake/fake_storage.h"

namespace agent_prog {
namespace {

using namespace std::chrono_literals;

std::string S32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
int32_t S32At(const std::string &b, size_t off) {
  int32_t v = 0;
  if (off + 4 <= b.size()) memcpy(&v, b.data() + off, 4);
  return v;
}
// A VBS's portal list after its return code: 8 reserved bytes, the count, 76-byte records.
std::string PortalList(const std::vector<int> &ports) {
  std::string b(8, '\0');
  b += S32(static_cast<int32_t>(ports.size()));
  for (int p : ports) b += Field("10.0.0.9", 64) + S32(p) + std::string(8, '\0');
  return b;
}

// VBS 3 is fake a, VBS 1 fake b, of the sandbox's manager 127.0.0.1; iSCSI switched on.
class AgentPortalPoolStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.ok() && b_.ok());
    agent_ = std::make_unique<AgentProcess>(&box_);
    // A schedule second lasts 10 ms: the monitor cycle, which asks each VBS for its status and marks
    // the answering ones usable, comes round within a second.
    agent_->SetEnv({"NORVANE_TEST_SECOND_MS=10"});
    ASSERT_EQ("", LayAndStart(box_, *agent_, [&] {
                WriteFile(box_.Path("/opt/norvane/vbs/conf/vbs_2102351SANDBOX0000001_config.cfg"),
                          "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nvbs_url=3:" + std::to_string(a_.port()) +
                              ",1:" + std::to_string(b_.port()) + "\n[NRV_MID_ISCSI]\niscsi_switch=open\n");
              }));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    a_.Stop();
    b_.Stop();
    ExpectNoSanitizerReport(box_);
  }
  void Olm(int status3, int status1) {
    std::filesystem::create_directories(box_.Path("/var/run/olm"));
    WriteFile(box_.Path("/var/run/olm/app_table"),
              "0x20003 1 1 " + std::to_string(status3) + "\n0x20001 1 2 " + std::to_string(status1) + "\n");
  }

  nrv_test::FakeStorage a_, b_;
  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

// Lays a sandbox, starts the agent with two fake VBSs and waits for its monitor cycle to mark them
// usable: 15 to 50 s on a busy machine.
TEST_F(AgentPortalPoolStatus, PortalsMergeAndPoolResultsSoften) {
  // One configured portal (VBS 1, port 3270); VBS 3 reports 3260, VBS 1 reports 3270.
  box_.AddReply("norvane_agent_handle.sh iscsi_op?qry_all_portal result=0;value=1@10.0.0.9@3270@wwn1;");
  nrv_test::StorageReply ra, rb;
  ra.body = PortalList({3260});
  rb.body = PortalList({3270});
  a_.SetReply(ra);
  b_.SetReply(rb);
  // Both VBSs are usable once the monitor cycle has asked them for their status.
  ASSERT_TRUE(WaitFor([&] { return !a_.Requests().empty() && !b_.Requests().empty(); }, 60s)) << box_.RunLog();
  Reply list;
  EXPECT_TRUE(WaitFor(
      [&] {
        list = client_->Tls(Frame(0x2C, 0, Field("127.0.0.1", 16)));
        return list.Answered() && list.status() == 0;
      },
      30s));
  ASSERT_TRUE(list.Answered()) << list.Describe();
  ASSERT_EQ(0, list.status());
  const std::string &body = list.body();
  ASSERT_EQ(4u + 2 * 112, body.size());
  EXPECT_EQ(2, S32At(body, 0));
  // The configured portal reported by its VBS first (status 0), then the one only VBS 3 reports (2).
  EXPECT_EQ(3270, S32At(body, 4 + 64));
  EXPECT_EQ(0, S32At(body, 4 + 68));
  EXPECT_EQ(3260, S32At(body, 4 + 72 + 64));
  EXPECT_EQ(2, S32At(body, 4 + 72 + 68));
  EXPECT_EQ("wwn1", std::string(body.c_str() + 4 + 144));
  EXPECT_EQ(1, S32At(body, 4 + 144 + 32));
  // The list command reached both VBSs.
  for (const nrv_test::FakeStorage *vbs : {&a_, &b_}) {
    bool asked = false;
    for (const auto &m : vbs->Requests()) asked = asked || m.head.cmd_type == 0x29000062u;
    EXPECT_TRUE(asked);
  }

  // Pool 7 answered "VBS not ready" by the script: softened only while every VBS is abnormal.
  box_.AddReply("norvane_agent_handle.sh query_pool_status* result=0;value=code=0@id=7@code=50150024@desc=vbs not "
                "exist or not ready;");
  uint16_t one = htons(1), seven = htons(7);
  std::string pool_body = Field("127.0.0.1", 16) + std::string(reinterpret_cast<char *>(&one), 2) +
                          std::string(16, '\0') + std::string(reinterpret_cast<char *>(&seven), 2);
  struct Case {
    const char *what;
    int status3, status1;
    int32_t code;
    const char *desc;
  } cases[] = {
      {"both abnormal", 1, 3, 50150022, "vbs not ok"},
      {"one normal", 1, 0, 50150024, "vbs not exist or not ready"},
      {"both invalid for less than 240 s", 2, 2, 50150024, "vbs not exist or not ready"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Olm(c.status3, c.status1);
    Reply r = client_->Tls(Frame(0xB3, 0, pool_body));
    ASSERT_TRUE(r.Answered()) << r.Describe();
    ASSERT_EQ(0, r.status()) << box_.RunLog();
    const std::string &p = r.body();
    ASSERT_EQ(150u + 134, p.size());
    EXPECT_EQ(0, S32At(p, 0));
    uint16_t id = 0;
    memcpy(&id, p.data() + 150, 2);
    EXPECT_EQ(7, id);
    EXPECT_EQ(c.code, S32At(p, 152));
    EXPECT_EQ(c.desc, std::string(p.c_str() + 156));
  }
  std::string calls = ReadFile(box_.Path("/calls"));
  EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [query_pool_status] [127.0.0.1] [7]")) << calls;
}

}  // namespace
}  // namespace agent_prog
