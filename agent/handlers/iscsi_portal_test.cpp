#include "handlers/iscsi_portal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "iscsi/iscsi_conf_op.h"
#include "net/agent_net_conn.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

constexpr const char *kVbsConf = "/opt/norvane/vbs/conf/vbs_SN0001_config.cfg";
constexpr const char *kManager = "10.0.0.1";

// Gives a fixed-width field: longer text is cut, shorter text is padded with zero bytes. Text that
// fills the width ends up without a terminator.
std::string PortalText(const std::string &s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}
// Add / delete body of version 42: manager, portal address, big-endian port, reserve.
std::string PortalBody(const std::string &ip, uint32_t port) {
  // The body comes to 64 + 64 + 4 + 8 = 140 bytes; AddFailures cuts one byte off to get a
  // malformed request.
  uint32_t be = htonl(port);
  return PortalText(kManager, 64) + PortalText(ip, 64) + std::string(reinterpret_cast<char *>(&be), 4) + std::string(8, '\0');
}
// A VBS's list reply after the retcode: reserved, num, the records.
std::string ListReply(const std::vector<int> &ports, int num = -1) {
  // With num left at -1 the count matches the records. Any other num of zero or more is written as
  // given, so ListReply({3260}, 2) announces two records and carries one.
  std::string b(8, '\0');
  int32_t n = num >= 0 ? num : static_cast<int32_t>(ports.size());
  b += std::string(reinterpret_cast<char *>(&n), 4);
  for (int p : ports) {
    portal_info r{};
    snprintf(r.ip_addr, sizeof(r.ip_addr), "10.0.0.9");
    r.port = p;
    b += std::string(reinterpret_cast<char *>(&r), sizeof r);
  }
  return b;
}
// A body follows the result code in the reply, which is why ListReply starts at the reserved
// bytes.
StorageReply Code(int32_t code, const std::string &body = "") {
  StorageReply r;
  r.ret_code = code;
  r.body = body;
  return r;
}

// These are globals rather than fixture members because the hooks are plain function pointers, and
// a lambda converts to one only if it captures nothing.
std::vector<std::string> g_unsubscribed;
int g_resubscribed = 0;

// VBS 3 (fake a) and VBS 1 (fake b) of manager 10.0.0.1, both running; iSCSI switched on. Each case
// lays a sandbox root with the stand-in scripts: a few seconds on a loaded machine.
class IscsiPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    // The time-out file has to be in place before init_time_out_conf is called below.
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    ASSERT_TRUE(a_.ok() && b_.ok());
    TEST_net_reset_agent_node_ids();
    free_vbs_op_info();
    // The record is linked into g_vbs_op_info further down, and the fixture does not free it
    // itself; TearDown leaves that to free_vbs_op_info.
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", kManager);
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    rec->vbs_num = 2;
    // VBS 3 takes entry 0 and VBS 1 entry 1, so list position and id differ, and a handler that
    // mixed them up would reach the wrong fake. A list command asks fake a first.
    rec->vbs_sock_info[0] = {{3, static_cast<uint16_t>(a_.port())}, -1, 0};
    rec->vbs_sock_info[1] = {{1, static_cast<uint16_t>(b_.port())}, -1, 0};
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num = 1;
    Switch("open");
    g_unsubscribed.clear();
    g_resubscribed = 0;
    // Saved before the hooks are replaced, so that TearDown can hand the next test the earlier
    // ones.
    saved_ = g_iscsi_portal_subhealth;
    g_iscsi_portal_subhealth.resubscribe_event = [] { ++g_resubscribed; };
    // The comma expression records the address and then returns 0, which the delete takes as a
    // successful unsubscription.
    g_iscsi_portal_subhealth.del_reg_nic = [](const char *ip, int) { return g_unsubscribed.push_back(ip), 0; };
  }
  void TearDown() override {
    g_iscsi_portal_subhealth = saved_;
    free_vbs_op_info();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  // Rewrites the whole VBS configuration file, so a test can change the switch between two
  // commands.
  void Switch(const char *value) {
    oru_test::WriteFile(box_.Path(kVbsConf), std::string("[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_ISCSI]\niscsi_switch=") +
                                                 value + "\n");
  }
  // Runs one command as the dispatcher would: the handler must return 0 whatever happens, and the
  // outcome is read from rsp.status. The body is taken by value because the request header needs a
  // writable pointer to it.
  int Run(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), int32_t type, std::string body,
          std::string *out = nullptr) {
    norvane_agent_req_hdr req{type, static_cast<uint32_t>(body.size()), 42, reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(0, handler(&req, &rsp));
    // The answer is copied out before the next line releases it.
    if (out != nullptr) *out = std::string(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    return rsp.status;
  }
  // Counts both fakes' requests since the start of the test; a case therefore compares it with the
  // count taken before it.
  size_t Sent() const { return a_.Requests().size() + b_.Requests().size(); }

  // Declared first, so the sandbox is built before the fakes and destroyed after them.
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  FakeStorage a_, b_;
  iscsi_portal_subhealth_hooks saved_{};
};

TEST_F(IscsiPortal, ClosedSwitchStopsAddAndListBeforeAnyVbs) {
  Switch("close");
  EXPECT_EQ(DA_ERR_ISCSI_SWITCH_CLOSE, Run(norvane_agent_add_iscsi_portal, 0x2A, PortalBody("10.0.0.9", 3260)));
  EXPECT_EQ(DA_ERR_ISCSI_SWITCH_CLOSE, Run(norvane_agent_get_iscsi_portal, 0x2C, PortalText(kManager, 64)));
  EXPECT_EQ(0u, Sent());
  // An empty call log shows that the switch is checked before any script runs.
  EXPECT_EQ("", box_.Calls());
  // The file is readable but has no iscsi_switch entry, which counts as unread and not as closed.
  oru_test::WriteFile(box_.Path(kVbsConf), "[NRV_GLOBAL]\ng_cluster_id=1\n");
  EXPECT_EQ(DA_ERR_INNER_ERROR, Run(norvane_agent_add_iscsi_portal, 0x2A, PortalBody("10.0.0.9", 3260)));
  // The delete does not look at the switch.
  box_.AddReply("norvane_agent_handle.sh iscsi_op?get_vbs_id* result=0;value=vbs_id=1;");
  // The configuration still lacks the switch at this point, so a success here shows that the
  // delete gets by without it.
  b_.SetReply(Code(0));
  EXPECT_EQ(0, Run(norvane_agent_del_iscsi_portal, 0x2B, PortalBody("10.0.0.9", 3260)));
}

TEST_F(IscsiPortal, AddTriesCandidatesInOrder) {
  box_.AddReply("norvane_agent_handle.sh iscsi_op?get_avaliable_vbs* result=0;value=3,1;");
  // VBS 3 heads the candidate list and refuses, which makes the add go on to VBS 1. The final
  // status is 0: the first refusal does not show in the answer.
  a_.SetReply(Code(50150099));
  b_.SetReply(Code(0));
  EXPECT_EQ(0, Run(norvane_agent_add_iscsi_portal, 0x2A, PortalBody("10.0.0.9", 3260)));
  ASSERT_EQ(1u, a_.Requests().size());
  ASSERT_EQ(1u, b_.Requests().size());
  // Command 42 appears in the request head as 0x2900005E. The unary plus hands EXPECT_EQ a
  // temporary, since the macro takes its arguments by reference.
  EXPECT_EQ(0x2900005Eu, +b_.Requests()[0].head.cmd_type);
  agt_add_iscsi_portal_req want{};
  snprintf(want.ip_addr, sizeof want.ip_addr, "10.0.0.9");
  // The port is big-endian in the request but in host order in the value sent to the VBS. The
  // comparison covers all 76 bytes, so the reserved ones must be zero too.
  want.port = 3260;
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&want), sizeof want), b_.Requests()[0].body);
  std::string calls = box_.Calls();
  EXPECT_NE(std::string::npos, calls.find("[iscsi_op] [get_avaliable_vbs] [10.0.0.9] [3260]\n")) << calls;
  // The last argument is the id of the VBS that accepted the portal, 1, and not the first
  // candidate, 3.
  EXPECT_NE(std::string::npos, calls.find("[iscsi_op] [add_iscsi_portal] [10.0.0.9] [3260] [1]\n")) << calls;
  EXPECT_EQ(1, g_resubscribed);
}

TEST_F(IscsiPortal, AddFailures) {
  struct Case {
    const char *name;
    const char *candidates;  // reply of get_avaliable_vbs
    const char *record;      // reply of add_iscsi_portal
    int status;
    // Requests that reach the fakes during this case. In the last case it is 1: VBS 3 has opened
    // the portal before the recording script fails.
    size_t sent;
  } cases[] = {
      // Ten unknown ids come first: VBS 3 and 1 are the 11th and 12th.
      {"only ten candidates", "result=0;value=9,9,9,9,9,9,9,9,9,9,3,1;", "result=0;value=ok;",
       DA_ERR_VBS_PROCESS_ABNORMAL, 0},
      {"no candidate", "result=5;value=none;", "result=0;value=ok;", DA_ERR_NO_VBS_WHICH_NOT_CONFIG_ISCSI, 0},
      {"address in use", "result=2;value=none;", "result=0;value=ok;", DA_ERR_VBS_ISCSI_IP_PORT_EXIST, 0},
      {"address not on the node", "result=4;value=none;", "result=0;value=ok;", DA_ERR_IP_NOT_AVAILABLE, 0},
      {"record fails", "result=0;value=3;", "result=3;value=none;", NRV_VBS_NO_EXIST_ISCSI_IP, 1},
  };
  a_.SetReply(Code(0));
  size_t before = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the file drops the previous case's canned replies, so they cannot answer for this
    // one.
    oru_test::WriteFile(box_.Path("/replies"), "");
    box_.AddReply(std::string("norvane_agent_handle.sh iscsi_op?get_avaliable_vbs* ") + c.candidates);
    box_.AddReply(std::string("norvane_agent_handle.sh iscsi_op?add_iscsi_portal* ") + c.record);
    EXPECT_EQ(c.status, Run(norvane_agent_add_iscsi_portal, 0x2A, PortalBody("10.0.0.9", 3260)));
    EXPECT_EQ(before + c.sent, Sent());
    before = Sent();
  }
  // No case got as far as a recorded portal, so none may have triggered a resubscription.
  EXPECT_EQ(0, g_resubscribed);
  std::string other(PortalBody("10.0.0.9", 3260));
  other.replace(0, 64, PortalText("10.0.0.2", 64));
  EXPECT_EQ(DA_ERR_NO_VBS_EXIST_FOR_UVI, Run(norvane_agent_add_iscsi_portal, 0x2A, other));
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, Run(norvane_agent_add_iscsi_portal, 0x2A, PortalBody("10.0.0.9", 1).substr(0, 139)));
}

// The configuration names the owner, the close goes to that VBS, and the configuration entry is
// removed even when the VBS refuses. The refusal code, 50150088 in the second case, is still what
// the answer carries.
TEST_F(IscsiPortal, Delete) {
  struct Case {
    const char *name;
    const char *owner;  // reply of get_vbs_id
    StorageReply vbs1;
    int status;
    bool closed;   // command 43 reached VBS 1
    bool removed;  // del_iscsi_portal ran
  } cases[] = {
      {"closed and removed", "result=0;value=vbs_id=1;", Code(0), 0, true, true},
      {"refused still removed", "result=0;value=vbs_id=1;", Code(50150088), 50150088, true, true},
      {"no number", "result=0;value=vbs_id=;", Code(0), DA_ERR_INAVALIABLE_PORTAL, false, false},
      {"eleven digits", "result=0;value=vbs_id=10000000001;", Code(0), DA_ERR_INAVALIABLE_PORTAL, false, false},
      {"not configured", "result=1;value=none;", Code(0), NRV_VBS_NO_EXIST_ISCSI_IP, false, false},
      {"owner not in the list", "result=0;value=vbs_id=7;", Code(0), DA_ERR_NO_AVALIABLE_VBS, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path("/replies"), "");
    // The call log is emptied as well, because the search for del_iscsi_portal below must not find
    // an earlier case's call.
    oru_test::WriteFile(box_.Path("/calls"), "");
    box_.AddReply(std::string("norvane_agent_handle.sh iscsi_op?get_vbs_id* ") + c.owner);
    b_.SetReply(c.vbs1);
    size_t before = b_.Requests().size();
    g_unsubscribed.clear();
    EXPECT_EQ(c.status, Run(norvane_agent_del_iscsi_portal, 0x2B, PortalBody("10.0.0.9", 3260)));
    EXPECT_EQ(c.closed ? before + 1 : before, b_.Requests().size());
    if (c.closed) {
      EXPECT_EQ(0x29000060u, +b_.Requests().back().head.cmd_type);
    }
    EXPECT_EQ(c.removed,
              box_.Calls().find("[iscsi_op] [del_iscsi_portal] [10.0.0.9] [3260] [1]\n") != std::string::npos)
        << box_.Calls();
    // Unsubscription also happens when the owner, 7, is missing from the manager's list, although
    // no close is sent then. An unusable or absent owner id ends the delete before it.
    bool reached_owner = c.closed || c.status == DA_ERR_NO_AVALIABLE_VBS;
    EXPECT_EQ(reached_owner ? 1u : 0u, g_unsubscribed.size());
  }
  // VBS 3 does not own the portal in any case, so it must not have been contacted.
  EXPECT_EQ(0u, a_.Requests().size());
  EXPECT_EQ(DA_ERR_PARA, Run(norvane_agent_del_iscsi_portal, 0x2B, PortalBody("10.0.0.9;reboot", 3260)));
}

TEST_F(IscsiPortal, UnsubscribeFailureIsAnswered) {
  box_.AddReply("norvane_agent_handle.sh iscsi_op?get_vbs_id* result=0;value=vbs_id=1;");
  b_.SetReply(Code(0));
  // The owner is found and VBS 1 would accept the close, so the failing hook alone accounts for
  // the error status.
  g_iscsi_portal_subhealth.del_reg_nic = [](const char *, int) { return 1; };
  EXPECT_EQ(DA_ERR_DEL_ISCSI_PORTAL_TO_CONF, Run(norvane_agent_del_iscsi_portal, 0x2B, PortalBody("10.0.0.9", 3260)));
}

// The merges of the configured and the reported portals.
TEST_F(IscsiPortal, ListMerges) {
  struct Case {
    const char *name;
    const char *conf;  // value of qry_all_portal
    std::string a_reply, b_reply;
    int status;
    // Status 0 marks a portal as reported, 1 as configured but not reported, and 2 as reported but
    // not configured.
    std::vector<std::pair<int, int>> portals;  // (port, status) in order
    // Entry i belongs to portal i. A portal that is reported but not configured gets owner 0, as
    // 3260 does in the second case.
    std::vector<int> owners;                   // vbs ids of the owner block
  } cases[] = {
      {"fewer reported", "3@10.0.0.9@3260@wwn3,1@10.0.0.9@3261@wwn1,1@10.0.0.9@3262@wwn1", ListReply({3260}),
       ListReply({}), 0, {{3260, 0}, {3261, 1}, {3262, 1}}, {3, 1, 1}},
      {"more reported", "1@10.0.0.9@3270@wwn1", ListReply({3260}), ListReply({3270}), 0, {{3270, 0}, {3260, 2}},
       {1, 0}},
      {"as many", "1@10.0.0.9@3270@wwn1", ListReply({}), ListReply({3280}), 0, {{3280, 0}}, {1}},
      {"count beyond its reply", "1@10.0.0.9@3270@wwn1", ListReply({3260}, 2), ListReply({}), 1, {}, {}},
      {"nothing reported", "1@10.0.0.9@3270@wwn1", ListReply({}), ListReply({}), DA_ERR_GET_ISCSI_FROM_VBS, {}, {}},
      {"nothing configured", "\\0", ListReply({3260}), ListReply({}), NRV_VBS_NO_EXIST_ISCSI_IP, {}, {}},
      {"malformed item", "1@10.0.0.9@3270", ListReply({3260}), ListReply({}), DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF, {},
       {}},
  };
  // A configured item reads id@address@port@wwn. When the counts are equal, the reported portals
  // are answered with the configured owners: 3270 configured on VBS 1 and 3280 reported give 3280
  // with owner 1. Configured portals come first when more are reported, so 3270 precedes 3260
  // although VBS 3 is asked before VBS 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path("/replies"), "");
    box_.AddReply(std::string("norvane_agent_handle.sh iscsi_op?qry_all_portal result=0;value=") + c.conf + ";");
    a_.SetReply(Code(0, c.a_reply));
    b_.SetReply(Code(0, c.b_reply));
    std::string body;
    EXPECT_EQ(c.status, Run(norvane_agent_get_iscsi_portal, 0x2C, PortalText(kManager, 64), &body));
    // A failed list must carry no body at all, not even a zero count.
    if (c.status != 0) {
      EXPECT_EQ("", body);
      continue;
    }
    const size_t count = c.portals.size();
    // Each portal takes 72 bytes in the portal block and 40 in the owner block, so three portals
    // give 4 + 3 x 112 = 340 bytes.
    ASSERT_EQ(4 + 112 * count, body.size());
    int32_t n = 0;
    memcpy(&n, body.data(), 4);
    EXPECT_EQ(static_cast<int32_t>(count), n);
    for (size_t i = 0; i < count; ++i) {
      iscsi_portal_info p{};
      memcpy(&p, body.data() + 4 + 72 * i, sizeof p);
      EXPECT_STREQ("10.0.0.9", p.iscsi_ip);
      const int32_t port = p.port, status = p.status;
      EXPECT_EQ(c.portals[i].first, port) << i;
      EXPECT_EQ(c.portals[i].second, status) << i;
      // The owner block starts behind all portal records, at 4 + 72 x 3 = 220 for three portals;
      // the two kinds of record are not interleaved.
      iscsi_vbs_info v{};
      memcpy(&v, body.data() + 4 + 72 * count + 40 * i, sizeof v);
      const int32_t vbs_id = v.vbs_id;
      EXPECT_EQ(c.owners[i], vbs_id) << i;
    }
  }
  // Command 44 appears as 0x29000062, and its value is eight zero bytes.
  EXPECT_EQ(0x29000062u, +a_.Requests().back().head.cmd_type);
  EXPECT_EQ(std::string(8, '\0'), a_.Requests().back().body);
}

// The call log puts each argument in its own brackets, so an address with a quote and a space must
// show up inside one pair, with the port and the VBS id still in their places.
TEST_F(IscsiPortal, PortalAddressReachesTheScriptAsOneArgument) {
  box_.AddReply("norvane_agent_handle.sh iscsi_op?get_avaliable_vbs* result=0;value=1;");
  b_.SetReply(Code(0));
  EXPECT_EQ(0, Run(norvane_agent_add_iscsi_portal, 0x2A, PortalBody("10.0.0.9' x", 3260)));
  EXPECT_NE(std::string::npos, box_.Calls().find("[add_iscsi_portal] [10.0.0.9' x] [3260] [1]\n")) << box_.Calls();
}

}  // namespace
