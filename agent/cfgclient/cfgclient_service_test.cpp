// Endpoint texts, RPC opcodes, the opcode-to-module table, the loop-back text and the executable's
// folder (real links in a temp folder).
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_service.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"

namespace {

TEST(CfgClientEndpoint, Texts) {
  struct Case {
    const char *text;
    int ret;
    uint32_t lsid;
    uint32_t port;
  } cases[] = {
      {"0x30000:1234", 0, 196608, 1234}, {"12:34:56", 0, 12, 34},  {"0x30000", -1, 0, 0},
      {":1234", -1, 0, 0},               {"::7::8", 0, 7, 8},      {"010:0X10", 0, 8, 16},
      {"abc:12x", 0, 0, 12},             {"", -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    uint32_t lsid = 99, port = 99;
    EXPECT_EQ(getLsidAndPort(text.data(), &lsid, &port), c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(lsid, c.lsid);
      EXPECT_EQ(port, c.port);
    }
  }
  uint32_t lsid = 0, port = 0;
  EXPECT_EQ(getLsidAndPort(nullptr, &lsid, &port), -1);
}

TEST(CfgClientEndpoint, ServerAddressOnTheClusterLoopBack) {
  const int saved = g_agent_sys_val.cluster_ip_family;
  struct Case {
    int family;
    const char *addr;
  } cases[] = {{IP_FAMILY_IPV4, "127.0.0.1:1234"}, {IP_FAMILY_IPV6, "[::1]:1234"}};
  for (const Case &c : cases) {
    g_agent_sys_val.cluster_ip_family = c.family;
    std::string text = "0x30000:1234";
    uint32_t lsid = 0;
    char addr[CFG_SERVER_ADDR_LEN] = {0};
    EXPECT_EQ(GetLsidAndSeverAddrInfo(text.data(), &lsid, addr, sizeof(addr), "t"), 0);
    EXPECT_STREQ(addr, c.addr);
    EXPECT_EQ(lsid, 0x30000u);
    char small[8] = {0};
    text = "1:1234";
    EXPECT_EQ(GetLsidAndSeverAddrInfo(text.data(), &lsid, small, sizeof(small), "t"), -1);
  }
  g_agent_sys_val.cluster_ip_family = saved;
}

TEST(CfgClientEndpoint, Opcodes) {
  struct Case {
    int64_t type, pid, seg, sub;
    int64_t op;
  } cases[] = {
      {0, 996, 0, 0x73, 0x1F200073},      {0, 192, 0, 3, 0x06000003},       {0, 318, 0, 0, 0x09F00000},
      {0, 305, 0, 0, 0x09880000},         {0, 861, 0, 2, 0x1AE80002},       {0, 0x2000, 0, 0, 0},  // bit 13 of pid lost
      {0, 0, 8, 0, 0x80000},              {1LL << 40, 1, 0, 0, (1LL << 40) | 0x80000},
  };
  for (const Case &c : cases) {
    int64_t op = -1;
    EXPECT_EQ(oru_build_rpc_opcode(c.type, c.pid, c.seg, c.sub, &op), 0);
    EXPECT_EQ(op, c.op) << c.pid << " " << c.seg << " " << c.sub;
  }
  EXPECT_EQ(getRpcOpcodePid(0x9B80003), 311u);
  EXPECT_EQ(getRpcOpcodePid(0xAC80000), 996u);
  EXPECT_EQ(getRpcOpcodePid(0x1000000009B80003ULL), 311u);  // low 32 bits compared
  EXPECT_EQ(getRpcOpcodePid(0x06000003), 996u);
  EXPECT_EQ(getDazRpcOpcode(1), 0x09F00000u);
  EXPECT_EQ(getDazRpcOpcode(2), 0x09880000u);
  EXPECT_EQ(getDazDefaultRpcOpcode(), 0x09F00000u);
}

TEST(CfgClientConfig, LsIdSetAtStart) {
  g_s_rpcPara.lsId = 0;
  EXPECT_EQ(getLocalCfgClientLsId(), 0u);
  initRpcPara();
  EXPECT_EQ(getLocalCfgClientLsId(), 0x90000u);
}

class SelfExeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_exe_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Link(const std::string &name, const std::string &target) {
    std::string p = dir_ + "/" + name;
    EXPECT_EQ(symlink(target.c_str(), p.c_str()), 0);
    return p;
  }
  std::string dir_;
};

TEST_F(SelfExeDir, FolderOfTheLink) {
  const std::string longdir = "/opt/" + std::string(200, 'd') + "/bin";
  struct Case {
    const char *name;
    std::string target;
    uint32_t size;
    int ret;
    std::string dir;
  } cases[] = {
      {"plain", "/opt/kelvane/agent/bin/norvane_agent", 160, 0, "/opt/kelvane/agent/bin"},
      // Longer than 80 characters: read whole, not cut.
      {"long install path", longdir + "/norvane_agent", 512, 0, longdir},
      {"folder longer than the buffer", "/opt/abc/x", 7, -1, ""},
      {"folder exactly the buffer", "/opt/abc/x", 8, -1, ""},
      {"folder with room for its end", "/opt/abc/x", 9, 0, "/opt/abc"},
      {"no slash", "norvane_agent", 160, -1, ""},
      {"root folder", "/norvane_agent", 160, -1, ""},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = Link("l" + std::to_string(i++), c.target);
    std::string out(c.size, 'z');
    EXPECT_EQ(getSelfExeDir(link.c_str(), out.data(), c.size), c.ret);
    if (c.ret == 0) {
      EXPECT_STREQ(out.c_str(), c.dir.c_str());
    }
  }
  char out[160];
  EXPECT_EQ(getSelfExeDir((dir_ + "/missing").c_str(), out, sizeof(out)), -1);
  EXPECT_EQ(getSelfExeDir(dir_.c_str(), out, sizeof(out)), -1);  // not a link
}

}  // namespace
