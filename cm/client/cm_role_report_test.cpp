// Drop and rise reports as the master receives them.
#include <gtest/gtest.h>

#include <string>

#include "cm_client_test_util.h"
#include "cm_role_report.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"

namespace {

using namespace cmc_test;

class CmcRoleReport : public ClientTree {};

TEST_F(CmcRoleReport, ReportsReachTheMasterAsTheirCommand) {
  const std::string long_name(200, 'n');
  struct Case {
    const char *name;
    void (*send)(u32, u32, const void *, int32, u64, const char *);
    u32 cmd;
    int32 retcode;
    std::string ds;
  };
  const Case cases[] = {
      {"drop ok", cm_sendDropRspComm, CM_MSG_TYPE_CMC_REPORT_DROP, 0, "dsA"},
      {"drop failed", cm_sendDropRspComm, CM_MSG_TYPE_CMC_REPORT_DROP, -1, "dsA"},
      {"rise ok", cm_sendRiseRspComm, CM_MSG_TYPE_CMC_REPORT_RISE, 0, "dsB"},
      {"rise, long name cut", cm_sendRiseRspComm, CM_MSG_TYPE_CMC_REPORT_RISE, -1, long_name},
  };
  int obj;
  size_t n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.send(5, 7, &obj, c.retcode, 0, c.ds.c_str());
    auto sent = msg_.sent();
    ASSERT_EQ(++n, sent.size());
    const auto &s = sent.back();
    EXPECT_EQ(c.cmd, s.param.cmd_type);
    EXPECT_EQ(&obj, s.msg_obj);
    EXPECT_EQ(7u, s.param.dst_ls_id);
    EXPECT_EQ(392u, s.param.dst_mid);
    // The body is exactly the encoding of the record the master must read: LS 5, the result, serial 0,
    // the DS name within 127 characters, no domain or cluster name.
    cmc_report_drop_result_t want{};
    want.ls_id = 5;
    want.retcode = c.retcode;
    snprintf(want.ds_name, sizeof want.ds_name, "%s", c.ds.substr(0, 127).c_str());
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, encodeReportDropResult(&want, &buf, &len));
    EXPECT_EQ(std::string(static_cast<char *>(buf), len), std::string(s.body.begin(), s.body.end()));
    freePbMsg(&buf);
  }
}

}  // namespace
