/*
 * Runs the configuration writers on files inside a laid root and compares both the return code and
 * the whole text of the file, so a stray or lost line fails as surely as a wrong value. Block and
 * WriteBlock build parameter lists in memory, while Wire and Req build a request body that goes
 * through the decoder first. The table cases put their starting file back before each call, which
 * keeps them independent of each other's writes. Where a writer asks a script, the replies file
 * feeds the answer and the recorded calls show what was asked.
 */
#include "handlers/conf_writers.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_ini.h"
#include "config/runtime_cfg_test_support.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/deploy_test_support.h"
#include "handlers/osd_vbs_conf.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;

// A laid root (stand-ins, the move procedure's root script) with the deployment files; laying takes
// a few seconds on a loaded machine, so the cases of a writer share one test.
class ConfWriters : public rtc_test::Fixture {
 protected:
  ConfWriters() : rtc_test::Fixture({"62-deploy.sh"}) {}
  // Writers take a path as it is on disk, so a deployment path has to go through File before it is
  // handed to one; Put and Text do that mapping themselves.
  std::string File(const std::string &abs) const { return root_.Path(abs); }
  // The parent directories are created first because the laid root need not hold the directory a
  // case writes to.
  void Put(const std::string &abs, const std::string &text) const {
    std::filesystem::create_directories(std::filesystem::path(root_.Path(abs)).parent_path());
    root_.Write(abs, text);
  }
  std::string Text(const std::string &abs) const { return root_.Read(abs); }
};

// A decoded parameter block (value_len in host order) of the given records.
std::vector<char> Block(std::initializer_list<std::pair<std::string, std::string>> kv) {
  std::vector<char> b;
  for (const auto &[k, v] : kv) {
    char key[48] = {0};
    // At most 47 bytes are copied into the zeroed 48, so a key always ends in a NUL; a longer key
    // is cut.
    memcpy(key, k.data(), k.size() < 47 ? k.size() : 47);
    b.insert(b.end(), key, key + 48);
    // The length counts the terminator: "on" gives 3 and an empty value gives 1. With the 48-byte
    // key and this 2-byte length, the record for osd_cache=on takes 53 bytes.
    uint16_t n = static_cast<uint16_t>(v.size() + 1);
    b.insert(b.end(), reinterpret_cast<char *>(&n), reinterpret_cast<char *>(&n) + 2);
    b.insert(b.end(), v.begin(), v.end());
    b.push_back('\0');
  }
  return b;
}

// The length parameter is 16 bits wide, so a block must stay below 65,536 bytes or the cast would
// cut its length.
int WriteBlock(const std::vector<char> &b, const std::string &file, const char *proc, uint8_t flag) {
  return write_global_and_pool_conf_to_norvane_cfg_file_once(static_cast<uint16_t>(b.size()),
                                                             reinterpret_cast<const parameter *>(b.data()),
                                                             file.c_str(), proc, flag);
}

// A key new to its section goes right after the section's header (the ini editor's rule), so of two
// new keys the later one comes first.
TEST_F(ConfWriters, ParameterListsAreWrittenWholeOrNotAtAll) {
  // The base file holds both sections, so flag 0 and flag 1 each find theirs. A replaced key keeps
  // its line, which is why g_cluster_id=2 stays below the newly added osd_cache. In the refusal
  // cases that pair osd_cache with a bad record, the good record comes first, so a writer that
  // stored records one by one would leave it behind.
  const std::string f = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";
  const std::string base = "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_POOL]\npool_id=3\n";
  struct Case {
    const char *name;
    std::vector<char> block;
    const char *proc;
    uint8_t flag;
    int want;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"global keys, one replaced and one added", Block({{"g_cluster_id", "2"}, {"osd_cache", "on"}}), "OSD", 0, 0,
       "[NRV_GLOBAL]\nosd_cache=on\ng_cluster_id=2\n[NRV_POOL]\npool_id=3\n"},
      {"pool keys", Block({{"pool_id", "4"}, {"redundancy", "3"}}), "OSD", 1, 0,
       "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_POOL]\nredundancy=3\npool_id=4\n"},
      {"an empty value refuses all", Block({{"osd_cache", "on"}, {"empty", ""}}), "OSD", 0, DA_ERR_WRITE_NORVANE_FILE,
       ""},
      {"a line break in a value refuses all", Block({{"osd_cache", "on"}, {"k", "a\nb"}}), "OSD", 0,
       DA_ERR_WRITE_NORVANE_FILE, ""},
      {"a line break in a key refuses all", Block({{"a\nb", "1"}}), "OSD", 1, DA_ERR_WRITE_NORVANE_FILE, ""},
      {"a black-listed character refuses all", Block({{"osd_cache", "on"}, {"k", "x;reboot"}}), "VBS", 1,
       DA_ERR_WRITE_NORVANE_FILE, ""},
      {"an unknown flag", Block({{"osd_cache", "on"}}), "OSD", 2, DA_ERR_WRITE_NORVANE_FILE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case changes the file, so the base text is put back before each one.
    Put(f, base);
    EXPECT_EQ(c.want, WriteBlock(c.block, File(f), c.proc, c.flag));
    EXPECT_EQ(c.after.empty() ? base : c.after, Text(f));
  }
  // The writer edits an existing file and does not make one: a missing file gives -1, and the next
  // check makes sure that none was left behind.
  EXPECT_EQ(-1, WriteBlock(Block({{"k", "v"}}), File("/opt/kelvane/persistence_layer/osd/conf/none.cfg"), "OSD", 0));
  EXPECT_FALSE(std::filesystem::exists(File("/opt/kelvane/persistence_layer/osd/conf/none.cfg")));
  EXPECT_EQ(DA_ERR_PARA, write_global_and_pool_conf_to_norvane_cfg_file_once(0, nullptr, File(f).c_str(), "OSD", 0));
}

// One thread goes through the parameter-list writer and the other through the plain ini function,
// on different sections of the same file. Each write replaces the whole file, so without a common
// lock around read and write one thread would put back text that lacks the other's latest key.
TEST_F(ConfWriters, TwoThreadsWritingKeysOfOneFileBothLand) {
  const std::string f = "/opt/kelvane/persistence_layer/osd/conf/osd_5_conf.cfg";
  Put(f, "[NRV_GLOBAL]\n[NRV_POOL]\n");
  const std::string file = File(f);
  constexpr int kEach = 15;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) {
      std::vector<char> b = Block({{"a" + std::to_string(i), std::to_string(i)}});
      EXPECT_EQ(0, WriteBlock(b, file, "OSD", 0));
    }
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(0, write_profile_string("NRV_POOL", ("b" + std::to_string(i)).c_str(), "x", file.c_str()));
    }
  });
  a.join();
  b.join();
  std::string text = Text(f);
  for (int i = 0; i < kEach; ++i) {
    // The newlines on both sides make the match a whole line. The leading one is always there,
    // because a section header precedes the first key.
    EXPECT_NE(std::string::npos, text.find("\na" + std::to_string(i) + "=" + std::to_string(i) + "\n")) << i;
    EXPECT_NE(std::string::npos, text.find("\nb" + std::to_string(i) + "=x\n")) << i;
  }
}

// Builds one 36-byte entry with different front-end and back-end addresses, so that the address
// type a writer used can be read from its output. The entry starts zeroed and snprintf keeps both
// texts terminated within their fields.
mdc_info Mdc(uint16_t id, const char *ip, const char *be, uint16_t port) {
  mdc_info m{};
  m.mdc_id = id;
  snprintf(m.mdc_ip, sizeof(m.mdc_ip), "%s", ip);
  snprintf(m.mdc_be_ip, sizeof(m.mdc_be_ip), "%s", be);
  m.mdc_port = port;
  return m;
}

TEST_F(ConfWriters, AddressListsJoinTheirEntries) {
  const std::string f = "/opt/norvane/vbs/conf/vbs_lists.cfg";
  const mdc_info mdcs[] = {Mdc(1, "10.0.0.1", "10.1.0.1", 10001), Mdc(2, "10.0.0.2", "10.1.0.2", 10002),
                           Mdc(3, "10.0.0.3", "10.1.0.3", 10003)};
  // The two lists share node ids but no port, so a value written under the wrong block split key
  // shows up at once.
  const vbs_id_port_info vbs[] = {{7, 10200}, {8, 10201}};
  const block_split_port_info split[] = {{7, 10300, 10301}, {8, 10302, 10303}};
  vbs_iscsi_url_info iscsi[2] = {};
  iscsi[0].vbs_nid = 7;
  snprintf(iscsi[0].iscsi_ip, 16, "10.2.0.7");
  snprintf(iscsi[0].iscsi_port, 16, "3260");
  iscsi[1].vbs_nid = 8;
  snprintf(iscsi[1].iscsi_ip, 16, "10.2.0.8");
  snprintf(iscsi[1].iscsi_port, 16, "3261");
  vbs_iscsi_url_info_v51 iscsi_wide[1] = {};
  iscsi_wide[0].vbs_nid = 9;
  snprintf(iscsi_wide[0].iscsi_ip, 64, "fd00::9");
  snprintf(iscsi_wide[0].iscsi_port, 16, "3262");
  const std::string file = File(f);
  const char *p = file.c_str();
  struct Case {
    const char *name;
    // The closures hold the arrays and the path by reference and run in the loop below, so those
    // locals must outlive the table.
    std::function<int()> write;
    int want;
    std::string text;
  } cases[] = {
      {"mdc front-end", [&] { return write_mdc_info_cfg_file(mdcs, 3, "mdc_url", "NRV_MID_VBS", p, ADDR_FE); }, 0,
       "[NRV_MID_VBS]\nmdc_url=1:10.0.0.1:10001,2:10.0.0.2:10002,3:10.0.0.3:10003\n"},
      {"mdc back-end", [&] { return write_mdc_info_cfg_file(mdcs, 3, "mdc_url", "NRV_MID_VBS", p, ADDR_BE); }, 0,
       "[NRV_MID_VBS]\nmdc_url=1:10.1.0.1:10001,2:10.1.0.2:10002,3:10.1.0.3:10003\n"},
      {"mdc for ips", [&] { return write_mdc_info_cfg_file_for_ips(mdcs, 1, "mdc_url", "NRV_MID_VBS", p, ADDR_FE); }, 0,
       "[NRV_MID_VBS]\nmdc_url=1:10.0.0.1@10.0.0.1:10001\n"},
      {"vbs ids", [&] { return write_vbs_id_port_cfg_file(vbs, 2, "vbs_url", "NRV_MID_VBS", p); }, 0,
       "[NRV_MID_VBS]\nvbs_url=7:10200,8:10201\n"},
      {"no vbs", [&] { return write_vbs_id_port_cfg_file(vbs, 0, "vbs_url", "NRV_MID_VBS", p); },
       DA_ERR_WRITE_NORVANE_FILE, ""},
      {"block split", [&] { return write_block_split_port_cfg_file(split, 2, "NRV_MID_VBS", p); }, 0,
       "[NRV_MID_VBS]\nblock_split_data_vbs_url=7:10301,8:10303\nblock_split_vbs_url=7:10300,8:10302\n"},
      {"iscsi", [&] { return write_vbs_iscsi_cfg_file(iscsi, 2, 50, "iscsi_url", "NRV_MID_VBS", p); }, 0,
       "[NRV_MID_VBS]\niscsi_url=7:10.2.0.7:3260,8:10.2.0.8:3261\n"},
      {"iscsi wide", [&] { return write_vbs_iscsi_cfg_file(iscsi_wide, 1, 51, "iscsi_url", "NRV_MID_VBS", p); }, 0,
       "[NRV_MID_VBS]\niscsi_url=9:fd00::9:3262\n"},
      {"iscsi appended to nothing", [&] {
         // The version comes before the count here, the other way round from
         // write_vbs_iscsi_cfg_file. Both are plain integers, so swapped arguments would still
         // compile; 50 selects the 36-byte entries.
         return write_expansion_vbs_iscsi_cfg_file(iscsi, 50, 1, "iscsi_url", "NRV_MID_VBS", p);
       }, 0, "[NRV_MID_VBS]\niscsi_url=7:10.2.0.7:3260\n"},
      {"null list", [&] { return write_vbs_id_port_cfg_file(nullptr, 1, "vbs_url", "NRV_MID_VBS", p); }, DA_ERR_PARA,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty file makes the writer create the section. With no text before it, the
    // header comes without a blank line, unlike a section appended to a filled file.
    std::filesystem::remove(file);
    Put(f, "");
    EXPECT_EQ(c.want, c.write());
    EXPECT_EQ(c.text, Text(f));
  }
  // Appending to a value that is there: one comma between.
  Put(f, "[NRV_MID_VBS]\niscsi_url=6:10.2.0.6:3259\n");
  EXPECT_EQ(0, write_expansion_vbs_iscsi_cfg_file(iscsi, 50, 2, "iscsi_url", "NRV_MID_VBS", p));
  EXPECT_EQ("[NRV_MID_VBS]\niscsi_url=6:10.2.0.6:3259,7:10.2.0.7:3260,8:10.2.0.8:3261\n", Text(f));
  // A list that overflows its 1,024-byte value is refused whole.
  std::vector<vbs_id_port_info> many(100, vbs_id_port_info{4000000000u, 65535});
  Put(f, "[NRV_MID_VBS]\nvbs_url=1:1\n");
  // Each entry prints as 4000000000:65535, which is 16 characters, so 100 entries with 99 commas
  // would need 1,699. The old vbs_url must survive, which shows that no shortened list was stored.
  EXPECT_EQ(DA_ERR_PARA, write_vbs_id_port_cfg_file(many.data(), 100, "vbs_url", "NRV_MID_VBS", p));
  EXPECT_EQ("[NRV_MID_VBS]\nvbs_url=1:1\n", Text(f));
}

// Each list has two entries because the second one is found by the entry size: with a wrong size
// its id, address and port would be read from the wrong bytes. The expected line is the same for
// every version, so only the layout differs between cases.
TEST_F(ConfWriters, TheFactoryChoosesTheEntrySizeByVersion) {
  const std::string f = "/opt/norvane/vbs/conf/vbs_mdc.cfg";
  const std::string file = File(f);
  const mdc_info v0[] = {Mdc(1, "10.0.0.1", "10.1.0.1", 10001), Mdc(2, "10.0.0.2", "10.1.0.2", 10002)};
  tag_mdc_info_v51_from_v1 v51[2] = {};
  tag_mdc_info_v52_from_v1 v52[2] = {};
  for (int i = 0; i < 2; ++i) {
    v51[i].mdc_id = v52[i].mdc_id = static_cast<uint16_t>(i + 1);
    v51[i].mdc_port = v52[i].mdc_port = static_cast<uint16_t>(10001 + i);
    snprintf(v51[i].mdc_ips, 128, "10.0.0.%d", i + 1);
    snprintf(v52[i].mdc_ips, 128, "10.0.0.%d", i + 1);
    // The back-end field is 128 bytes in the 260-byte entry but 512 in the 644-byte one, hence the
    // different bounds in these two lines.
    snprintf(v51[i].mdc_be_ips, 128, "10.1.0.%d", i + 1);
    snprintf(v52[i].mdc_be_ips, 512, "10.1.0.%d", i + 1);
  }
  struct Case {
    const char *name;
    const void *entries;
    // This is a length in bytes and not a count, as the factory divides by the entry size it
    // picks: 72 is 2 x 36, 520 is 2 x 260 and 1,288 is 2 x 644.
    int bytes;
    uint8_t version;
  } cases[] = {
      {"version 0, 36-byte entries", v0, 72, 0},
      {"version 41, 260-byte entries", v51, 520, 41},
      {"version 50, 260-byte entries", v51, 520, 50},
      {"version 51, 260-byte entries", v51, 520, 51},
      {"version 52, 644-byte entries", v52, 1288, 52},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put(f, "");
    EXPECT_EQ(0, write_mdc_info_cfg_file_factory(c.entries, c.bytes, "mdc_url", "NRV_MID_VBS", file.c_str(), c.version,
                                                 ADDR_BE));
    EXPECT_EQ("[NRV_MID_VBS]\nmdc_url=1:10.1.0.1:10001,2:10.1.0.2:10002\n", Text(f));
  }
}

TEST_F(ConfWriters, ZooKeeperEntriesOfTheMdcFile) {
  // The ZooKeeper writers take no path and go to the MDC file on their own, so this must be the
  // very path they use.
  const std::string f = "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg";
  Put(f, "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_MDC]\nmdc_id=1\nmdc_port=10100\n");
  auto params = [](std::initializer_list<std::pair<const char *, const char *>> kv) {
    Wire w;
    for (const auto &[k, v] : kv) w.Param(k, v);
    return w;
  };
  // Only zk_start_port and zk_end_port may reach NRV_MID_ZK. The zk_start_port_x record catches a
  // match by prefix, and tickTime is a key that must be passed over without an error.
  Wire zk_params = params({{"zk_start_port", "2181"}, {"zk_start_port_x", "1"}, {"tickTime", "2000"},
                           {"zk_end_port", "2190"}});
  Wire global = params({{"g_cluster_id", "5"}, {"zk_data_dir", "/zk"}});
  // The 48 is the byte length of the server list that follows: two records of 2 + 16 + 2 + 2 + 2 =
  // 24 bytes.
  Wire body = Wire().Be16(1).Be16(4).Text("ZKDISK", 64).Be16(48);
  body.Be16(1).Text("10.0.0.1", 16).Be16(2181).Be16(2888).Be16(3888);
  body.Be16(2).Text("10.0.0.2", 16).Be16(2181).Be16(2888).Be16(3888);
  // Each parameter list is preceded by its own byte length, the ZooKeeper list before the global
  // one; the decoder needs this order to tell them apart.
  body.Be16(static_cast<uint16_t>(zk_params.size())).Add(zk_params);
  body.Be16(static_cast<uint16_t>(global.size())).Add(global);
  Req r(body, 0, 0xF03);
  add_zk_req *zk = analyze_add_zk_req(r.p());
  ASSERT_NE(nullptr, zk);
  EXPECT_EQ(0, write_zk_conf_to_norvane_cfg_file(zk));
  // The decoded length is still in bytes, so 48 / 24 gives the count of 2. Both writers have to
  // run before free_add_zk_req, which releases the lists they read.
  EXPECT_EQ(0, write_zk_info_cfg_file(zk->zk_info, zk->zk_info_len / 24, "mdc_zk_address", "NRV_MID_MDC"));
  free_add_zk_req(zk);
  // New keys go right after their section's header; a new section is appended after a blank line.
  const char *golden =
      "[NRV_GLOBAL]\n"
      "zk_data_dir=/zk\n"
      "g_cluster_id=5\n"
      "[NRV_MID_MDC]\n"
      "mdc_zk_address=10.0.0.1:2181,10.0.0.2:2181\n"
      "mdc_id=1\n"
      "mdc_port=10100\n"
      "\n"
      "[NRV_MID_ZK]\n"
      "zk_end_port=2190\n"
      "zk_start_port=2181\n";
  // The address line carries the client port alone, without the ids or the ports 2888 and 3888.
  // zk_end_port stands above zk_start_port because it was added later.
  EXPECT_EQ(golden, Text(f));
  EXPECT_NE(std::string::npos, CallsOf("norvane_agent_handle.sh").find("refresh_usb"));
  EXPECT_EQ(DA_ERR_PARA, write_zk_conf_to_norvane_cfg_file(nullptr));
}

TEST_F(ConfWriters, RssKeysComeFromTheDeviceOfTheNodesDriver) {
  const std::string f = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";
  const std::string base = "[NRV_GLOBAL]\ng_cluster_id=1\n";
  struct Case {
    const char *name;
    // The answer has the form state@driver, and both "enable" and "enabled" count as on. When the
    // state is off, the driver is absent or no device matches it, the result is still 0 and the
    // file keeps its text.
    const char *answer;  // value of query_nic_info.sh
    int want;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"mlx5 driver", "enable@mlx5_core", 0,
       base + "\n[NRV_MID_RSM]\nque_num=8\nindir_table=0 1 2 3 4 5 6 7\nhash_key_type=toeplitz\n"
              "rss_hash_key=6d:5a:56:da:25:5b:0e:c2\n"},
      {"second name of a list", "enabled@hinic3", 0,
       base + "\n[NRV_MID_RSM]\nque_num=4\nindir_table=0 1 2 3\nhash_key_type=xor\nrss_hash_key=01:02:03:04:05:06:07:08\n"},
      {"no device of the driver", "enable@ixgbe", 0, ""},
      {"port isolation off", "disable@mlx5_core", 0, ""},
      {"answer without a driver", "enable", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put(f, base);
    // The replies file is emptied so that no answer from the previous case remains beside the new
    // one.
    conf_test::WriteFile(root_.Path("/replies"), "", 0644);
    root_.AddReply(std::string("query_nic_info.sh * result=0;value=") + c.answer + ";");
    ClearCalls();
    EXPECT_EQ(c.want, write_osd_cfg_file_rsskeyinfo(File(f).c_str()));
    EXPECT_EQ(c.after.empty() ? base : c.after, Text(f));
    // Equality, after ClearCalls, means the script ran exactly once for this case, with the OSD
    // file as its argument, even when nothing was written.
    EXPECT_EQ("query_nic_info.sh [" + File(f) + "]\n", CallsOf("query_nic_info.sh"));
  }
  // A matching device that lacks a key fails the write; a missing JSON file too.
  conf_test::WriteFile(root_.Path("/replies"), "query_nic_info.sh * result=0;value=enable@mlx5;\n", 0644);
  Put("/opt/kelvane/agent/conf/ZTDeviceConfiguration.json",
      R"({"devices":[{"name":"x","driver_names":["mlx5"],"rss_hash_key":"a","hash_key_type":"b","indir_table":"c","que_num":1}]})");
  EXPECT_EQ(DA_ERR_PARA, write_osd_cfg_file_rsskeyinfo(File(f).c_str()));
  // This device has no driver_names at all, which gives a different code from the matching device
  // above whose entry fails.
  Put("/opt/kelvane/agent/conf/ZTDeviceConfiguration.json", R"({"devices":[{"name":"x"}]})");
  EXPECT_EQ(DA_ERR_WRITE_NORVANE_FILE, write_osd_cfg_file_rsskeyinfo(File(f).c_str()));
  Put("/opt/kelvane/agent/conf/ZTDeviceConfiguration.json", "{not json");
  EXPECT_EQ(1, write_osd_cfg_file_rsskeyinfo(File(f).c_str()));
  std::filesystem::remove(File("/opt/kelvane/agent/conf/ZTDeviceConfiguration.json"));
  EXPECT_EQ(1, write_osd_cfg_file_rsskeyinfo(File(f).c_str()));
}

// The prefix of a key picks its section: osd_ goes to NRV_MID_RSM and cache_ to NRV_MID_CACHE.
// Unlike the other parameter writers this one stores as it walks, so when pool_x stops it with
// 501008, osd_flush is already in the file and cache_size is never reached.
TEST_F(ConfWriters, OsdParametersGoToTheirSectionsByPrefix) {
  const std::string f = "/opt/kelvane/persistence_layer/osd/conf/osd_3_conf.cfg";
  const std::string base = "[NRV_GLOBAL]\ng_cluster_id=1\n";
  struct Case {
    const char *name;
    std::vector<char> block;
    int want;
    std::string after;
  } cases[] = {
      {"osd and cache keys", Block({{"osd_flush", "1"}, {"cache_size", "64"}}), 0,
       base + "\n[NRV_MID_RSM]\nosd_flush=1\n\n[NRV_MID_CACHE]\ncache_size=64\n"},
      {"a key of no section stops the walk", Block({{"osd_flush", "1"}, {"pool_x", "2"}, {"cache_size", "64"}}),
       501008, base + "\n[NRV_MID_RSM]\nosd_flush=1\n"},
      {"a refused value", Block({{"osd_flush", "a|b"}}), DA_ERR_WRITE_NORVANE_FILE, base},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put(f, base);
    // The request is zeroed and only the parameter pointer and its byte length are set. The
    // pointer borrows the case's block, so this request must not go to a function that frees its
    // lists.
    add_osd_req_v52 req{};
    req.osd_parameter = reinterpret_cast<parameter *>(c.block.data());
    req.osd_parameter_len = static_cast<uint16_t>(c.block.size());
    EXPECT_EQ(c.want, write_osd_cfg_file_pre_v52(&req, File(f).c_str()));
    EXPECT_EQ(c.after, Text(f));
  }
  // Port groups: the texts are bounded by their fields.
  std::vector<port_group_info> pg(2);
  memset(pg.data(), 0, pg.size() * sizeof(port_group_info));
  snprintf(pg[0].port_info_key, 64, "pg_a");
  // All 4,096 bytes are filled, so the writer has to stop at the field's end by itself; the
  // expected line holds exactly 4096 letters and nothing of the next record.
  memset(pg[0].port_info_value, 'v', sizeof(pg[0].port_info_value));  // no terminator
  snprintf(pg[1].port_info_key, 64, "pg_b");
  snprintf(pg[1].port_info_value, 4096, "eth0,eth1");
  Put(f, base);
  EXPECT_EQ(0, write_port_group_info_osd_file(pg.data(), 2, File(f).c_str()));
  EXPECT_EQ(base + "\n[NRV_MID_RSM]\npg_b=eth0,eth1\npg_a=" + std::string(4096, 'v') + "\n", Text(f));
}

// Two lists go to two sections, NRV_MID_VBS and NRV_MID_ISCSI, in one write. A refused record in
// either list must therefore keep both out of the file.
TEST_F(ConfWriters, VbsParameterListsAreAllOrNothing) {
  const std::string f = "/opt/norvane/vbs/conf/vbs_params.cfg";
  const std::string base = "[NRV_MID_VBS]\nvbs_url=1:10200\n[NRV_MID_ISCSI]\niscsi_portal_url=1:a:3260\n";
  struct Case {
    const char *name;
    std::vector<char> vbs, iscsi;
    int want;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"both lists", Block({{"vbs_cache", "on"}}), Block({{"iscsi_auth", "none"}}), 0,
       "[NRV_MID_VBS]\nvbs_cache=on\nvbs_url=1:10200\n[NRV_MID_ISCSI]\niscsi_auth=none\niscsi_portal_url=1:a:3260\n"},
      {"a refused iSCSI record keeps the VBS ones out too", Block({{"vbs_cache", "on"}}),
       Block({{"iscsi_auth", "a\nb"}}), DA_ERR_WRITE_NORVANE_FILE, ""},
      {"a refused VBS record", Block({{"vbs_cache", "$(reboot)"}}), Block({{"iscsi_auth", "none"}}),
       DA_ERR_WRITE_NORVANE_FILE, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put(f, base);
    EXPECT_EQ(c.want, write_vbs_param_list(reinterpret_cast<parameter *>(c.vbs.data()),
                                           static_cast<uint16_t>(c.vbs.size()),
                                           reinterpret_cast<parameter *>(c.iscsi.data()),
                                           static_cast<uint16_t>(c.iscsi.size()), File(f).c_str()));
    EXPECT_EQ(c.after.empty() ? base : c.after, Text(f));
  }
  std::vector<char> one = Block({{"vbs_cache", "on"}});
  // One list may be absent: with a null iSCSI list the call gets as far as the missing file and
  // returns -1. Only when both lists are empty is it a parameter error.
  EXPECT_EQ(-1, write_vbs_param_list(reinterpret_cast<parameter *>(one.data()), static_cast<uint16_t>(one.size()),
                                     nullptr, 0, File("/opt/norvane/vbs/conf/missing.cfg").c_str()));
  EXPECT_EQ(DA_ERR_PARA, write_vbs_param_list(nullptr, 0, nullptr, 0, File(f).c_str()));
}

}  // namespace
