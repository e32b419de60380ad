/*
 * Drives the three disk light handlers and the slot text function through tables of cases, with a
 * sandbox directory standing in for the scripts, the media table and /dev/damctl. A case picks the
 * lighting method with Board, sends its request with Call, then compares the answer with the
 * script calls and device requests the sandbox recorded. Board empties the reply and call files,
 * so it has to run before a case adds replies of its own. The board type outlives a single test,
 * so the fixture saves it and puts it back.
 */
#include "disk/disk_light.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "disk/board_identity.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;
using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

// The slot goes into the first four bytes in host order and the rest stays zero, so a length of 9
// gives trailing zeros and a length of 3 a body too short to hold a slot.
std::vector<uint8_t> SlotBody(int32_t slot, size_t len = 4) {
  std::vector<uint8_t> b(len);
  memcpy(b.data(), &slot, len < sizeof slot ? len : sizeof slot);
  return b;
}

// The name starts right behind the slot, at offset 4, and is terminated by the zero fill, so it
// has to be shorter than len - 4.
std::vector<uint8_t> ScriptBody(int32_t slot, const char *name, size_t len = DISK_LIGHT_SCRIPT_BODY_LEN) {
  std::vector<uint8_t> b = SlotBody(slot, len);
  memcpy(b.data() + 4, name, strlen(name));
  return b;
}

// What a handler left in its response, copied out so that the malloc'ed body can be freed at once.
struct Answer {
  int status;
  std::string body;
};

class DiskLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    saved_board_ = GetCtrlBoardType();
  }
  void TearDown() override { SetCtrlBoardType(saved_board_); }
  // Baseboard 1 with the expander generation the script answers, or another baseboard.
  void Board(int board, const char *newExpander = "0") {
    // Emptying both files keeps the replies and calls of the previous case out of this one.
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    sandbox_.AddReply(std::string("norvane_agent_handle.sh IsNewExpanderType* result=0;value=") + newExpander + ";");
    sandbox_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
    SetCtrlBoardType(board);
  }
  Answer Call(Handler h, std::vector<uint8_t> body) {
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(body.size());
    // An empty body is sent as a null pointer with length 0, the form the query cases use.
    req.value = body.empty() ? nullptr : body.data();
    norvane_agent_rsp_hdr rsp{};
    // 77 is preset so that a handler which never writes the status can't pass for one that
    // returned 0.
    rsp.status = 77;
    (void)h(&req, &rsp);
    // The body is copied by length, not up to a NUL, because answers are either a raw int or a
    // zero-padded text buffer.
    Answer a{rsp.status, std::string(reinterpret_cast<char *>(rsp.value), rsp.length)};
    free(rsp.value);
    return a;
  }
  static std::string Int(int32_t v) { return std::string(reinterpret_cast<char *>(&v), sizeof v); }
  // The recording is a run of DiskLightCtrl structs back to back, so the file size gives the
  // number of requests.
  std::vector<DiskLightCtrl> DamctlCalls() const {
    std::string bytes = oru_test::ReadFile(sandbox_.Path("/dev/damctl.calls"));
    std::vector<DiskLightCtrl> out(bytes.size() / sizeof(DiskLightCtrl));
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(DiskLightCtrl));
    return out;
  }
  // Keeps just the lighting script's lines; calls of the other scripts, such as the system disk
  // inquiry, would otherwise upset the comparison.
  std::vector<std::string> ScriptCalls() const {
    std::vector<std::string> out;
    std::string calls = sandbox_.Calls();
    for (size_t p = 0, e; (e = calls.find('\n', p)) != std::string::npos; p = e + 1) {
      std::string l = calls.substr(p, e - p);
      // rfind with position 0 tests for a prefix without searching the rest of the line.
      if (l.rfind("disk_lighting_operation.sh", 0) == 0) out.push_back(l);
    }
    return out;
  }
  oru_test::SandboxRoot sandbox_;
  int saved_board_ = 0;
};

// The device method: SAS/SATA slots from 200 go to /dev/damctl, lower numbers are NVMe slots lit by
// the script; the light's own result travels in the 4-byte answer.
TEST_F(DiskLightTest, DeviceMethodOpenAndClose) {
  struct Case {
    const char *what;
    int board;
    const char *newExpander;
    Handler handler;
    std::vector<uint8_t> body;
    bool damctl;     // /dev/damctl present
    int32_t op;      // expected request op, -1: no request
    uint32_t slot;
    uint32_t sub;
    std::vector<std::string> script;
    int status;
    std::string answer;
  };
  // 717 is 200 + 517, and 517 is 512 + 5: slot 5 with sub-slot 1. A missing device or an empty
  // slot still gives status 0 with the error in the answer, while a short body sets the status and
  // has no answer.
  const Case cases[] = {
      {"205 lights SAS slot 5", 4, "0", UvoOpenDiskLocationLight, SlotBody(205), true, DISK_LIGHT_OP_OPEN, 5, 0, {}, 0,
       Int(0)},
      {"717 is slot 5 sub-slot 1", 4, "0", UvoOpenDiskLocationLight, SlotBody(717, 9), true, DISK_LIGHT_OP_OPEN, 5, 1,
       {}, 0, Int(0)},
      {"close", 1, "1", UvoCloseDiskLocationLight, SlotBody(203), true, DISK_LIGHT_OP_CLOSE, 3, 0, {}, 0, Int(0)},
      {"no device", 4, "0", UvoOpenDiskLocationLight, SlotBody(205), false, -1, 0, 0, {}, 0, Int(DA_ERR_OPEN_FILE)},
      {"short body", 4, "0", UvoOpenDiskLocationLight, SlotBody(205, 3), true, -1, 0, 0, {}, DA_ERR_PARA, ""},
      {"NVMe slot 5", 4, "0", UvoOpenDiskLocationLight, SlotBody(5), true, -1, 0, 0,
       {"disk_lighting_operation.sh [set_nvme_led] [nvme0n1] [N-5]"}, 0, Int(0)},
      {"NVMe slot close", 4, "0", UvoCloseDiskLocationLight, SlotBody(5), true, -1, 0, 0,
       {"disk_lighting_operation.sh [clear_nvme_led] [nvme0n1] [N-5]"}, 0, Int(0)},
      {"no NVMe in slot 6", 4, "0", UvoOpenDiskLocationLight, SlotBody(6), true, -1, 0, 0, {}, 0,
       Int(DA_ERR_INNER_ERROR)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board(c.board, c.newExpander);
    // The one drive sits in slot 5, so slot 5 resolves to nvme0n1 and slot 6 to nothing.
    nrv_test::WriteMediaTable(sandbox_.root(), {{"nvme0n1", "N-5", DIDO_MEDIA_TYPE_NVME_SSD, 5}});
    // Without this, requests recorded by an earlier case would be counted here.
    unlink(sandbox_.Path("/dev/damctl.calls").c_str());
    if (c.damctl) oru_test::WriteFile(sandbox_.Path("/dev/damctl"), "");
    else unlink(sandbox_.Path("/dev/damctl").c_str());
    Answer a = Call(c.handler, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    std::vector<DiskLightCtrl> reqs = DamctlCalls();
    // An assertion, not an expectation, because reqs[0] is read next.
    ASSERT_EQ(reqs.size(), c.op < 0 ? 0u : 1u);
    if (c.op >= 0) {
      EXPECT_EQ(reqs[0].lightType, DISK_LOCATE_LIGHT);
      EXPECT_EQ(reqs[0].lightState, DISK_LIGHT_STATE_BUTT);
      EXPECT_EQ(reqs[0].op, c.op);
      EXPECT_EQ(reqs[0].slot, c.slot);
      EXPECT_EQ(reqs[0].subslot, c.sub);
    }
    std::vector<std::string> script = ScriptCalls();
    EXPECT_EQ(script, c.script);
  }
}

// Answer entries read slot@state#. The SAS/SATA slots come back with 200 added: 3 as 203 and 517
// as 717.
TEST_F(DiskLightTest, DeviceQueryListsNvmeThenSasSata) {
  Board(4);
  sandbox_.AddReply("disk_lighting_operation.sh get_nvme_led?nvme0n1* result=0;value=1;");
  // A failing script drops its drive from the answer but does not fail the query, so slot 4 is
  // missing below.
  sandbox_.AddReply("disk_lighting_operation.sh get_nvme_led?nvme1n1* result=4;value=x;");
  nrv_test::WriteMediaTable(sandbox_.root(), {{"sdb", "S-3", DIDO_MEDIA_TYPE_SAS_SSD, 3},
                                              {"nvme0n1", "N-3", DIDO_MEDIA_TYPE_NVME_SSD, 3},
                                              {"sdc", "S-517", DIDO_MEDIA_TYPE_SATA_SSD, 517},
                                              {"sdd", "S-9", DIDO_MEDIA_TYPE_M2_SATA, 9},       // no light answer
                                              {"nvme1n1", "N-4", DIDO_MEDIA_TYPE_NVME_SSD, 4},  // script fails
                                              {"pm0", "P-1", DIDO_MEDIA_TYPE_PCIE_SSD, 1}});
  oru_test::WriteFile(sandbox_.Path("/dev/damctl"), "");
  // Each line holds slot, sub-slot and light state: "5 1 2" becomes 717@2. Slot 9 has no line and
  // so no entry in the answer.
  oru_test::WriteFile(sandbox_.Path("/dev/damctl.lights"), "3 0 0\n5 1 2\n");
  Answer a = Call(UvoQueryDiskLocationLight, {});
  EXPECT_EQ(a.status, 0);
  // The answer has its full fixed size however short the text is; the string comparison after it
  // stops at the first NUL.
  ASSERT_EQ(a.body.size(), static_cast<size_t>(DISK_LIGHT_ANSWER_LEN));
  EXPECT_STREQ(a.body.c_str(), "3@1#203@0#717@2#");
  for (const DiskLightCtrl &q : DamctlCalls()) EXPECT_EQ(q.op, DISK_LIGHT_OP_QUERY);
}

TEST_F(DiskLightTest, ScriptMethod) {
  struct Case {
    const char *what;
    int board;
    Handler handler;
    std::vector<uint8_t> body;
    const char *reply;  // of disk_lighting_operation.sh, or null
    std::vector<std::string> script;
    int status;
    std::string answer;
  };
  // The expected query answer is the whole buffer: eight characters of text, then zeros.
  std::string value(DISK_LIGHT_ANSWER_LEN, '\0');
  memcpy(value.data(), "1@0#2@1#", 8);
  // A slot such as 12 wins over the name, and -1 selects the name. "sd b;$(x)" has to reach the
  // script as one unchanged argument. Open and close take exactly 260 bytes, so 259 and 261 are
  // refused before the script runs.
  const Case cases[] = {
      {"query", 1, UvoQueryDiskLocationLight, {}, "Get result=0;value=1@0#2@1#;", {"disk_lighting_operation.sh [Get]"},
       0, value},
      {"query fails", 7, UvoQueryDiskLocationLight, {}, "Get result=2;value=x;",
       {"disk_lighting_operation.sh [Get]"}, DA_ERR_RUN_SHELL, ""},
      {"open by slot", 1, UvoOpenDiskLocationLight, ScriptBody(12, "ignored"), "Set* result=0;value=17;",
       {"disk_lighting_operation.sh [Set] [12]"}, 0, Int(17)},
      {"open by name", 0, UvoOpenDiskLocationLight, ScriptBody(-1, "sd b;$(x)"), nullptr,
       {"disk_lighting_operation.sh [Set] [sd b;$(x)]"}, 0, Int(0)},
      {"close", 1, UvoCloseDiskLocationLight, ScriptBody(3, ""), nullptr, {"disk_lighting_operation.sh [Clear] [3]"}, 0,
       Int(0)},
      {"259 bytes", 1, UvoOpenDiskLocationLight, ScriptBody(3, "", 259), nullptr, {}, DA_ERR_PARA, ""},
      {"261 bytes", 1, UvoCloseDiskLocationLight, ScriptBody(3, "", 261), nullptr, {}, DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board(c.board, "0");
    // Added after Board, which would have wiped it.
    if (c.reply != nullptr) sandbox_.AddReply(std::string("disk_lighting_operation.sh ") + c.reply);
    Answer a = Call(c.handler, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(ScriptCalls(), c.script);
  }
}

TEST(DiskSlotDesc, Texts) {
  struct Case {
    int slot;
    int type;
    const char *text;
  };
  // 1029 is 1024 + 5, so type 4 prints slot 5 sub-slot 2, while type 8 prints the number whole.
  // 5000 and -3 are not split either.
  const Case cases[] = {{1029, 4, "5-2"}, {1029, 8, "1029"}, {5000, 4, "5000"}, {-3, 4, "-3"},
                        {517, 5, "5-1"},  {12, 4, "12"}};
  for (const Case &c : cases) {
    char buf[16];
    EXPECT_EQ(GetDiskSlotDesc(c.slot, c.type, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.text) << c.slot;
  }
  char buf[4];
  // A missing buffer and a zero size are both refused with 1.
  EXPECT_EQ(GetDiskSlotDesc(1, 4, nullptr, 4), 1);
  EXPECT_EQ(GetDiskSlotDesc(1, 4, buf, 0), 1);
}

}  // namespace
