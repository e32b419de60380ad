#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "iscsi/iscsi_conf_op.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

std::string Items(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i) + "@10.0.0." + std::to_string(i) + "@3260@wwn";
  return s;
}

// The handle script's portal sub-commands: each operation's argument line, its refusals and the answer.
TEST(IscsiConfOp, ScriptLines) {
  oru_test::SandboxRoot box;
  ASSERT_TRUE(box.laid());
  struct Case {
    const char *name;
    int op;
    const char *ip;
    int rc;
    const char *call;  // the recorded line, "" when no script may run
  } cases[] = {
      {"available", ISCSI_OP_GET_AVAILABLE_VBS, "10.0.0.9", 0,
       "norvane_agent_handle.sh [iscsi_op] [get_avaliable_vbs] [10.0.0.9] [3260]\n"},
      {"add", ISCSI_OP_ADD_PORTAL, "10.0.0.9", 0,
       "norvane_agent_handle.sh [iscsi_op] [add_iscsi_portal] [10.0.0.9] [3260] [7]\n"},
      {"delete", ISCSI_OP_DEL_PORTAL, "10.0.0.9", 0,
       "norvane_agent_handle.sh [iscsi_op] [del_iscsi_portal] [10.0.0.9] [3260] [7]\n"},
      {"vbs id", ISCSI_OP_GET_VBS_ID, "a b;c", 0, "norvane_agent_handle.sh [iscsi_op] [get_vbs_id] [a b;c] [3260]\n"},
      {"all portals", ISCSI_OP_QRY_ALL_PORTAL, "ignored", 0, "norvane_agent_handle.sh [iscsi_op] [qry_all_portal]\n"},
      {"negative op", -1, "10.0.0.9", 1, ""},
      {"op beyond the list", 5, "10.0.0.9", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box.Path("/calls"), "");
    iscsi_op_conf_req req{};
    req.iscsi_op = c.op;
    snprintf(req.manager_ip, sizeof req.manager_ip, "10.0.0.1");
    snprintf(req.iscsi_ip, sizeof req.iscsi_ip, "%s", c.ip);
    req.iscsi_port = 3260;
    req.vbs_id = 7;
    iscsi_op_conf_rsp rsp{};
    EXPECT_EQ(c.rc, iscsi_config_op(&req, &rsp));
    EXPECT_EQ(c.call, box.Calls());
  }
  iscsi_op_conf_req req{};
  EXPECT_EQ(1, iscsi_config_op(&req, nullptr));
  EXPECT_EQ(1, iscsi_config_op(nullptr, nullptr));

  // The script's status is the result; its value is the answer.
  box.AddReply("norvane_agent_handle.sh iscsi_op?get_vbs_id* result=9;value=x;");
  box.AddReply("norvane_agent_handle.sh iscsi_op?get_avaliable_vbs* result=0;value=1,3;");
  iscsi_op_conf_rsp rsp{};
  req.iscsi_op = ISCSI_OP_GET_VBS_ID;
  EXPECT_EQ(9, iscsi_config_op(&req, &rsp));
  req.iscsi_op = ISCSI_OP_GET_AVAILABLE_VBS;
  rsp.status = -1;
  EXPECT_EQ(0, iscsi_config_op(&req, &rsp));
  EXPECT_EQ(0, rsp.status);
  EXPECT_STREQ("1,3", rsp.value);
}

// The listing: a full room is kept, one item more is refused rather than cut.
TEST(IscsiConfOp, Listing) {
  oru_test::SandboxRoot box;
  ASSERT_TRUE(box.laid());
  struct Case {
    const char *name;
    std::string value;
    int status;
    int num;
  } cases[] = {
      {"one", "5@10.0.0.9@3261@iqn.x", 0, 1},
      {"room full", Items(ISCSI_CONF_PORTAL_MAX), 0, ISCSI_CONF_PORTAL_MAX},
      {"one beyond the room", Items(ISCSI_CONF_PORTAL_MAX + 1), DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF, 0},
      {"nothing configured", "\\0", NRV_VBS_NO_EXIST_ISCSI_IP, 0},
      {"three parts", "5@10.0.0.9@3261", DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF, 0},
      {"bad second item", "5@10.0.0.9@3261@w,6@x", DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    box.AddReply("norvane_agent_handle.sh iscsi_op?qry_all_portal result=0;value=" + c.value + ";");
    int num = -1;
    // One slot more than the room, so a write beyond it shows.
    iscsi_portal_info portals[ISCSI_CONF_PORTAL_MAX + 1] = {};
    iscsi_vbs_info vbs[ISCSI_CONF_PORTAL_MAX + 1] = {};
    EXPECT_EQ(c.status, get_iscsi_info_from_conf(&num, portals, "10.0.0.1", vbs));
    if (c.status == 0) {
      EXPECT_EQ(c.num, num);
    }
    EXPECT_EQ('\0', portals[ISCSI_CONF_PORTAL_MAX].iscsi_ip[0]);
    EXPECT_EQ(0, vbs[ISCSI_CONF_PORTAL_MAX].vbs_id);
    if (c.num == 1) {
      EXPECT_STREQ("10.0.0.9", portals[0].iscsi_ip);
      EXPECT_EQ(3261, portals[0].port);
      EXPECT_EQ(5, vbs[0].vbs_id);
      EXPECT_STREQ("iqn.x", vbs[0].wwn);
    }
  }
  box.AddReply("norvane_agent_handle.sh iscsi_op?qry_all_portal result=1;value=x;");
  int num = 0;
  iscsi_portal_info portals[ISCSI_CONF_PORTAL_MAX] = {};
  iscsi_vbs_info vbs[ISCSI_CONF_PORTAL_MAX] = {};
  EXPECT_EQ(DA_ERR_RUN_SHELL, get_iscsi_info_from_conf(&num, portals, "10.0.0.1", vbs));
  EXPECT_EQ(DA_ERR_INNER_ERROR, get_iscsi_info_from_conf(&num, portals, nullptr, vbs));
}

}  // namespace
