// Cluster parameters into component_deploy.cfg (0xF42) and the installed package versions read back
// (0xF49), on deployment and version-file fixtures in a sandbox root. Every deployment-file write asks
// the stand-in monitor script to refresh it, so a case takes a few seconds.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include "component_monitor/component_test_support.h"
#include "rep/component_version.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

constexpr char kDeploy[] = "/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg";

struct ParamRec {
  std::string key, value;
};

// 0xF42: name, tlv_len (given or the records' size), records (value with its NUL).
std::vector<uint8_t> Params(const std::string &name, const std::vector<ParamRec> &recs, int tlv_len = -1) {
  Body r;
  for (const ParamRec &x : recs) {
    r.Text(x.key, 48).U16(static_cast<uint16_t>(x.value.size() + 1)).Text(x.value, x.value.size() + 1);
  }
  Body b;
  b.Text(name, 64).U16(static_cast<uint16_t>(tlv_len < 0 ? r.size() : static_cast<size_t>(tlv_len)));
  b.Raw(r.bytes().data(), r.size());
  return b.bytes();
}

class ComponentVersion : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    std::filesystem::create_directories(root_.Path("/opt/norvane/service/dr/version"));
  }
  int Set(std::vector<uint8_t> body) {
    Call call(0xF42, 0, std::move(body));
    norvane_agent_set_cluster_param(&call.req, &call.rsp);
    EXPECT_EQ(call.rsp.length, 0u);
    return call.rsp.status;
  }
  // The answer's records as "key=value" lines; the head's name is checked.
  int Versions(const std::string &name, std::string *records, size_t width = 64) {
    Body b;
    b.Text(name, width);
    Call call(0xF49, 0, b.bytes());
    norvane_agent_get_component_version(&call.req, &call.rsp);
    records->clear();
    if (call.rsp.status != 0) {
      EXPECT_EQ(call.rsp.length, 0u);
      return call.rsp.status;
    }
    version_list head{};
    EXPECT_GE(call.rsp.length, sizeof(head));
    if (call.rsp.length < sizeof(head)) return -1;
    memcpy(&head, call.rsp.value, sizeof(head));
    EXPECT_EQ(std::string(head.component_name), name.substr(0, 63));
    EXPECT_EQ(call.rsp.length, 130u + 128u * head.version_num);
    for (nrv_u16 i = 0; i < head.version_num && call.rsp.length == 130u + 128u * head.version_num; ++i) {
      version_info v{};
      memcpy(&v, call.rsp.value + 130 + 128 * i, sizeof(v));
      *records += std::string(v.key) + "=" + v.value + "\n";
    }
    return 0;
  }
};

TEST_F(ComponentVersion, SetClusterParamWritesTheDeploymentSection) {
  ASSERT_EQ(Set(Params("cloud", {{"installDir", "/opt/norvane/service/cloud"}, {"serviceSoft", "cloudpkg"}})), 0);
  const std::string deploy = root_.Read(kDeploy);
  const size_t section = deploy.find("[cloud_cluster]\n");
  ASSERT_NE(section, std::string::npos) << deploy;
  EXPECT_NE(deploy.find("installDir=/opt/norvane/service/cloud\n", section), std::string::npos) << deploy;
  EXPECT_NE(deploy.find("serviceSoft=cloudpkg\n", section), std::string::npos) << deploy;
  EXPECT_NE(deploy.find("[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n"), std::string::npos);
}

TEST_F(ComponentVersion, SetClusterParamRefusals) {
  const std::string before = root_.Read(kDeploy);
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int want;
  } cases[] = {
      {"65 bytes", std::vector<uint8_t>(65, 0), DA_ERR_PARA},
      {"tlv_len 0", Params("cloud", {}), DA_ERR_PARA},
      {"tlv_len one past the body", Params("cloud", {{"a", "1"}}, 53), DA_ERR_PARA},
      {"tlv_len one short of the body", Params("cloud", {{"a", "1"}}, 51), DA_ERR_PARA},
      {"illegal name", Params("cl oud", {{"a", "1"}}), DA_ERR_PARA},
      {"installDir outside the service directory", Params("cloud", {{"installDir", "/tmp/cloud"}}), DA_ERR_PARA},
      {"installDir climbing out", Params("cloud", {{"installDir", "/opt/norvane/service/../x"}}), DA_ERR_PARA},
      {"a value of length 0", [] {
         Body b;
         b.Text("cloud", 64).U16(50).Text("a", 48).U16(0);
         return b.bytes();
       }(), DA_ERR_PARA},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Set(c.body), c.want);
    EXPECT_EQ(root_.Read(kDeploy), before);
  }
  norvane_agent_req_hdr req{};
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_set_cluster_param(&req, &rsp);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
}

TEST_F(ComponentVersion, SetClusterParamThenVersions) {
  ASSERT_EQ(Set(Params("dr", {{"serviceSoft", "drsoft"}, {"driver", "drdrv"}})), 0);
  root_.Write("/opt/norvane/service/dr/version/drsoftVersion", "nodeVersion=8.1.0\nother=1\n");
  root_.Write("/opt/norvane/service/dr/version/drdrvVersion", "nodeVersion=2.0.3\n");
  std::string got;
  ASSERT_EQ(Versions("dr", &got), 0);
  EXPECT_EQ(got, "drsoft=8.1.0\ndrdrv=2.0.3\n");
  // A package without nodeVersion is left out.
  root_.Write("/opt/norvane/service/dr/version/drsoftVersion", "version=8.1.0\n");
  ASSERT_EQ(Versions("dr", &got), 0);
  EXPECT_EQ(got, "drdrv=2.0.3\n");
}

TEST_F(ComponentVersion, VersionCases) {
  root_.Write("/opt/norvane/service/dr/version/drdrvVersion", "nodeVersion=2.0.3\n");
  struct Case {
    const char *name;
    const char *deploy;  // nullptr: no deployment file
    const char *component;
    int want;
    const char *records;
  } cases[] = {
      {"only a driver", "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\ndriver=drdrv\n", "dr", 0, "drdrv=2.0.3\n"},
      {"no installDir", "[dr_cluster]\ndriver=drdrv\n", "dr", 0, ""},
      {"no section", "[x_cluster]\ninstallDir=/opt/norvane/service/x\n", "dr", 0, ""},
      {"no packages", "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n", "dr", 0, ""},
      {"package without a version file", "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\nserviceSoft=none\n", "dr", 0,
       ""},
      {"no deployment file", nullptr, "dr", DA_ERR_READ_NORVANE_FILE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.deploy == nullptr) {
      unlink(root_.Path(kDeploy).c_str());
    } else {
      root_.Write(kDeploy, c.deploy);
    }
    std::string got;
    EXPECT_EQ(Versions(c.component, &got), c.want);
    EXPECT_EQ(got, c.records);
  }
  std::string got;
  EXPECT_EQ(Versions("dr", &got, 63), DA_ERR_PARA);
  EXPECT_EQ(Versions("dr", &got, 65), DA_ERR_PARA);
}

}  // namespace
