// The Ethernet port statistics over a fixture tree under the test root: which entries of
// /sys/class/net become ports and under which id, the rates of two passes (wrapping counters and
// unreadable files included), the table's limit, the samples the library gets, and a pass over the
// machine's real tree.
#include "report/eth_port_stat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/stat_test_support.h"

namespace {

namespace fs = std::filesystem;

using EthCounterTexts = std::map<std::string, std::string>;  // counter file -> its text

class EthPortStat : public stat_test::StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    fs::remove_all(Path("/sys"));
    fs::create_directories(Path("/sys/class/net"));
    stat_set_host_id("H1");
  }
  void TearDown() override {
    fs::remove_all(Path("/sys"));
    StatFixture::TearDown();
  }
  // An interface as the kernel shows it: a link in /sys/class/net to its device folder, whose
  // statistics folder holds the counters given (absent ones are missing files).
  void Port(const std::string &name, const EthCounterTexts &counters) {
    fs::create_directories(Path("/sys/devices/virtual/net/" + name + "/statistics"));
    Link(name, name);
    Set(name, counters);
  }
  // A further name for a device folder.
  void Link(const std::string &name, const std::string &device) {
    std::error_code ec;
    fs::create_directory_symlink("../../devices/virtual/net/" + device, Path("/sys/class/net/" + name), ec);
  }
  void Set(const std::string &name, const EthCounterTexts &counters) {
    for (const auto &[file, text] : counters) Write("/sys/devices/virtual/net/" + name + "/statistics/" + file, text);
  }
  static EthCounterTexts All(const std::string &text) {
    EthCounterTexts c;
    for (const char *f : {"tx_bytes", "rx_bytes", "tx_packets", "rx_packets", "tx_errors", "rx_errors", "tx_dropped",
                          "rx_dropped"}) {
      c[f] = text;
    }
    return c;
  }
  // The library's sample of an object: its result and the eight values.
  static std::vector<nrv_u32> Sample(const std::string &obj, int *rc) {
    PERF_SAMPLING_DATA_U data[8] = {};
    *rc = perfSampleEthData(STAT_TYPE_ETH_PORT, obj.c_str(), PERF_SAMPLE_REAL_TIME, data);
    std::vector<nrv_u32> out;
    for (const auto &d : data) out.push_back(d.uiData);
    return out;
  }
  static int Ports() {
    std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
    return g_eth_port_result_info.port_num;
  }
  static nrv_u64 Rate(int index, nrv_u64 ETH_PORT_INFO::*field) {
    std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
    return g_eth_port_result_info.iostat_info[index].*field;
  }
};

const std::vector<nrv_u32> kEthZeros(8, 0);

// Two passes, the counters changed between them: the sample of one object afterwards.
TEST_F(EthPortStat, RatesOfTwoPasses) {
  struct Case {
    const char *name;
    EthCounterTexts first, second;
    std::vector<nrv_u32> want;
  } cases[] = {
      {"0 then 51,200 bytes sent: 10 kB/s", All("0"), {{"tx_bytes", "51200\n"}}, {10, 0, 0, 0, 0, 0, 0, 0}},
      {"each counter its own rate",
       All("100"),
       {{"tx_bytes", "10340"}, {"rx_bytes", "20580"}, {"tx_packets", "150"}, {"rx_packets", "125"},
        {"tx_errors", "105"}, {"rx_errors", "110"}, {"tx_dropped", "115"}, {"rx_dropped", "120"}},
       {2, 4, 10, 5, 1, 2, 3, 4}},
      {"no change: zeros", All("777"), {}, kEthZeros},
      {"rates truncated, not rounded", All("0"), {{"tx_bytes", "10239"}, {"rx_packets", "9"}}, {1, 0, 0, 1, 0, 0, 0, 0}},
      {"unreadable counters, then real ones",
       [] {
         EthCounterTexts c = All("0");
         c["rx_packets"] = "not a number\n";
         c["rx_bytes"] = "";
         c.erase("tx_errors");
         return c;
       }(),
       {{"rx_packets", "500"}, {"rx_bytes", "5120"}, {"tx_errors", "50"}},
       {0, 1, 0, 100, 10, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    eth_port_stat_TEST_clear();
    fs::remove_all(Path("/sys"));
    fs::create_directories(Path("/sys/class/net"));
    Port("eth0", c.first);
    ASSERT_EQ(0, GetCurrentEthStat());
    int rc = -2;
    EXPECT_EQ(kEthZeros, Sample("H1:eth0", &rc));  // a port's first pass only records its counters
    EXPECT_EQ(0, rc);
    Set("eth0", c.second);
    ASSERT_EQ(0, GetCurrentEthStat());
    EXPECT_EQ(c.want, Sample("H1:eth0", &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, Ports());
  }
}

// A counter that went down gives the wrapped difference, not 0; the sample carries its low 32 bits.
TEST_F(EthPortStat, CounterGoingDownWraps) {
  Port("eth0", All("1000"));
  ASSERT_EQ(0, GetCurrentEthStat());
  Set("eth0", {{"tx_packets", "0"}});
  ASSERT_EQ(0, GetCurrentEthStat());
  nrv_u64 rate = Rate(0, &ETH_PORT_INFO::tx_packets);
  EXPECT_GT(rate, 3680000000000000000ull);
  EXPECT_LT(rate, 3700000000000000000ull);
  int rc = -2;
  std::vector<nrv_u32> got = Sample("H1:eth0", &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(static_cast<nrv_u32>(rate), got[2]);
  EXPECT_EQ(0u, got[0]);
}

// Which entries become ports: links only, never "lo", and ids of at most 31 characters.
TEST_F(EthPortStat, EntriesThatBecomePorts) {
  Port("lo", All("5"));
  Port("eth0", All("5"));
  Write("/sys/class/net/bonding_masters", "bond0\n");       // a plain file
  fs::create_directories(Path("/sys/class/net/notalink"));   // a folder, not a link
  const std::string longest(28, 'p');                        // "H1:" + 28 = 31 characters
  const std::string too_long(29, 'q');                       // 32
  Port(longest, All("5"));
  Port(too_long, All("5"));
  ASSERT_EQ(0, GetCurrentEthStat());
  EXPECT_EQ(2, Ports());
  struct Case {
    std::string obj;
    int rc;
  } cases[] = {{"H1:eth0", 0}, {"H1:" + longest, 0}, {"H1:lo", -1}, {"H1:bonding_masters", -1},
               {"H1:notalink", -1}, {("H1:" + too_long).substr(0, 31), -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.obj);
    int rc = -2;
    (void)Sample(c.obj, &rc);
    EXPECT_EQ(c.rc, rc);
  }
}

// Nothing is collected before the host id is known, nor without the interface folder.
TEST_F(EthPortStat, PassNeedsTheHostIdAndTheFolder) {
  Port("eth0", All("5"));
  stat_TEST_clear_host_id();
  EXPECT_EQ(1, GetCurrentEthStat());
  EXPECT_EQ(0, Ports());
  int rc = 0;
  (void)Sample("H1:eth0", &rc);
  EXPECT_EQ(-1, rc);  // no port at all
  stat_set_host_id("H1");
  fs::remove_all(Path("/sys/class/net"));
  EXPECT_EQ(1, GetCurrentEthStat());
  // The library's wrong calls.
  PERF_SAMPLING_DATA_U data[8];
  EXPECT_EQ(-1, perfSampleEthData(STAT_TYPE_DISK, "H1:eth0", PERF_SAMPLE_REAL_TIME, data));
  EXPECT_EQ(-1, perfSampleEthData(STAT_TYPE_ETH_PORT, "H1:eth0", PERF_SAMPLE_HISTORY, data));
  EXPECT_EQ(-1, perfSampleEthData(STAT_TYPE_ETH_PORT, "H1:eth0", PERF_SAMPLE_REAL_TIME, nullptr));
}

// 257 interfaces: the table keeps 256, each registered once; the one left out answers no sample, also
// on later passes.
TEST_F(EthPortStat, TableHoldsTwoHundredFiftySixPorts) {
  ASSERT_EQ(0, perfRegParam());
  Port("e0", All("0"));
  for (int i = 1; i < 257; ++i) Link("e" + std::to_string(i), "e0");
  ASSERT_EQ(0, GetCurrentEthStat());
  ASSERT_EQ(0, GetCurrentEthStat());
  EXPECT_EQ(256, Ports());
  int answered = 0, refused = 0;
  std::string left_out;
  for (int i = 0; i < 257; ++i) {
    int rc = -2;
    const std::string obj = "H1:e" + std::to_string(i);
    (void)Sample(obj, &rc);
    if (rc == 0) {
      ++answered;
      EXPECT_EQ(PERF_ERR_EXIST, PERF_AddObject(STAT_TYPE_ETH_PORT, obj.c_str()));
    } else {
      ++refused;
      left_out = obj;
    }
  }
  EXPECT_EQ(256, answered);
  EXPECT_EQ(1, refused);
  EXPECT_EQ(PERF_OK, PERF_AddObject(STAT_TYPE_ETH_PORT, left_out.c_str()));  // never registered
}

// The library's journal shows a port's rates once it samples them.
TEST_F(EthPortStat, RatesReachTheJournal) {
  ASSERT_EQ(0, perfRegParam());
  Port("eth0", All("0"));
  ASSERT_EQ(0, GetCurrentEthStat());
  Write(PERF_JOURNAL, "");
  PERF_TEST_SamplePass();
  EXPECT_NE(std::string::npos, Read(PERF_JOURNAL).find(" type=213 object=\"H1:eth0\" values=0,0,0,0,0,0,0,0\n"))
      << Read(PERF_JOURNAL);
  Set("eth0", {{"tx_bytes", "102400"}, {"rx_dropped", "35"}});
  ASSERT_EQ(0, GetCurrentEthStat());
  PERF_TEST_SamplePass();
  EXPECT_NE(std::string::npos, Read(PERF_JOURNAL).find(" type=213 object=\"H1:eth0\" values=20,0,0,0,0,0,0,7\n"))
      << Read(PERF_JOURNAL);
}

// The monitor thread passes on the schedule clock until the statistics loops end. A pass's rate stands
// only until the next pass, 5 ms later here, which a loaded machine may not let the test see: the test
// then raises the counter again and looks at the pass that reads that.
TEST_F(EthPortStat, MonitorThreadPassesUntilStopped) {
  Port("eth0", All("0"));
  ASSERT_EQ(0, StartEthPortPerfMonitor());
  EXPECT_EQ(0, StartEthPortPerfMonitor());  // one monitor per process
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Ports() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(1, Ports());
  nrv_u64 sent = 0;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    sent += 50;
    Set("eth0", {{"tx_packets", std::to_string(sent)}});
    nrv_u64 read = 0, rate = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
        read = g_eth_port_result_info.last_iostat_info[0].tx_packets;
        rate = g_eth_port_result_info.iostat_info[0].tx_packets;
      }
      if (read == sent) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 50 packets more than the pass before read, over its 5 s.
    seen = read == sent && rate == 10;
  }
  EXPECT_TRUE(seen) << "no pass reported 10 packets a second; the last counter written was " << sent;
  eth_port_stat_TEST_stop();
}

// The machine's own tree: every link but "lo" becomes a port whose id fits.
TEST_F(EthPortStat, SmokePassOverTheRealTree) {
  const char *saved = getenv("NORVANE_ROOT");
  const std::string root = saved == nullptr ? "" : saved;
  unsetenv("NORVANE_ROOT");
  int rc = GetCurrentEthStat();
  setenv("NORVANE_ROOT", root.c_str(), 1);
  std::error_code ec;
  if (!fs::is_directory("/sys/class/net", ec)) {
    EXPECT_EQ(1, rc);
    return;
  }
  ASSERT_EQ(0, rc);
  std::set<std::string> want;
  for (const auto &e : fs::directory_iterator("/sys/class/net", ec)) {
    std::string name = e.path().filename();
    if (e.is_symlink() && name != "lo" && name.size() + 3 <= 31) want.insert("H1:" + name);
  }
  std::set<std::string> got;
  {
    std::lock_guard<std::mutex> g(g_eth_port_result_mutex);
    for (int i = 0; i < g_eth_port_result_info.port_num; ++i) got.insert(g_eth_port_result_info.iostat_info[i].objchar);
  }
  if (want.size() <= ETH_PORT_MAX) {
    EXPECT_EQ(want, got);
  }
}

}  // namespace
