#include "handlers/volume_attach.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"

namespace {

// A request body of the new (168) or old (120) form with the given texts.
std::vector<uint8_t> Body(bool is_new, const std::string &ip, const std::string &vol) {
  std::vector<uint8_t> b(is_new ? VOLUME_INFO_LEN_NEW : VOLUME_INFO_LEN_OLD, 0);
  size_t ip_width = is_new ? 64 : 16;
  memcpy(b.data(), ip.data(), std::min(ip.size(), ip_width));
  memcpy(b.data() + ip_width, vol.data(), std::min<size_t>(vol.size(), 96));
  return b;
}

struct AttachReq {
  std::vector<uint8_t> body;
  norvane_agent_req_hdr hdr{};
  AttachReq(int32_t type, uint8_t version, std::vector<uint8_t> b) : body(std::move(b)) {
    hdr.type = type;
    hdr.version = version;
    hdr.length = static_cast<uint32_t>(body.size());
    hdr.value = body.data();
  }
};

struct Rsp {
  norvane_agent_rsp_hdr hdr{};
  ~Rsp() { free(hdr.value); }
};

// Each case lays a sandbox root with the stand-in scripts and runs a few of them: some seconds each
// on a loaded machine.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
  }
  std::string Calls() const { return root_.Calls(); }
  conf_test::Root root_;
};

TEST(VolumeInfo, BodyLengthFollowsTheVersion) {
  g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
  struct Case {
    uint8_t version;
    bool new_form;
    bool accepted;
  } cases[] = {
      {41, true, false}, {41, false, true}, {42, true, true}, {42, false, false},
      {50, false, true}, {50, true, false}, {52, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.new_form ? " 168" : " 120"));
    AttachReq req(0x89, c.version, Body(c.new_form, "10.0.0.1", "vol_a"));
    st_volume_info v;
    ASSERT_EQ(c.accepted ? 0 : 1, analyze_volume_info(&req.hdr, &v));
    if (c.accepted) {
      EXPECT_STREQ("10.0.0.1", v.manager_ip);
      EXPECT_STREQ("vol_a", v.vol_name);
    }
  }
  // A body of neither length, and one missing altogether.
  AttachReq odd(0x89, 42, std::vector<uint8_t>(169, 'a'));
  st_volume_info v;
  EXPECT_EQ(1, analyze_volume_info(&odd.hdr, &v));
  odd.hdr.value = nullptr;
  EXPECT_EQ(1, analyze_volume_info(&odd.hdr, &v));
  // Fields filled to their last byte still come out terminated.
  AttachReq full(0x89, 42, std::vector<uint8_t>(VOLUME_INFO_LEN_NEW, 'x'));
  ASSERT_EQ(0, analyze_volume_info(&full.hdr, &v));
  EXPECT_EQ(63u, strlen(v.manager_ip));
  EXPECT_EQ(95u, strlen(v.vol_name));
}

TEST_F(VolumeTest, AttachAnswersAndRecords) {
  struct Case {
    const char *name;
    const char *reply;  // of the attach script
    int status;
    bool body;
  } cases[] = {
      {"attached", "result=0;value=/dev/sdk;", 0, true},
      {"already attached", "result=50151401;value=/dev/sdk;", DA_ERR_VOLUME_HAVE_ATTACHED, true},
      {"script failure", "result=50150001;value=none;", 50150001, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(root_.Path("/calls").c_str());
    unlink(root_.Path("/replies").c_str());
    root_.AddReply(std::string("norvane_agent_handle.sh attach_volume* ") + c.reply);
    AttachReq req(0x89, 42, Body(true, "10.0.0.1", "vol_a"));
    Rsp rsp;
    EXPECT_EQ(0, norvane_agent_attach_volume(&req.hdr, &rsp.hdr));
    EXPECT_EQ(c.status, rsp.hdr.status);
    std::string calls = Calls();
    EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [attach_volume] [vol_a] [10.0.0.1]\n")) << calls;
    bool recorded = calls.find("norvane_agent_refresh_volume.sh [10.0.0.1] [vol_a] [2]\n") != std::string::npos;
    EXPECT_EQ(c.body, recorded) << calls;
    if (!c.body) {
      EXPECT_EQ(nullptr, rsp.hdr.value);
      EXPECT_EQ(0u, rsp.hdr.length);
      continue;
    }
    ASSERT_EQ(ATTACH_VOLUME_RSP_LEN, rsp.hdr.length);
    std::string expect(ATTACH_VOLUME_RSP_LEN, '\0');
    expect.replace(4, 8, "/dev/sdk");
    EXPECT_EQ(expect, std::string(reinterpret_cast<char *>(rsp.hdr.value), rsp.hdr.length));
  }
}

TEST_F(VolumeTest, FailedRecordNeverChangesTheAnswer) {
  root_.AddReply("norvane_agent_handle.sh * result=0;value=/dev/sdk;");
  root_.AddReply("norvane_agent_refresh_volume.sh * result=1;value=disk full;");
  AttachReq attach(0x89, 41, Body(false, "10.0.0.1", "vol_a"));
  Rsp a;
  norvane_agent_attach_volume(&attach.hdr, &a.hdr);
  EXPECT_EQ(0, a.hdr.status);
  EXPECT_EQ(ATTACH_VOLUME_RSP_LEN, a.hdr.length);
  AttachReq detach(0x8B, 41, Body(false, "10.0.0.1", "vol_a"));
  Rsp d;
  norvane_agent_detach_volume(&detach.hdr, &d.hdr);
  EXPECT_EQ(0, d.hdr.status);
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_refresh_volume.sh [10.0.0.1] [vol_a] [3]")) << Calls();
}

TEST_F(VolumeTest, DeviceNameFillsItsFieldAtMost) {
  const std::string name128(128, 'd');
  root_.AddReply("norvane_agent_handle.sh attach_volume* result=0;value=" + name128 + "tail;");
  AttachReq req(0x89, 42, Body(true, "10.0.0.1", "vol_a"));
  Rsp rsp;
  norvane_agent_attach_volume(&req.hdr, &rsp.hdr);
  ASSERT_EQ(ATTACH_VOLUME_RSP_LEN, rsp.hdr.length);
  std::string body(reinterpret_cast<char *>(rsp.hdr.value), rsp.hdr.length);
  EXPECT_EQ(std::string(4, '\0'), body.substr(0, 4));
  EXPECT_EQ(name128, body.substr(4, 128));
  EXPECT_EQ(std::string(8, '\0'), body.substr(132));
}

TEST_F(VolumeTest, DetachRecordsOnlyWhatIsNoLongerAttached) {
  struct Case {
    const char *reply;
    int status;
    bool recorded;
    int undo;  // sdi_detach_vol
  } cases[] = {
      {"result=0;value=none;", 0, true, 0},
      {"result=50151601;value=none;", DA_ERR_VOLUME_NOT_ATTACHED, true, 1},
      {"result=50150002;value=none;", 50150002, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    unlink(root_.Path("/replies").c_str());
    root_.AddReply(std::string("norvane_agent_handle.sh detach_volume* ") + c.reply);
    for (bool undo : {false, true}) {
      unlink(root_.Path("/calls").c_str());
      AttachReq req(0x8B, 42, Body(true, "10.0.0.1", "vol_b"));
      if (undo) {
        EXPECT_EQ(c.undo, sdi_detach_vol(&req.hdr));
      } else {
        Rsp rsp;
        norvane_agent_detach_volume(&req.hdr, &rsp.hdr);
        EXPECT_EQ(c.status, rsp.hdr.status);
        EXPECT_EQ(nullptr, rsp.hdr.value);
      }
      std::string calls = Calls();
      EXPECT_NE(std::string::npos, calls.find("norvane_agent_handle.sh [detach_volume] [vol_b] [10.0.0.1]\n")) << calls;
      EXPECT_EQ(c.recorded, calls.find("norvane_agent_refresh_volume.sh [10.0.0.1] [vol_b] [3]\n") != std::string::npos)
          << calls;
    }
  }
}

TEST_F(VolumeTest, RequestWordsReachTheScriptsAsSingleArguments) {
  AttachReq req(0x89, 42, Body(true, "10.0.0.1", "v'x $(touch y) z"));
  Rsp rsp;
  norvane_agent_attach_volume(&req.hdr, &rsp.hdr);
  EXPECT_EQ(0, rsp.hdr.status);
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_handle.sh [attach_volume] [v'x $(touch y) z] [10.0.0.1]\n"))
      << Calls();
  EXPECT_NE(std::string::npos, Calls().find("norvane_agent_refresh_volume.sh [10.0.0.1] [v'x $(touch y) z] [2]\n"));
}

TEST_F(VolumeTest, SdiOperations) {
  root_.AddReply("norvane_sdi_handle.sh detach* result=50157777;value=none;");
  AttachReq req(0x89, 42, Body(true, "10.0.0.1", "vol_c"));
  EXPECT_EQ(0, sdi_volume_handle(137, &req.hdr));
  EXPECT_EQ(50157777, sdi_volume_handle(139, &req.hdr));
  EXPECT_EQ(1, sdi_volume_handle(0x2A, &req.hdr));
  std::string calls = Calls();
  EXPECT_NE(std::string::npos, calls.find("norvane_sdi_handle.sh [attach] [vol_c] [10.0.0.1] [0]\n")) << calls;
  EXPECT_NE(std::string::npos, calls.find("norvane_sdi_handle.sh [detach] [vol_c] [10.0.0.1] [0]\n")) << calls;
  EXPECT_EQ(2u, std::count(calls.begin(), calls.end(), '\n'));  // nothing for the unknown code
  AttachReq bad(0x89, 42, std::vector<uint8_t>(120, 0));
  EXPECT_EQ(1, sdi_volume_handle(137, &bad.hdr));
}

}  // namespace
