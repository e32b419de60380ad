// The deployment facts on fixture files under a temp root: the three memory and CPU sources, the log
// backups of node_config.xml, the node configuration path, the transport codes and the container marker.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_sysinfo.h"
#include "mem/nrv_mem_config.h"
#include "om/nrv_frm_test_log.h"
#include "tvax_xml.h"

using namespace nrv_frm;

namespace {

// Points the code under test at a fresh temp root through NORVANE_ROOT, lets each test write its
// fixture files there with put, and then checks return codes and the process-wide results. Those
// results, such as g_cgroup_info, nrv_config_path and the global attributes, outlive a single
// test, so cases clear or set what they depend on. TearDown drops the root and the RDMA flag but
// nothing else. The one-time collection runs in a single test, which has to place its fixture
// before the first call.
struct Sysinfo : ::testing::Test {
  void SetUp() override {
    // Static, because gtest builds a new fixture for each test: the first test's log clock is
    // advanced by 1000 s, the second's by 2000 s, so no two tests start at the same offset.
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    root = NrvMakeTempRoot("nrv_sysinfo_");
    // A fatal failure in SetUp keeps the test body from running, so no fixture file is written
    // under an unusable root.
    ASSERT_NE("", root);
    setenv("NORVANE_ROOT", root.c_str(), 1);
    // The resource file and node_config.xml are searched by process name, and the fixtures below
    // use this one for the process's own entries.
    snprintf(nrv_proc_name, sizeof nrv_proc_name, "vbs_proc");
  }
  void TearDown() override {
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root);
    // The flag is process-wide and TransportCodes turns it on; resetting it here also covers a
    // test that stopped at a failed assertion.
    nrv_global_config_info_get()->usr_rdma_flag = 0;
  }
  // Creates the missing parent directories first, since ofstream does not. The stream is a
  // temporary, so the file is flushed and closed before the path is returned.
  std::string put(const std::string &rel, const std::string &body) {
    std::string path = root + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << body;
    return path;
  }
  nrv_frm_test::FrmLog log;
  std::string root;
};

TEST_F(Sysinfo, MemoryAndCpusFromTheFirstSourcePresent) {
  uint64_t machine_mem = 0;
  // Read once as the reference for the rows whose expected memory is 0.
  ASSERT_EQ(0, tvax_get_total_mem(&machine_mem));
  // The rows follow the order of precedence. With both files present the control group wins:
  // 8589934592 bytes (8 GiB) and not the resource file's 1. An incomplete control group file is an
  // error and does not fall through to the resource file, while a resource file without this
  // process's section gives the machine's values.
  struct Case {
    const char *what;
    const char *cgroup;    // null: no file
    const char *resource;  // null: no file
    int32_t rc;
    uint64_t mem;  // 0: the machine's
    uint32_t cpu;  // 0: the machine's
    const char *quota;
  } cases[] = {
      {"control group", "[cgroup_info]\ncgroup_mem=8589934592\ncgroup_cpu=8\ncgroup_log=8\n", "[vbs_proc]\nmem=1\n", 0,
       8589934592ull, 8, "memory_8G"},
      {"control group without its log", "[cgroup_info]\ncgroup_mem=1\ncgroup_cpu=8\n", "[vbs_proc]\nmem=1\n", -1, 0, 0,
       nullptr},
      {"resource file", nullptr, "[vbs_proc]\nmem=1073741824\n", 0, 1073741824ull, 0, "default"},
      {"resource file of another process", nullptr, "[osd_proc]\nmem=5\n", 0, 0, 0, "default"},
      {"the machine", nullptr, nullptr, 0, 0, 0, "default"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A null row means that the file is absent, which holds only if the previous row's files are
    // gone.
    std::filesystem::remove_all(root + "/opt");
    if (c.cgroup) put("opt/kelvane/cgroup_info.ini", c.cgroup);
    if (c.resource) put("opt/kelvane/storage_resource_info.ini", c.resource);
    ASSERT_EQ(c.rc, nrv_cgroup_info_init());
    // A failing row checks the return code alone and makes no claim about what g_cgroup_info then
    // holds.
    if (c.rc != 0) continue;
    EXPECT_EQ(c.mem != 0 ? c.mem : machine_mem, g_cgroup_info.mem_size);
    EXPECT_EQ(c.cpu != 0 ? c.cpu : tvax_sysinfo_cpu_num(), g_cgroup_info.cpu_num);
    EXPECT_STREQ(c.quota, g_cgroup_info.log_quota);
  }
}

TEST_F(Sysinfo, LogBackupsOfTheProcessOrTheDefaultEntry) {
  // The two entries carry different attributes and numbers (2 and 4 against 3), so the number
  // found tells which entry and which attribute were read.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<config>\n <log>\n"
      "  <uprocess name=\"default\"><log_quota memory_8G=\"2\" default=\"4\"/></uprocess>\n"
      "  <uprocess name=\"vbs_proc\"><log_quota memory_8G=\"3\"/></uprocess>\n"
      " </log>\n</config>\n";
  // osd_proc has no entry of its own and gets 4 from the default entry, while vbs_proc with
  // memory_8G gets its own 3 and not the default entry's 2.
  struct Case {
    const char *what;
    std::string body;  // empty: no file
    const char *proc;
    const char *quota;
    int32_t rc;
    uint32_t num;
  } cases[] = {
      {"own entry", doc, "vbs_proc", "memory_8G", 0, 3},
      {"default entry", doc, "osd_proc", "default", 0, 4},
      {"class not configured", doc, "vbs_proc", "memory_16G", -1, 0},
      {"no log element", "<config><other/></config>", "vbs_proc", "default", -1, 0},
      {"not xml", "<config><log>", "vbs_proc", "default", -1, 0},
      {"no file", "", "vbs_proc", "default", -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = root + "/node_config.xml";
    std::filesystem::remove(path);
    if (!c.body.empty()) put("node_config.xml", c.body);
    // Clears the number found by the previous row; otherwise its 3 or 4 would still stand when a
    // failing row expects 0.
    memset(&g_cgroup_info, 0, sizeof g_cgroup_info);
    // The quota class is the name of the attribute to look up, so it must be set before the parse.
    snprintf(g_cgroup_info.log_quota, sizeof g_cgroup_info.log_quota, "%s", c.quota);
    EXPECT_EQ(c.rc, nrv_parse_node_config(path.c_str(), c.proc));
    EXPECT_EQ(c.num, g_cgroup_info.log_quota_num);
  }
}

TEST_F(Sysinfo, NodeConfigPathBesideTheExecutableElseConfig) {
  char path[NRV_CONFIG_PATH_LEN] = "";
  char name[NRV_PROC_NAME_LEN];
  ASSERT_EQ(0, nrv_xml_path_get(path, name));
  // The expected path is worked out from the running executable's link, independently of the code
  // under test: for /a/bin/t the name is t and the path is /a/config/node_config.xml.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string dir = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), name);
  EXPECT_EQ(dir.substr(0, dir.rfind('/')) + "/config/node_config.xml", path);
  // An injected path stays.
  std::string injected = put("etc/node_config.xml", "<config/>");
  ASSERT_EQ(0, nrv_set_config_path(injected.c_str(), __func__, __LINE__));
  // The stored path is compared in canonical form, because the temp root itself may be reached
  // through a symbolic link.
  std::string canonical = std::filesystem::canonical(injected).string();
  EXPECT_STREQ(canonical.c_str(), nrv_config_path);
  // A path that is already filled in is kept, unlike the empty one above, which was derived from
  // the executable.
  ASSERT_EQ(0, nrv_xml_path_get(nrv_config_path, name));
  EXPECT_STREQ(canonical.c_str(), nrv_config_path);
  EXPECT_EQ(-1, nrv_set_config_path(nullptr, __func__, __LINE__));
  EXPECT_EQ(-1, nrv_set_config_path((root + "/missing").c_str(), __func__, __LINE__));
}

TEST_F(Sysinfo, TransportCodes) {
  struct Case {
    const char *flag;
    nrv_u32 code;
  } cases[] = {{"ibv", 2}, {"tcp", 0}, {"roce", 1}, {nullptr, 1}};
  for (const auto &c : cases) EXPECT_EQ(c.code, nrv_physical_flag_get(c.flag)) << (c.flag ? c.flag : "null");

  g_proc_global_attrib.net_physical = const_cast<char *>("ibv");
  g_proc_global_attrib.net_be_physical = const_cast<char *>("");
  // With the flag off both answers are 0, although "ibv" itself maps to 2.
  EXPECT_EQ(0u, nrv_process_physical_flag_get());  // user-mode RDMA off
  EXPECT_EQ(0u, nrv_backend_process_physical_flag_get());
  nrv_global_config_info_get()->usr_rdma_flag = 1;
  EXPECT_EQ(2u, nrv_process_physical_flag_get());
  EXPECT_EQ(2u, nrv_backend_process_physical_flag_get());  // empty back end: the front end's
  // A back end with its own value no longer follows the front end: 0 for tcp while the front end
  // is still ibv.
  g_proc_global_attrib.net_be_physical = const_cast<char *>("tcp");
  EXPECT_EQ(0u, nrv_backend_process_physical_flag_get());
  // TearDown does not reset these two process-wide pointers, so the test does it.
  g_proc_global_attrib.net_physical = nullptr;
  g_proc_global_attrib.net_be_physical = nullptr;
}

// The one collection of this process: a second call only logs.
TEST_F(Sysinfo, CollectsOnceAndAnswersTheContainerMarker) {
  // Must be written before nrv_sysinfo_init, because the values are collected once and kept.
  put("opt/kelvane/cgroup_info.ini", "[cgroup_info]\ncgroup_mem=4096\ncgroup_cpu=3\ncgroup_log=2\n");
  ASSERT_EQ(0, nrv_sysinfo_init());
  uint64_t mem = 0;
  ASSERT_EQ(0, nrv_get_total_mem(&mem));
  EXPECT_EQ(4096u, mem);
  EXPECT_EQ(3u, nrv_get_cpu_num());
  EXPECT_EQ(1u, log.count("Nrv sysinfo already created."));
  EXPECT_EQ(-1, nrv_get_total_mem(nullptr));
  EXPECT_EQ(0, nrv_deploy_type());

  // The answer changes from 0 to 1 once the marker exists, so an earlier 0 is not remembered.
  EXPECT_EQ(0, nrv_frm_is_docker_mode());
  put("opt/nubix/docker/conf/run_as_docker_mode", "");
  EXPECT_EQ(1, nrv_frm_is_docker_mode());
  nrv_frm_set_docker_mode_hook(nullptr);
}

}  // namespace
