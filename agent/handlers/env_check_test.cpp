#include "handlers/env_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

struct EnvAnswer {
  int status = -1;
  std::string body;
  int32_t Int() const {
    int32_t v = -1;
    if (body.size() == 4) memcpy(&v, body.data(), 4);
    return v;
  }
};

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
EnvAnswer Ask(Handler h) {
  norvane_agent_req_hdr req{0, 0, 0, nullptr};
  norvane_agent_rsp_hdr rsp{};
  int ret = h(&req, &rsp);
  EnvAnswer a;
  a.status = rsp.status;
  EXPECT_EQ(ret, rsp.status);
  if (rsp.value != nullptr) a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
  if (rsp.status != 0) {
    EXPECT_EQ(nullptr, rsp.value) << "a failure carries no body";
    EXPECT_EQ(0u, rsp.length);
  }
  free(rsp.value);
  return a;
}

std::string Json(const std::string &text) { return text + std::string(1, '\0'); }

// The environment questions against the stand-in scripts and label program. Each case lays a sandbox
// root and runs a dozen stand-ins: several seconds on a loaded machine; the label case starts python
// five times, some seconds each under load.
class EnvCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box_.laid()); }
  void TearDown() override { g_env_check_hooks = {}; }
  void Reply(const std::string &line) { box_.AddReply(line); }
  oru_test::SandboxRoot box_{{"10-tree.sh", "20-scripts.sh", "32-log-conf.sh", "69-environment.sh"}};
};

}  // namespace

TEST_F(EnvCheck, Memory) {
  struct Case {
    const char *name;
    Handler handler;
    std::string reply;
    int status;
    std::string body;
  } cases[] = {
      {"free", meminfo_check, "norvane_agent_handle.sh meminfo_check result=0;value=8123456;", 0,
       Json(R"({"free_mem":8123456})")},
      {"free, script fails", meminfo_check, "norvane_agent_handle.sh meminfo_check result=3;value=x;", 3, ""},
      {"free, empty value", meminfo_check, "norvane_agent_handle.sh meminfo_check result=0;value=;", DA_ERR_INNER_ERROR,
       ""},
      {"free, not a number", meminfo_check, "norvane_agent_handle.sh meminfo_check result=0;value=lots;",
       DA_ERR_INNER_ERROR, ""},
      {"free, two numbers", meminfo_check, "norvane_agent_handle.sh meminfo_check result=0;value=1@2;",
       DA_ERR_INNER_ERROR, ""},
      {"total", total_meminfo_check, "norvane_agent_handle.sh query_mem_total result=0;value=263842172;", 0,
       Json(R"({"total_mem":263842172})")},
      {"total, script fails", total_meminfo_check, "norvane_agent_handle.sh query_mem_total result=3;value=x;",
       DA_ERR_MALLOC_FAIL, ""},
      {"total, not a number", total_meminfo_check, "norvane_agent_handle.sh query_mem_total result=0;value=lots;",
       DA_ERR_MALLOC_FAIL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.reply);
    EnvAnswer a = Ask(c.handler);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.body, a.body);
  }
}

TEST_F(EnvCheck, MachineType) {
  std::filesystem::create_directories(box_.Path("/proc"));
  oru_test::WriteFile(box_.Path("/proc/cpuinfo"), "processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\n");
  EXPECT_EQ(Json(R"({"env_type":1})"), Ask(environment_type_check).body);
  oru_test::WriteFile(box_.Path("/proc/cpuinfo"), "processor\t: 0\nflags\t\t: fpu vme lahf_lm\n");
  EnvAnswer a = Ask(environment_type_check);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(Json(R"({"env_type":0})"), a.body);
}

TEST_F(EnvCheck, NumbersFromScripts) {
  struct Case {
    const char *name;
    Handler handler;
    std::string reply;
    int status;
    int32_t number;
  } cases[] = {
      {"BIOS type", norvane_agent_query_bios_info, "norvane_agent_handle.sh query_bios_type result=0;value=1;", 0, 1},
      {"BIOS, failing script with a number", norvane_agent_query_bios_info,
       "norvane_agent_handle.sh query_bios_type result=1;value=2;", 0, 2},
      {"BIOS, no number", norvane_agent_query_bios_info, "norvane_agent_handle.sh query_bios_type result=0;value=uefi;",
       DA_ERR_ANALYZE_REQ_HDR, -1},
      {"cgroup", CheckCgroupConfig, "norvane_agent_handle.sh check_cgroup_config result=0;value=-3;", 0, -3},
      {"cgroup, failing script with a number", CheckCgroupConfig,
       "norvane_agent_handle.sh check_cgroup_config result=5;value=0;", 0, 0},
      {"cgroup, no number", CheckCgroupConfig, "norvane_agent_handle.sh check_cgroup_config result=0;value=bad;",
       DA_FAIL, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.reply);
    EnvAnswer a = Ask(c.handler);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.number, a.Int());
  }

  // The driver's DSM support: the script's status only.
  Reply("network_command.sh net_op?query_driver_support_dsm result=0;value=yes;");
  EnvAnswer a = Ask(query_driver_support_dsm);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ("", a.body);
  Reply("network_command.sh net_op?query_driver_support_dsm result=1;value=no;");
  EXPECT_EQ(DA_FAIL, Ask(query_driver_support_dsm).status);
  EXPECT_NE(std::string::npos, box_.Calls().find("network_command.sh [net_op] [query_driver_support_dsm]\n"));

  // The backup memory of the M.2 module.
  EXPECT_EQ(DA_FAIL, Ask(norvane_agent_query_bbu_memory_size).status) << "not wired";
  static int size;
  g_env_check_hooks.m2_memory_size = [] { return size; };
  size = 0;
  EXPECT_EQ(DA_FAIL, Ask(norvane_agent_query_bbu_memory_size).status) << "no M.2 memory module";
  size = 16;
  a = Ask(norvane_agent_query_bbu_memory_size);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(16, a.Int());
}

TEST_F(EnvCheck, ElectronicLabel) {
  EnvAnswer a = Ask(norvane_agent_query_electronic_label);
  EXPECT_EQ(0, a.status);
  ASSERT_EQ(128u, a.body.size());
  EXPECT_EQ("BoardType=SANDBOX_BOARD\n", std::string(a.body.c_str()));
  EXPECT_EQ(std::string(128 - 24, '\0'), a.body.substr(24));
  EXPECT_NE(std::string::npos, box_.Calls().find("modify_electronic_label.py [get_label_from_broad]\n"));

  struct Case {
    const char *name;
    std::string output;
    std::string label;
  } cases[] = {
      {"first line only", "Board=A\nVendor=B\n", "Board=A\n"},
      {"no output", "", ""},
      {"no line feed", "Board=C", "Board=C"},
      {"200 characters: 127 kept", std::string(200, 'x') + "\n", std::string(127, 'x')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path("/electronic_label"), c.output);
    a = Ask(norvane_agent_query_electronic_label);
    EXPECT_EQ(0, a.status);
    ASSERT_EQ(128u, a.body.size());
    EXPECT_EQ(c.label, std::string(a.body.c_str()));
  }
}
