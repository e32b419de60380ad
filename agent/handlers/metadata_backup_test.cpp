/*
 * Runs both backup handlers on tables of request bodies and checks what they answer and what they
 * pass to the handle script. For each case the fixture sets a canned script reply and empties the
 * call record, then the handler runs and its status, body length and recorded script calls are
 * compared. The reply must be set before the handler runs, since the call record is cleared in the
 * same step. Refused requests expect an empty record, which proves that the script was not
 * started.
 */
#include "handlers/metadata_backup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/runtime_cfg_test_support.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

class MetadataBackup : public rtc_test::Fixture {
 protected:
  // The base fixture is set up first, then the directories, which the handlers need to find the
  // script. ASSERT stops the test here if that fails, instead of letting every case fail later.
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
  }
  // Overwrites the reply file first, so an answer from the previous case cannot leak into this
  // one. With an empty line no reply is added, and those cases that reach the script expect status
  // 0.
  void Reply(const std::string &line) {
    root_.Write("/replies", "", 0644);
    if (!line.empty()) root_.AddReply("norvane_agent_handle.sh " + line);
    ClearCalls();
  }
};

// Appends the 8 bytes in host order, matching the plain memcpy in the handlers.
Body Seq(Body b, int64_t seq) { return b.Raw(&seq, sizeof seq); }

// A full body is 64 + 8 = 72 bytes, so the 71-byte case (64 + 7) is one short. Codes 12 and 13 sit
// on either side of the end of the translation table.
TEST_F(MetadataBackup, MdcMetadata) {
  struct Case {
    const char *name;
    Body body;
    std::string reply;
    int32_t status;
    // Each argument is recorded in its own brackets, so [a b'c] shows that blank and quote stayed
    // inside one argument. An empty string means no call at all.
    std::string calls;
  } cases[] = {
      {"backed up", Seq(Body().Text("daily", 64), 42), "", 0,
       "norvane_agent_handle.sh [zk_metadata_tool] [backup] [daily] [42]\n"},
      {"negative sequence, blank and quote in the label", Seq(Body().Text("a b'c", 64), -3), "", 0,
       "norvane_agent_handle.sh [zk_metadata_tool] [backup] [a b'c] [-3]\n"},
      {"64-byte label without NUL: 63 taken", Seq(Body().Text(std::string(64, 'L'), 64), 1), "", 0,
       "norvane_agent_handle.sh [zk_metadata_tool] [backup] [" + std::string(63, 'L') + "] [1]\n"},
      {"tool code 4", Seq(Body().Text("x", 64), 1), "zk_metadata_tool* result=4;value=n;",
       NRV_ZMT_LABEL_ALREADY_EXIST_ERROR, "norvane_agent_handle.sh [zk_metadata_tool] [backup] [x] [1]\n"},
      {"tool code 12", Seq(Body().Text("x", 64), 1), "zk_metadata_tool* result=12;value=n;",
       NRV_ZMT_VIEW_FILE_NOT_CORRECT_ERROR, "norvane_agent_handle.sh [zk_metadata_tool] [backup] [x] [1]\n"},
      {"code 13 has no name", Seq(Body().Text("x", 64), 1), "zk_metadata_tool* result=13;value=n;",
       DA_ERR_BACKUP_MDC_METADATA_FAIL, "norvane_agent_handle.sh [zk_metadata_tool] [backup] [x] [1]\n"},
      {"'$' in the label", Seq(Body().Text("a$b", 64), 1), "", DA_FAIL, ""},
      {"71 bytes", Body().Text("x", 64).Fill(7), "", DA_FAIL, ""},
      {"no body", Body(), "", DA_FAIL, ""},
  };
  for (Case &c : cases) {
    // Names the case in a failure message, which the shared EXPECT lines below could not do alone.
    SCOPED_TRACE(c.name);
    Reply(c.reply);
    Call call(0x434, 0, c.body.bytes());
    // Makes the pointer null as well, so that the handler's null test is exercised and not just a
    // length of 0.
    if (c.body.size() == 0) call.req.value = nullptr;
    // The return value is 0 for refused requests too; the outcome is in the status.
    EXPECT_EQ(norvane_agent_bakup_mdc_metadata(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(call.rsp.length, 0u);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), c.calls);
  }
}

TEST_F(MetadataBackup, GenericMetadata) {
  // Builds the body with the narrow address: 16 + 64 + 8 = 88 bytes.
  auto v41 = [](const std::string &ip, const std::string &label, int64_t seq) {
    return Seq(Body().Text(ip, 16).Text(label, 64), seq);
  };
  struct Case {
    const char *name;
    uint16_t code;
    // Selects the address width. Versions 41 and 50 use 16 bytes and 42 uses 64, so the width does
    // not simply grow with the number.
    uint8_t version;
    Body body;
    std::string reply;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"version 41: 16-byte address", 0xB13, 41, v41("10.0.0.1", "lbl", 80), "", 0,
       "norvane_agent_handle.sh [backup_zk] [10.0.0.1] [lbl] [80]\n"},
      {"version 41, 87 bytes", 0xB13, 41, Body().Text("10.0.0.1", 16).Text("lbl", 64).Fill(7), "", DA_ERR_PARA, ""},
      {"version 50 keeps 16 bytes", 0x780, 50, v41("10.0.0.2", "l", 1), "", 0,
       "norvane_agent_handle.sh [backup_ccdb] [10.0.0.2] [l] [1]\n"},
      {"version 42: 64-byte address", 0xB15, 42, Seq(Body().Text("fd00::1", 64).Text("l", 64), 5), "", 0,
       "norvane_agent_handle.sh [backup_ccdbx] [fd00::1] [l] [5]\n"},
      {"version 42, 135 bytes", 0xB15, 42, Body().Text("fd00::1", 64).Text("l", 64).Fill(7), "", DA_ERR_PARA, ""},
      {"address without NUL: width - 1 taken", 0x780, 41, v41(std::string(16, '1'), "l", 1), "", 0,
       "norvane_agent_handle.sh [backup_ccdb] [" + std::string(15, '1') + "] [l] [1]\n"},
      {"label with a blank is one argument", 0x780, 41, v41("10.0.0.1", "my label", 1), "", 0,
       "norvane_agent_handle.sh [backup_ccdb] [10.0.0.1] [my label] [1]\n"},
      {"';' in the address", 0x780, 41, v41("1;reboot", "l", 1), "", DA_ERR_PARA, ""},
      {"'|' in the label", 0x780, 41, v41("10.0.0.1", "l|x", 1), "", DA_ERR_PARA, ""},
      {"VBS code 7 is positive", 0x435, 41, v41("10.0.0.1", "l", 1), "vbs_meta_bakup* result=7;value=n;",
       NRV_VBS_BACKUP_LABLE_INVALID, "norvane_agent_handle.sh [vbs_meta_bakup] [10.0.0.1] [l] [1]\n"},
      {"VBS code 255", 0x435, 41, v41("10.0.0.1", "l", 1), "vbs_meta_bakup* result=255;value=n;",
       NRV_VBS_BACKUP_INTERNAL_ERROR, "norvane_agent_handle.sh [vbs_meta_bakup] [10.0.0.1] [l] [1]\n"},
      {"VBS code 3 has no name", 0x435, 41, v41("10.0.0.1", "l", 1), "vbs_meta_bakup* result=3;value=n;",
       DA_ERR_BACKUP_VBS_METADATA_FAIL, "norvane_agent_handle.sh [vbs_meta_bakup] [10.0.0.1] [l] [1]\n"},
      {"ZooKeeper code 7 as it is", 0xB13, 41, v41("10.0.0.1", "l", 1), "backup_zk* result=7;value=n;", 7,
       "norvane_agent_handle.sh [backup_zk] [10.0.0.1] [l] [1]\n"},
      {"code outside the table", 0x434, 41, v41("10.0.0.1", "l", 1), "", DA_ERR_PARA, ""},
      {"no body", 0x780, 41, Body(), "", DA_ERR_PARA, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.reply);
    Call call(c.code, c.version, c.body.bytes());
    if (c.body.size() == 0) call.req.value = nullptr;
    // Even a code outside the table returns 0 here, with DA_ERR_PARA in the status.
    EXPECT_EQ(norvane_agent_bakup_metadata(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(call.rsp.length, 0u);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), c.calls);
  }
}

}  // namespace
