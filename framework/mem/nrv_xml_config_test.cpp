// The process XML configuration on fixture files: memory and CPU classes, the process's quota entry,
// bad quota texts, the partitions of both networks, and the once-only start with no copy lost.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_sysinfo.h"
#include "mem/nrv_xml_config.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

// Each case writes an XML text below a temporary root, sets the machine size and the two network
// names in process globals, runs nrv_parse_xml and checks what the two getters give back. The
// fixture saves those globals and puts them back. The parsed results live outside the fixture, so
// a value can carry over from one parse to the next, and some rows rely on that. The last case
// goes through nrv_config_init instead, whose success lasts for the process.
constexpr uint64_t kMiB = 1ull << 20;

std::string quota_file(const std::string &classes, const std::string &sections) {
  return "<root><memcfg>" + classes + "</memcfg><config>" + sections + "</config></root>";
}

struct XmlConfig : ::testing::Test {
  void SetUp() override {
    dir = NrvMakeTempRoot("nrv_xml_config_");
    ASSERT_NE("", dir);
    setenv("NORVANE_ROOT", dir.c_str(), 1);
    (void)nrv_sysinfo_init();  // once per process; the cases set the machine themselves
    // Saved after nrv_sysinfo_init, so that TearDown puts back what that call left and not a size
    // set by a case.
    saved = g_cgroup_info;
    net = g_proc_global_attrib.network_info;
    be_net = g_proc_global_attrib.be_network_info;
    machine(40000, 48);
    networks("PARAM_NOT_CONFIGRED", "PARAM_NOT_CONFIGRED");
  }
  // The network globals point into front_buf and back_buf, which die with the fixture, so the old
  // pointers must be back before then.
  void TearDown() override {
    g_cgroup_info = saved;
    g_proc_global_attrib.network_info = net;
    g_proc_global_attrib.be_network_info = be_net;
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(dir);
  }
  void machine(uint64_t mib, uint32_t cpus) {
    g_cgroup_info.mem_size = mib * kMiB;
    g_cgroup_info.cpu_num = cpus;
  }
  void networks(const char *front, const char *back) {
    snprintf(front_buf, sizeof front_buf, "%s", front);
    snprintf(back_buf, sizeof back_buf, "%s", back);
    g_proc_global_attrib.network_info = front_buf;
    g_proc_global_attrib.be_network_info = back_buf;
  }
  // The path is the same each time, so a new body replaces the last one. The temporary stream
  // closes at the end of its statement, so the file is complete when the path is returned.
  std::string put(const std::string &body) {
    std::string path = dir + "/node_config.xml";
    std::ofstream(path) << body;
    return path;
  }
  // The struct is returned even when rc is -1, because some rows check the values still held after
  // a failed quota parse.
  nrv_tvuc_rivo_config_param_t quotas(nrv_int *rc) {
    nrv_tvuc_rivo_config_param_t q{};
    *rc = nrv_tvuc_config_get(&q);
    return q;
  }

  nrv_frm_test::FrmLog log;
  cgroup_info_t saved{};
  char *net = nullptr;
  char *be_net = nullptr;
  char front_buf[64] = {};
  char back_buf[64] = {};
  std::string dir;
};

// A parse fails when no cpu class fits the machine, so the quota cases add these empty nodes; for
// 48 CPUs the class is 32.
const char *kCpu = "<node cpu=\"16\"/><node cpu=\"32\"/><node cpu=\"64\"/>";
// The default 40000 MiB gives class 32768, which is why the other quota cases write their section
// for memory 32768.
const char *kClasses = "<mem>16384</mem><mem>32768</mem><mem>65536</mem>";

// The chosen class is not read directly: want is written as the section's memory attribute, and
// the getter gives 0 only if the parser picked that class. Without classes the size in MiB is
// itself the class, 12345; below the smallest, 8000 against 16384, it is 1. A want of 0 means
// undecided: the parse still gives 0, but even a section for memory 0 is not used.
TEST_F(XmlConfig, MemoryClassPicksTheQuotaSection) {
  struct Case {
    const char *name;
    uint64_t mib;
    std::string classes;
    nrv_u32 want;
  } cases[] = {
      {"between classes", 40000, kClasses, 32768},
      {"above all", 70000, kClasses, 65536},
      {"exactly a class", 16384, kClasses, 16384},
      {"below the smallest", 8000, kClasses, 1},
      {"no classes", 12345, "", 12345},
      {"empty mem ends the list", 40000, "<mem>16384</mem><mem></mem><mem>32768</mem>", 16384},
      {"seventeen classes", 40000, [] {
         std::string s;
         // The classes run from 1000 to 17000, all below 40000, so the 0 expected here comes from
         // their number and not from the machine's size.
         for (int i = 1; i <= 17; ++i) s += "<mem>" + std::to_string(i * 1000) + "</mem>";
         return s;
       }(), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    machine(c.mib, 48);
    std::string section = "<node memory=\"" + std::to_string(c.want) +
                          "\"><hpuc><uprocess name=\"default\"><eidMaxNum num=\"7\"/></uprocess></hpuc></node>";
    ASSERT_EQ(0, nrv_parse_xml(put(quota_file(c.classes, section + kCpu)).c_str(), "vbs"));
    nrv_int rc = 0;
    nrv_tvuc_rivo_config_param_t q = quotas(&rc);
    if (c.want == 0) {
      EXPECT_EQ(-1, rc);
    } else {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(7u, q.eidMaxNum);
    }
  }
}


// Here config is itself the root element, and the cpu nodes alone are enough for the parse to give
// 0.
TEST_F(XmlConfig, NoMemcfgFailsOnlyTheQuotas) {
  ASSERT_EQ(0, nrv_parse_xml(put(std::string("<config>") + kCpu + "</config>").c_str(), "vbs"));
  nrv_int rc = 0;
  (void)quotas(&rc);
  EXPECT_EQ(-1, rc);
}

// The process's own entry wins over "default"; without either the quota section fails.
TEST_F(XmlConfig, ProcessEntryAndQuotaTexts) {
  // The rows must stay in this order, because a field that is omitted or has a bad text keeps its
  // value from the row before. eidMaxNum 3 from the second row is expected to the end. The send
  // quota stays 2147483647 through -5 and 3000000000; then 4294967297, which is 2^32 + 1, is taken
  // as 1, and the two failing rows still show that 1.
  struct Case {
    const char *name;
    std::string entries;
    nrv_int rc;
    nrv_u32 eid;
    nrv_u64 send;
  } cases[] = {
      {"own entry", "<uprocess name=\"default\"><eidMaxNum num=\"1\"/></uprocess>"
                    "<uprocess name=\"vbs\"><eidMaxNum num=\"2\"/><maxSendMsgQuota num=\"2147483647\"/></uprocess>",
       0, 2, 2147483647},
      {"default entry", "<uprocess name=\"osd\"><eidMaxNum num=\"9\"/></uprocess>"
                        "<uprocess name=\"default\"><eidMaxNum num=\"3\"/></uprocess>",
       0, 3, 2147483647},
      {"non-numeric keeps", "<uprocess name=\"vbs\"><eidMaxNum num=\"abc\"/><maxSendMsgQuota num=\"-5\"/></uprocess>",
       0, 3, 2147483647},
      {"too large for 32 bits keeps", "<uprocess name=\"vbs\"><maxSendMsgQuota num=\"3000000000\"/></uprocess>", 0, 3,
       2147483647},
      {"wraps modulo 2^32", "<uprocess name=\"vbs\"><maxSendMsgQuota num=\"4294967297\"/></uprocess>", 0, 3, 1},
      {"no entry", "<uprocess name=\"osd\"><eidMaxNum num=\"9\"/></uprocess>", -1, 3, 1},
      {"empty entry", "<uprocess name=\"vbs\"></uprocess>", -1, 3, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string section = "<node memory=\"32768\"><hpuc>" + c.entries + "</hpuc></node>";
    ASSERT_EQ(0, nrv_parse_xml(put(quota_file(kClasses, section + kCpu)).c_str(), "vbs"));
    nrv_int rc = 0;
    nrv_tvuc_rivo_config_param_t q = quotas(&rc);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.eid, q.eidMaxNum);
    EXPECT_EQ(c.send, q.maxSendMsgQuota);
  }
}

TEST_F(XmlConfig, AllQuotaFieldsInTheirPlaces) {
  // This list, the XML built from it and got below share one order. The field at index i gets 100
  // + i, so maxSendMsgQuota at index 3 must read 103, and two swapped fields show as two wrong
  // numbers. A new field needs the same place in names and got.
  const char *names[] = {"maxDstSerId", "eidMaxNum", "multiMsgMaxNum", "maxSendMsgQuota", "maxReveMsgQuota",
                         "ctrlMaxTcpConnNums", "ctrlMaxRdmaConnNums", "dataMaxTcpConnNums", "dataMaxRdmaConnNums",
                         "rqQepth", "immMsgLen", "immDataLen", "privateLen", "bind", "deadLoop", "littleHead",
                         "tvshmFlag", "srqSize", "dciPoolSize", "dctPoolSize", "workCtxNum", "srqMaxSize",
                         "srqLimitSize"};
  std::string entry = "<uprocess name=\"default\">";
  int n = 100;
  for (const char *nm : names) entry += std::string("<") + nm + " num=\"" + std::to_string(n++) + "\"/>";
  entry += "</uprocess>";
  std::string section = "<node memory=\"32768\"><hpuc>" + entry + "</hpuc></node>";
  ASSERT_EQ(0, nrv_parse_xml(put(quota_file(kClasses, section + kCpu)).c_str(), "vbs"));
  nrv_int rc = 0;
  nrv_tvuc_rivo_config_param_t q = quotas(&rc);
  ASSERT_EQ(0, rc);
  const nrv_u64 got[] = {q.maxDstSerId, q.eidMaxNum, q.multiMsgMaxNum, q.maxSendMsgQuota, q.maxReveMsgQuota,
                         q.ctrlMaxTcpConnNums, q.ctrlMaxRdmaConnNums, q.dataMaxTcpConnNums, q.dataMaxRdmaConnNums,
                         static_cast<nrv_u64>(q.rqQepth), static_cast<nrv_u64>(q.immMsgLen),
                         static_cast<nrv_u64>(q.immDataLen), static_cast<nrv_u64>(q.privateLen),
                         static_cast<nrv_u64>(q.bind), static_cast<nrv_u64>(q.deadLoop),
                         static_cast<nrv_u64>(q.littleHead), static_cast<nrv_u64>(q.tvshmFlag), q.srqSize,
                         q.dciPoolSize, q.dctPoolSize, q.workCtxNum, q.srqMaxSize, q.srqLimitSize};
  for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(100 + i, got[i]) << names[i];
}

// The link argument is the mark that tells which copy of a partition was kept; the other numbers
// are fixed. reactor_bind carries no low_pri_cpu, which must read back as null. Without with_bind
// the child that its reader requires is missing.
std::string partition(const char *name, int link, bool with_bind = true) {
  std::string s = std::string("<") + name + "><bind_config bind_flag=\"1\" deadloop_flag=\"0\"/>" +
                  "<reactor_unbind high_pri_thread_num=\"2\" low_pri_thread_num=\"3\"/>" +
                  "<slave_config slave_thread_times=\"4\"/>";
  if (with_bind) s += "<reactor_bind high_pri_cpu=\"0-3\"/>";
  s += "<link_num high_link_num=\"" + std::to_string(link) + "\" low_link_num=\"6\"/></" + name + ">";
  return s;
}

// The CPU class is the largest not above the CPU count; partitions are packed from index 0.
TEST_F(XmlConfig, CpuClassAndPartitions) {
  networks("tcp_net", "be_net");
  std::string sections;
  for (int cpu : {16, 32, 64}) {
    // The marks differ per class and network: for 48 CPUs the class is 32, so rivo_ctrl gives 32,
    // the front rivo_p would give 33 and the back end's gives 34.
    sections += "<node cpu=\"" + std::to_string(cpu) + "\"><tcp_net>" + partition("rivo_ctrl", cpu) +
                partition("rivo_p", cpu + 1) + "</tcp_net><be_net>" + partition("rivo_p", cpu + 2) +
                "</be_net></node>";
  }
  std::string path = put(quota_file(kClasses, sections));
  struct Case {
    uint32_t cpus;
    nrv_int rc;
    nrv_u32 link;
  } cases[] = {{48, 0, 32}, {64, 0, 64}, {16, 0, 16}, {200, 0, 64}, {8, -1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cpus);
    machine(40000, c.cpus);
    ASSERT_EQ(c.rc, nrv_parse_xml(path.c_str(), "vbs"));
    if (c.rc != 0) continue;
    nrv_rivo_partition_info_t info{};
    ASSERT_EQ(0, nrv_tvuc_partition_info_get(&info));
    ASSERT_EQ(2u, info.num);
    EXPECT_STREQ("rivo_ctrl", info.attr[0].name);
    EXPECT_EQ(c.link, info.attr[0].link_num.high_link_num);
    EXPECT_STREQ("rivo_p", info.attr[1].name);
    EXPECT_EQ(c.link + 2, info.attr[1].link_num.high_link_num);  // the back end's rivo_p replaced it
    EXPECT_EQ(1u, info.attr[1].bind_config.bind_flag);
    EXPECT_EQ(3u, info.attr[1].reactor_unbind.low_pri_thread_num);
    EXPECT_EQ(4u, info.attr[1].slave_thrd_times);
    EXPECT_STREQ("0-3", info.attr[1].reactor_bind.high_pri_cpu);
    EXPECT_EQ(nullptr, info.attr[1].reactor_bind.low_pri_cpu);
  }
}

// A missing network element only leaves no partitions, but a front partition without reactor_bind
// fails the parse. The back end can only replace a front rivo_p: without one, its own is dropped,
// and a broken one leaves the front's link 5 instead of 9.
TEST_F(XmlConfig, PartitionFailuresAndFallbacks) {
  struct Case {
    const char *name;
    const char *front;
    const char *back;
    std::string body;
    nrv_int rc;
    nrv_u32 num;
    nrv_u32 p_link;  // high link of the last partition found
  } cases[] = {
      {"not configured", "PARAM_NOT_CONFIGRED", "PARAM_NOT_CONFIGRED", partition("rivo_ctrl", 1), 0, 0, 0},
      {"network element missing", "other", "PARAM_NOT_CONFIGRED", partition("rivo_ctrl", 1), 0, 0, 0},
      {"front reactor_bind missing", "net", "PARAM_NOT_CONFIGRED", partition("rivo_wal", 1, false), -1, 0, 0},
      {"back end without front rivo_p dropped", "net", "be",
       partition("rivo_front", 5) + "</net><be>" + partition("rivo_p", 9) + "</be><net>", 0, 1, 5},
      {"back end reactor_bind missing keeps front", "net", "be",
       partition("rivo_p", 5) + "</net><be>" + partition("rivo_p", 9, false) + "</be><net>", 0, 1, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    networks(c.front, c.back);
    // The body is put inside net, so the rows with a back end close net, add be and open a second,
    // empty net to keep the tags balanced.
    std::string body = quota_file(kClasses, "<node cpu=\"16\"><net>" + c.body + "</net></node>");
    ASSERT_EQ(c.rc, nrv_parse_xml(put(body).c_str(), "vbs"));
    if (c.rc != 0) continue;
    nrv_rivo_partition_info_t info{};
    ASSERT_EQ(0, nrv_tvuc_partition_info_get(&info));
    ASSERT_EQ(c.num, info.num);
    if (c.num > 0) {
      EXPECT_EQ(c.p_link, info.attr[c.num - 1].link_num.high_link_num);
    }
  }
}

TEST_F(XmlConfig, UnreadableFilesFail) {
  EXPECT_EQ(-1, nrv_parse_xml((dir + "/absent.xml").c_str(), "vbs"));
  EXPECT_EQ(-1, nrv_parse_xml(put("<config><node").c_str(), "vbs"));
  EXPECT_EQ(-1, nrv_parse_xml(put("<other/>").c_str(), "vbs"));
  EXPECT_EQ(-1, nrv_tvuc_config_get(nullptr));
  EXPECT_EQ(-1, nrv_tvuc_partition_info_get(nullptr));
}

// The file and the process name come from the memory library's settings under the root. Concurrent
// first calls parse once; a failed start may be repeated. The sanitizer's leak check at exit shows any
// CPU-list copy lost by a repeated parse.
TEST_F(XmlConfig, InitOnceAfterAFailure) {
  networks("net", "PARAM_NOT_CONFIGRED");
  // No earlier case may call nrv_config_init: after one success in this process it would give 0
  // here.
  EXPECT_EQ(-1, nrv_config_init());  // no settings and no file at the default path
  std::filesystem::create_directories(dir + "/opt/norvane/conf");
  std::ofstream(dir + "/opt/norvane/conf/tvumm.conf") << "config_path = /node_config.xml\nprocess_name = vbs\n";
  // Class 99999 is above the 48 CPUs, so this start fails on the file's content, and the next call
  // must read the file again.
  put(quota_file(kClasses, "<node cpu=\"99999\"/>"));
  EXPECT_EQ(-1, nrv_config_init());
  put(quota_file(kClasses, "<node memory=\"32768\"><hpuc><uprocess name=\"vbs\"><eidMaxNum num=\"7\"/></uprocess>"
                           "</hpuc></node><node cpu=\"1\"><net>" + partition("rivo_ctrl", 1) + "</net></node>"));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Whichever thread does the parse, the others must get 0 as well; the counter is atomic because
  // they add to it together.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += nrv_config_init() == 0 ? 1 : 0; });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(4, ok.load());
  put("<broken");
  EXPECT_EQ(0, nrv_config_init());  // read once: a later change of the file is not seen
  nrv_rivo_partition_info_t info{};
  ASSERT_EQ(0, nrv_tvuc_partition_info_get(&info));
  EXPECT_EQ(1u, info.num);
  nrv_int rc = -1;
  EXPECT_EQ(7u, quotas(&rc).eidMaxNum);  // the named process's entry
  EXPECT_EQ(0, rc);
}

}  // namespace
