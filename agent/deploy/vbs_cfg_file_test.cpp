/*
 * Runs the writers of the VBS configuration file against a laid test root with a scripted reply
 * for the node's shell script, then compares the resulting files and the recorded script calls as
 * text. A request object owns the raw byte buffers and hands out records that point into them; the
 * fixture supplies the folders, the script's answers and the manager's registry of running
 * instances. The registry and the system values are process-wide, so the fixture sets and empties
 * them around each test. Tests that loop over cases reset the files, replies or registry they
 * depend on, because a value left by one case would alter or hide the result of the next.
 */
#include "deploy/vbs_cfg_file.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "deploy/param_block_test_support.h"
#include "core/agent_node.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"

namespace {

// Absolute paths as the writers know them. On disk the files lie under the test root, so code that
// opens them directly goes through root_.Path, while the fixture's Read and Write take these names
// as they are.
const char *const kVbsConf = "/opt/norvane/vbs/conf/vbs_SN1_config.cfg";
const char *const kClusterInfo = "/opt/norvane/vbs/conf/vbs_cluster_info";
const char *const kDrDriver = "/opt/norvane/vbs/conf/dr_driver.cfg";
// Serves both as the request's manager and as the key of the registry record. The two must be
// equal for an expansion to find the registered instances and put them in front of the new ones in
// vbs_url.
const char *const kMgr = "10.0.0.9";

using param_block_test::Block;

// Request items of the plog client: section, key, value_len, value (the terminator counted).
std::vector<uint8_t> XmlItems(std::initializer_list<std::array<std::string, 3>> items) {
  // Items lie back to back without padding, each value directly behind its head, so the next head
  // starts wherever the value ends. The value "30" gives value_len 3 and moves the next item on by
  // sizeof(xml_item) + 3. The zero fill terminates section and key, which holds only while each is
  // shorter than its 48-byte field.
  std::vector<uint8_t> b;
  for (const auto &it : items) {
    size_t at = b.size();
    b.resize(at + sizeof(xml_item), 0);
    memcpy(b.data() + at, it[0].data(), it[0].size());
    memcpy(b.data() + at + 48, it[1].data(), it[1].size());
    uint16_t n = static_cast<uint16_t>(it[2].size() + 1);
    memcpy(b.data() + at + 96, &n, 2);
    b.insert(b.end(), it[2].begin(), it[2].end());
    b.push_back(0);
  }
  return b;
}

// Copies the entries as raw memory, so T must be a plain record without pointers to owned data.
// The vector's size is then the list's length in bytes, the unit most length fields of the request
// use.
template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> entries) {
  std::vector<uint8_t> b(entries.size() * sizeof(T));
  size_t at = 0;
  for (const T &e : entries) {
    memcpy(b.data() + at, &e, sizeof(T));
    at += sizeof(T);
  }
  return b;
}

// One template serves the entry types that share these field names but differ in size. The record
// is zeroed first, so the bytes behind each text are defined when the entry is copied whole.
template <typename Mdc>
Mdc MdcEntry(uint16_t id, const char *fe, const char *be, uint16_t port) {
  Mdc m{};
  m.mdc_id = id;
  snprintf(m.mdc_ips, sizeof(m.mdc_ips), "%s", fe);
  snprintf(m.mdc_be_ips, sizeof(m.mdc_be_ips), "%s", be);
  m.mdc_port = port;
  return m;
}

vbs_iscsi_url_info_v51 Iscsi51(uint32_t nid, const char *ip, const char *port) {
  vbs_iscsi_url_info_v51 e{};
  e.vbs_nid = nid;
  snprintf(e.iscsi_ip, sizeof(e.iscsi_ip), "%s", ip);
  snprintf(e.iscsi_port, sizeof(e.iscsi_port), "%s", port);
  return e;
}

// The value is an array inside the record, not a pointer to a literal, since the port group writer
// stores its result back into it.
port_group_info Group(const char *key, const char *value) {
  port_group_info g;
  memset(&g, 0, sizeof(g));
  snprintf(g.port_info_key, sizeof(g.port_info_key), "%s", key);
  snprintf(g.port_info_value, sizeof(g.port_info_value), "%s", value);
  return g;
}

// The buffers of one request and the record pointing into them: the lists of the fixture cluster
// (two VBS, two MDC, one iSCSI portal, two block-split pairs, one port group).
struct VbsRequest {
  // The records made by V52 and V0 borrow these buffers. The request must outlive them, and a list
  // replaced after the call leaves the earlier record pointing at freed memory, so change the
  // lists first and build the record last.
  std::string manager = kMgr, vbs_ip = "10.0.1.5", ctrl2 = "192.168.0.5";
  std::vector<uint8_t> vbs = Bytes<vbs_id_port_info>({{1, 10200}, {2, 10201}});
  std::vector<uint8_t> split = Bytes<block_split_port_info>({{1, 10300, 10400}, {2, 10301, 10401}});
  std::vector<uint8_t> iscsi = Bytes<vbs_iscsi_url_info_v51>({Iscsi51(1, "10.0.1.5", "3260")});
  std::vector<uint8_t> pellory = Bytes<vbs_id_port_info>({{1, 10600}, {2, 10601}});
  std::vector<uint8_t> ports = Bytes<plogclient_port_info>({{1, 10700}, {2, 10701}});
  std::vector<uint8_t> xml = XmlItems({{"NRV_MID_PLOGCLIENT", "plog_timeout", "30"}});
  std::vector<uint8_t> mdc;
  std::vector<char> vbs_params = Block({{"vbs_cache", "on"}});
  std::vector<char> iscsi_params = Block({{"iscsi_auth", "none"}});
  std::vector<char> globals = Block({{"g_vbs_ibv_service_level", "5"}, {"g_cluster_name", "c1"}});
  std::vector<port_group_info> groups{Group("pg_vbs0", "eth0,eth1")};
  instance_portgroup_info instance{1, nullptr};

  // The MDC list in the entry form of the version.
  explicit VbsRequest(uint8_t version) {
    // Versions from 52 on carry two front addresses joined by "@" in one entry, while 50 and 51
    // carry a single one. Choosing the wrong entry type would shift every field after the first
    // entry, because the writers step through the list by the entry size of the version.
    if (version >= 52) {
      mdc = Bytes<mdc_info_v52_from_v1>({MdcEntry<mdc_info_v52_from_v1>(1, "10.1.0.1@10.1.1.1", "10.2.0.1", 10001),
                                         MdcEntry<mdc_info_v52_from_v1>(2, "10.1.0.2@10.1.1.2", "10.2.0.2", 10002)});
    } else if (version != 0) {
      mdc = Bytes<mdc_info_v51_from_v1>({MdcEntry<mdc_info_v51_from_v1>(1, "10.1.0.1", "10.2.0.1", 10001),
                                         MdcEntry<mdc_info_v51_from_v1>(2, "10.1.0.2", "10.2.0.2", 10002)});
    } else {
      // Version 0 has its own short entries for the portals too, so the wide list set by the
      // member initialiser is replaced here. Both lists must change together, or the version-0
      // writer would read wide entries as short ones.
      mdc_info a{1, "10.1.0.1", "10.2.0.1", 10001}, b{2, "10.1.0.2", "10.2.0.2", 10002};
      mdc = Bytes<mdc_info>({a, b});
      iscsi = Bytes<vbs_iscsi_url_info>({{1, "10.0.1.5", "3260"}});
    }
  }

  add_vbs_req_v52 V52() {
    // The nested port group pointers are set on each call rather than in the constructor, so they
    // follow the vector as it is now, also after a derived request has changed or regrown it.
    instance.pg_info = groups.data();
    instance.pg_count = static_cast<uint32_t>(groups.size());
    add_vbs_req_v52 r{};
    r.manager_ip = manager.data();
    r.vbs_ip = vbs_ip.data();
    r.ctrl_ip_and_ctrl_ip = ctrl2.data();
    r.vbs_info_len = static_cast<uint16_t>(vbs.size());
    r.vbs_info = reinterpret_cast<vbs_id_port_info *>(vbs.data());
    r.mdc_info_len = static_cast<uint16_t>(mdc.size());
    r.mdc_info = mdc.data();
    snprintf(r.ctrl_ip, sizeof(r.ctrl_ip), "192.168.0.5");
    r.vbs_parameter_len = static_cast<uint16_t>(vbs_params.size());
    r.vbs_parameter = reinterpret_cast<parameter *>(vbs_params.data());
    r.global_parameter_len = static_cast<uint16_t>(globals.size());
    r.global_parameter = reinterpret_cast<parameter *>(globals.data());
    r.iscsi_url_len = static_cast<uint16_t>(iscsi.size());
    r.iscsi_url_info = reinterpret_cast<vbs_iscsi_url_info_v51 *>(iscsi.data());
    r.iscsi_parameter_len = static_cast<uint16_t>(iscsi_params.size());
    r.iscsi_parameter = reinterpret_cast<parameter *>(iscsi_params.data());
    r.split_info_len = static_cast<uint16_t>(split.size());
    r.block_split_port = reinterpret_cast<block_split_port_info *>(split.data());
    r.pg_info = {1, &instance};
    // This length counts entries, unlike its neighbours, which count bytes: the two default
    // entries give 2 here, whereas the two plog ports below give 12.
    r.pellory_parameter_len = static_cast<uint16_t>(pellory.size() / sizeof(vbs_id_port_info));
    r.pellory_parameter = reinterpret_cast<vbs_id_port_info *>(pellory.data());
    r.plogclient_param = {xml.data(), static_cast<uint16_t>(xml.size()), ports.data(),
                          static_cast<uint16_t>(ports.size())};
    return r;
  }

  // Takes the shared fields from V52 and casts the MDC and portal lists to the short entries. The
  // result has meaning only for a request constructed with version 0; for other versions the casts
  // would lay the short form over wide entries.
  add_vbs_req V0() {
    add_vbs_req_v52 w = V52();
    add_vbs_req r{};
    r.manager_ip = w.manager_ip;
    r.vbs_ip = w.vbs_ip;
    r.vbs_info_len = w.vbs_info_len;
    r.vbs_info = w.vbs_info;
    r.mdc_info_len = w.mdc_info_len;
    r.mdc_info = reinterpret_cast<mdc_info *>(mdc.data());
    r.vbs_parameter_len = w.vbs_parameter_len;
    r.vbs_parameter = w.vbs_parameter;
    r.global_parameter_len = w.global_parameter_len;
    r.global_parameter = w.global_parameter;
    r.iscsi_url_len = static_cast<uint16_t>(iscsi.size());
    r.iscsi_url_info = reinterpret_cast<vbs_iscsi_url_info *>(iscsi.data());
    r.iscsi_parameter_len = w.iscsi_parameter_len;
    r.iscsi_parameter = w.iscsi_parameter;
    r.split_info_len = w.split_info_len;
    r.block_split_port = w.block_split_port;
    r.pg_info = w.pg_info;
    return r;
  }
};

// A laid root with the VBS configuration folder; the cluster's IP family IPv4 with one address.
class VbsCfgFile : public rtc_test::Fixture {
 protected:
  // The base class comes first because it lays the root that the later steps write into. The
  // default service level -1 stands for a node on which no VBS ran before, so the level sent by
  // the manager is kept unless a test installs another answer.
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    g_agent_sys_val.cluster_ip_family = IP_FAMILY_IPV4;
    g_agent_sys_val.cluster_ip_num = 1;
    std::filesystem::create_directories(root_.Path("/opt/norvane/vbs/conf"));
    root_.Write(kClusterInfo, "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=\n");
    ServiceLevel("-1");
  }
  void TearDown() override {
    // Empties the process-wide registry, since a record left behind would add its instances to
    // vbs_url in a later test that uses the same manager address.
    free_vbs_op_info();
    rtc_test::Fixture::TearDown();
  }
  // A later answer for the same command takes the place of an earlier one: the expansion test sets
  // 3 over the -1 of SetUp and expects 3 in the file.
  void ServiceLevel(const std::string &answer) const {
    root_.AddReply("norvane_agent_handle.sh get_vbs_ibv_service_level result=0;value=" + answer + ";");
  }
  std::string File() const { return root_.Path(kVbsConf); }
  std::string Text(const char *abs = kVbsConf) const { return root_.Read(abs); }
  // The manager's registry record with ids 1..n on ports 10200.. .
  static void Register(const char *manager, int n) {
    // Ownership passes to the global list, which TearDown empties. The count n must fit the
    // record's fixed socket array; the tests use at most 8.
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", manager);
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    rec->vbs_num = n;
    for (int i = 0; i < n; ++i) {
      rec->vbs_sock_info[i].vbs_id_port_info = {static_cast<uint32_t>(i + 1), static_cast<uint16_t>(10200 + i)};
      // The zeroed record would name descriptor 0, which is a valid one, so -1 marks the instance
      // as having no connection.
      rec->vbs_sock_info[i].vbs_sock = -1;
    }
    // The list head and the count belong together and change under the registry's mutex. Calling
    // this twice for one manager puts a second record in front of the first instead of replacing
    // it.
    pthread_mutex_lock(&g_vbs_mutex);
    rec->next = g_vbs_op_info.head;
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num++;
    pthread_mutex_unlock(&g_vbs_mutex);
  }
};

// The sections shared by every version's golden file: the global section (the service level kept as
// the manager sent it, since no VBS ran before) and the port group's client section.
const std::string kGlobal =
    "[NRV_GLOBAL]\n"
    "pg_vbs0=eth0,eth1\n"
    "g_cluster_name=c1\n"
    "g_vbs_ibv_service_level=5\n";

// Without the wide address form: version 0 writes the plain MDC keys and the "@" lists, a versioned
// old-class request (50, 260-byte entries) the four "_2" keys in their place.
const std::string kGoldenV0 =
    "[NRV_MID_VBS]\n"
    "vbs_mdc_url_2=1:10.1.0.1@10.1.0.1:10001,2:10.1.0.2@10.1.0.2:10002\n"
    "vbs_mdc_url=1:10.1.0.1:10001,2:10.1.0.2:10002\n"
    "pg_vbs0=eth0,eth1\n"
    "vbs_cache=on\n"
    "vbs_mirror_dup_port=10902\n"
    "vbs_mirror_dup_ip=127.0.0.1\n"
    "block_split_data_vbs_url=1:10400,2:10401\n"
    "block_split_vbs_url=1:10300,2:10301\n"
    "vbs_url=1:10200,2:10201\n"
    "az_id=0\n"
    "slow_io_opt_max_que_depth=5\n"
    "vbs_ip_2=10.0.1.5\n"
    "\n"
    "[NRV_MID_ISCSI]\n"
    "iscsi_auth=none\n"
    "iscsi_portal_url=1:10.0.1.5:3260\n"
    "\n" +
    kGlobal +
    "\n"
    "[NRV_MID_CLIENT]\n"
    "client_mdc_url_2=1:10.1.0.1@10.1.0.1:10001,2:10.1.0.2@10.1.0.2:10002\n"
    "client_mdc_url=1:10.1.0.1:10001,2:10.1.0.2:10002\n"
    "pg_vbs0=eth0,eth1\n"
    "\n"
    "[NRV_MID_PLOGCLIENT_CLIENT]\n"
    "plog_client_mdc_url_2=1:10.1.0.1:10001,2:10.1.0.2:10002\n"
    "\n"
    "[NRV_MID_PLOGCLIENT]\n"
    "plogclient_mdc_url_2=1:10.1.0.1:10001,2:10.1.0.2:10002\n";

// A new key goes in front of the older ones of its section, so each section reads from the last
// write to the first: vbs_ip_2 at the bottom came first, the MDC list at the top last. Sections
// stand in the order of their first write. Reordering the writer's steps therefore changes these
// texts even when the values stay equal. The text includes kGlobal, which must be defined above it
// to be initialised in time.
const std::string kGoldenV50 =
    "[NRV_MID_VBS]\n"
    "vbs_mdc_url_2=1:10.1.0.1:10001,2:10.1.0.2:10002\n"
    "pg_vbs0=eth0,eth1\n"
    "vbs_cache=on\n"
    "vbs_mirror_dup_port=10902\n"
    "vbs_mirror_dup_ip=127.0.0.1\n"
    "block_split_data_vbs_url=1:10400,2:10401\n"
    "block_split_vbs_url=1:10300,2:10301\n"
    "vbs_url=1:10200,2:10201\n"
    "az_id=0\n"
    "slow_io_opt_max_que_depth=5\n"
    "vbs_ip_2=10.0.1.5\n"
    "\n"
    "[NRV_MID_ISCSI]\n"
    "iscsi_auth=none\n"
    "iscsi_portal_url=1:10.0.1.5:3260\n"
    "\n" +
    kGlobal +
    "\n"
    "[NRV_MID_CLIENT]\n"
    "client_mdc_url_2=1:10.1.0.1:10001,2:10.1.0.2:10002\n"
    "pg_vbs0=eth0,eth1\n"
    "\n"
    "[NRV_MID_PLOGCLIENT_CLIENT]\n"
    "plog_client_mdc_url_2=1:10.1.0.1:10001,2:10.1.0.2:10002\n"
    "\n"
    "[NRV_MID_PLOGCLIENT]\n"
    "plogclient_mdc_url_2=1:10.1.0.1:10001,2:10.1.0.2:10002\n";

// The wide form: the constants first, vbs_ip_2 from the control pair, the plog client's own keys, the
// backup-service list; version 52 adds the control address and the data address after the MDC lists.
std::string GoldenWide(bool multi) {
  // The same list appears under all four "_2" keys. With multi set, each entry joins two different
  // addresses by "@", unlike version 0, where the "@" lists repeat one address and appear under
  // two keys only.
  const std::string mdc =
      multi ? "1:10.1.0.1@10.1.1.1:10001,2:10.1.0.2@10.1.1.2:10002" : "1:10.1.0.1:10001,2:10.1.0.2:10002";
  return std::string("[NRV_MID_VBS]\n") + (multi ? "vbs_data_ip=192.168.0.5\nctrl_ip=192.168.0.5\n" : "") +
         "vbs_mdc_url_2=" + mdc + "\n" +
         "pellory_url=1:10600,2:10601\n"
         "pg_vbs0=eth0,eth1\n"
         "vbs_cache=on\n"
         "block_split_data_vbs_url=1:10400,2:10401\n"
         "block_split_vbs_url=1:10300,2:10301\n"
         "vbs_url=1:10200,2:10201\n"
         "vbs_ip_2=192.168.0.5\n"
         "vbs_mirror_dup_port=10902\n"
         "vbs_mirror_dup_ip=127.0.0.1\n"
         "az_id=0\n"
         "slow_io_opt_max_que_depth=5\n"
         "\n"
         "[NRV_MID_PLOGCLIENT]\n" +
         (multi ? "client_ctrl_ip=192.168.0.5\n" : "") + "plogclient_mdc_url_2=" + mdc + "\n" +
         "plogclient_url=1:10700,2:10701\n"
         "plog_timeout=30\n"
         "plogclient_ip_2=10.0.1.5\n"
         "\n"
         "[NRV_MID_INTERFACE]\n"
         "libclient_local_ip=10.0.1.5\n"
         "conn_vbs_ip=10.0.1.5\n"
         "\n"
         "[NRV_MID_ISCSI]\n"
         "iscsi_auth=none\n"
         "iscsi_portal_url=1:10.0.1.5:3260\n"
         "\n" +
         kGlobal +
         "\n"
         "[NRV_MID_CLIENT]\n"
         "client_mdc_url_2=" + mdc + "\n" +
         "pg_vbs0=eth0,eth1\n"
         "\n"
         "[NRV_MID_PLOGCLIENT_CLIENT]\n"
         "plog_client_mdc_url_2=" + mdc + "\n";
}

// Every key goes through the move procedure of the ini writer (a root script per write): the four
// files take about half a minute under the sanitizers.
TEST_F(VbsCfgFile, EachVersionWritesItsGoldenFile) {
  // The versions cover both sides of each choice: 0 for the short request, 50 for the old key set
  // reached through the versioned record, 51 and 52 for the wide form without and with the control
  // address keys.
  struct Case {
    uint8_t version;
    std::string golden;
  } cases[] = {{0, kGoldenV0}, {50, kGoldenV50}, {51, GoldenWide(false)}, {52, GoldenWide(true)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    // A VBS file left by the previous version would supply an old port group value, and the new
    // one would become "eth0,eth1.eth0,eth1". Removing dr_driver.cfg makes the later check prove
    // that this version wrote it.
    std::filesystem::remove(File());
    std::filesystem::remove(root_.Path(kDrDriver));
    root_.Write(kClusterInfo, "[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=\n");
    ClearCalls();
    VbsRequest req(c.version);
    // Both records are built for every version over the same buffers, but only the one that fits
    // the version is passed on. The writer receives a void pointer and relies on the version alone
    // to tell the two layouts apart.
    add_vbs_req v0 = req.V0();
    add_vbs_req_v52 v52 = req.V52();
    std::string path = File();
    EXPECT_EQ(0, write_vbs_cfg_file(c.version == 0 ? static_cast<void *>(&v0) : static_cast<void *>(&v52),
                                    path.data(), c.version));
    EXPECT_EQ(c.golden, Text());
    EXPECT_EQ("[GLOBAL]\npg_vbs0=eth0,eth1\n", Text(kDrDriver));
    EXPECT_EQ("[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=10.0.0.9,\n", Text(kClusterInfo));
    // The manager list goes to the backup medium; the VBS file itself does not on an add.
    EXPECT_EQ("norvane_agent_handle.sh [refresh_usb] [" + root_.Path(kClusterInfo) + "]\n" +
                  "norvane_agent_handle.sh [get_vbs_ibv_service_level]\n",
              CallsOf("norvane_agent_handle.sh"));
  }
}

// A cluster file of version 51 as an add left it (the keys an expansion touches), extended by one VBS.
const char *const kBeforeExpansion =
    "[NRV_MID_VBS]\n"
    "vbs_url=1:10200,2:10201\n"
    "block_split_vbs_url=1:10300,2:10301\n"
    "block_split_data_vbs_url=1:10400,2:10401\n"
    "vbs_cache=on\n"
    "pellory_url=1:10600,2:10601\n"
    "[NRV_MID_ISCSI]\n"
    "iscsi_portal_url=1:10.0.1.5:3260\n"
    "iscsi_auth=none\n"
    "[NRV_GLOBAL]\n"
    "g_cluster_name=c1\n"
    "g_vbs_ibv_service_level=5\n"
    "[NRV_MID_PLOGCLIENT]\n"
    "plogclient_url=1:10700,2:10701\n";

// Keys that exist already are changed where they stand, so the order stays that of the file
// before. The instance, split, portal and plog lists grow by the third VBS; vbs_cache, iscsi_auth
// and g_cluster_name take the request's values, and pellory_url takes the request's list. The
// service level becomes 3, the script's answer, although the request sends 5.
const char *const kAfterExpansion =
    "[NRV_MID_VBS]\n"
    "vbs_url=1:10200,2:10201,3:10202\n"
    "block_split_vbs_url=1:10300,2:10301,3:10302\n"
    "block_split_data_vbs_url=1:10400,2:10401,3:10402\n"
    "vbs_cache=off\n"
    "pellory_url=3:10602\n"
    "[NRV_MID_ISCSI]\n"
    "iscsi_portal_url=1:10.0.1.5:3260,3:10.0.1.5:3261\n"
    "iscsi_auth=chap\n"
    "[NRV_GLOBAL]\n"
    "g_cluster_name=c2\n"
    "g_vbs_ibv_service_level=3\n"
    "[NRV_MID_PLOGCLIENT]\n"
    "plogclient_url=1:10700,2:10701,3:10702\n";

// The expansion request: one more VBS with its split ports, portal, backup-service and plog ports.
struct Expansion : VbsRequest {
  // The base constructor fills all lists for version 51, and those that differ are replaced
  // afterwards. Its MDC list, port group and plog item stay in the record, yet none of their keys
  // occurs in the expected text, which shows that an expansion does not write them.
  Expansion() : VbsRequest(51) {
    vbs = Bytes<vbs_id_port_info>({{3, 10202}});
    split = Bytes<block_split_port_info>({{3, 10302, 10402}});
    iscsi = Bytes<vbs_iscsi_url_info_v51>({Iscsi51(3, "10.0.1.5", "3261")});
    pellory = Bytes<vbs_id_port_info>({{3, 10602}});
    ports = Bytes<plogclient_port_info>({{3, 10702}});
    vbs_params = Block({{"vbs_cache", "off"}});
    iscsi_params = Block({{"iscsi_auth", "chap"}});
    globals = Block({{"g_cluster_name", "c2"}, {"g_vbs_ibv_service_level", "5"}});
  }
};

// The registry must hold the two running instances before the call, because vbs_url is rebuilt
// from it and not from the file's old value. The recorded calls fix the order as well: the service
// level is asked first, and the backup copy comes last, when the file is complete.
TEST_F(VbsCfgFile, ExpansionExtendsTheListsAndRollbackHandsTheVbsToTheScript) {
  Register(kMgr, 2);
  ServiceLevel("3");  // a VBS runs already: its service level stays
  root_.Write(kVbsConf, kBeforeExpansion);
  ClearCalls();
  Expansion req;
  add_vbs_req_v52 r = req.V52();
  EXPECT_EQ(0, write_expansion_vbs_cfg_file(&r, File().c_str(), 51));
  EXPECT_EQ(kAfterExpansion, Text());
  EXPECT_EQ("norvane_agent_handle.sh [get_vbs_ibv_service_level]\n"
            "norvane_agent_handle.sh [refresh_usb] [" + File() + "]\n",
            CallsOf("norvane_agent_handle.sh"));

  // The rollback leaves the file to the script and copies it to the backup medium, even when the
  // script fails; the manager address reaches it as one word.
  for (const char *answer : {"result=0;value=;", "result=1;value=;"}) {
    SCOPED_TRACE(answer);
    // The trailing "*" lets the reply match whatever manager address and VBS id follow the
    // command.
    root_.AddReply(std::string("norvane_agent_handle.sh clear_add_vbs_change_conf* ") + answer);
    ClearCalls();
    EXPECT_EQ(0, rolback_expansion_vbs_cfg_file("10.0.0.9 x", 3, File().c_str()));
    // The scripted reply edits nothing, so an unchanged text shows that the rollback function does
    // not write to the file on its own.
    EXPECT_EQ(kAfterExpansion, Text());
    EXPECT_EQ("norvane_agent_handle.sh [clear_add_vbs_change_conf] [10.0.0.9 x] [3]\n"
              "norvane_agent_handle.sh [refresh_usb] [" + File() + "]\n",
              CallsOf("norvane_agent_handle.sh"));
  }
  EXPECT_EQ(DA_ERR_PARA, rolback_expansion_vbs_cfg_file(nullptr, 3, File().c_str()));
}

// The limit counts registered and new instances together: 8 + 2 = 10 is accepted, 8 + 3 = 11 is
// refused with the file untouched. Without a registry record the result is "11:10300" alone,
// although the file listed two instances before.
TEST_F(VbsCfgFile, ExpansionRefusesBeforeWritingWhatCannotFit) {
  struct Case {
    const char *name;
    int registered;
    int added;
    std::string before;
    int want;
    std::string vbs_url;  // after; empty: file unchanged
  } cases[] = {
      {"eight and two make ten", 8, 2, kBeforeExpansion, 0,
       "1:10200,2:10201,3:10202,4:10203,5:10204,6:10205,7:10206,8:10207,11:10300,12:10301"},
      {"eight and three are too many", 8, 3, kBeforeExpansion, DA_ERR_WRITE_NORVANE_FILE, ""},
      {"no registry record: the new ones alone", 0, 1, kBeforeExpansion, 0, "11:10300"},
      {"block-split keys missing", 2, 1, "[NRV_MID_VBS]\nvbs_url=1:10200,2:10201\n", DA_ERR_WRITE_NORVANE_FILE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Records accumulate in the global list, so the previous case's instances must go first. A
    // count of 0 then means no record for the manager at all, not a record with zero instances.
    free_vbs_op_info();
    if (c.registered != 0) Register(kMgr, c.registered);
    root_.Write(kVbsConf, c.before);
    std::vector<vbs_id_port_info> vbs;
    std::vector<block_split_port_info> split;
    for (int i = 0; i < c.added; ++i) {
      vbs.push_back({static_cast<uint32_t>(11 + i), static_cast<uint16_t>(10300 + i)});
      split.push_back({static_cast<uint32_t>(11 + i), 10500, 10600});
    }
    // The split writer runs only after the id writer has succeeded, so ret holds the first
    // failure. In the last case vbs_url is already extended when the split keys turn out to be
    // missing, and that first write stays in the file.
    int ret = write_add_vbs_id_port_cfg_file(kMgr, vbs.data(), static_cast<uint16_t>(vbs.size()), File().c_str());
    if (ret == 0) ret = write_add_vbs_id_block_split_cfg_file(split.data(), static_cast<uint16_t>(split.size()),
                                                              File().c_str());
    EXPECT_EQ(c.want, ret);
    char url[1024] = {0};
    (void)read_profile_string("NRV_MID_VBS", "vbs_url", url, sizeof(url), "", File().c_str());
    if (!c.vbs_url.empty()) {
      EXPECT_EQ(c.vbs_url, url);
    } else if (c.before == kBeforeExpansion) {
      EXPECT_EQ(c.before, Text());
    } else {
      // vbs_url comes first; the split keys are not created from nothing.
      EXPECT_EQ("[NRV_MID_VBS]\nvbs_url=1:10200,2:10201,11:10300\n", Text());
    }
  }
}

TEST_F(VbsCfgFile, SharedPiecesKeepTheirRules) {
  // The manager list: appended after a trailing ",", refused otherwise.
  struct ListCase {
    const char *before;
    int want;
    const char *after;
  } lists[] = {{"", 0, "10.0.0.9,"}, {"10.0.0.1,", 0, "10.0.0.1,10.0.0.9,"}, {"10.0.0.1", 501009, "10.0.0.1"}};
  for (const ListCase &c : lists) {
    SCOPED_TRACE(c.before);
    root_.Write(kClusterInfo, std::string("[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=") + c.before + "\n");
    EXPECT_EQ(c.want, write_vbs_cluster_info(kMgr));
    EXPECT_EQ(std::string("[DA_MID_VBS_MANAGER_IPS]\nvbs_manager_ips=") + c.after + "\n", Text(kClusterInfo));
  }

  // The service level of a VBS already on the node replaces the manager's.
  struct LevelCase {
    // The answer -1 keeps the manager's 5 and the answer 3 replaces it. A failed script and an
    // empty value both count as no answer and return 1 before anything is written. In the row
    // whose parameters lack the level key there is nothing to replace, and just the return code is
    // compared.
    const char *answer;
    std::vector<char> globals;
    int want;
    const char *level;  // in the file after; null: no global section
  } levels[] = {
      {"result=0;value=-1;", Block({{"g_vbs_ibv_service_level", "5"}}), 0, "5"},
      {"result=0;value=3;", Block({{"g_vbs_ibv_service_level", "5"}}), 0, "3"},
      {"result=0;value=3;", Block({{"g_other", "1"}}), DA_ERR_WRITE_NORVANE_FILE, nullptr},
      {"result=1;value=;", Block({{"g_vbs_ibv_service_level", "5"}}), 1, nullptr},
      {"result=0;value=;", Block({{"g_vbs_ibv_service_level", "5"}}), 1, nullptr},
  };
  // The case is not const because the writer takes its parameter list through a mutable pointer.
  for (LevelCase &c : levels) {
    SCOPED_TRACE(c.answer);
    // The file starts each round without a global section, so a level read back can only come from
    // this call.
    root_.Write(kVbsConf, "[NRV_MID_VBS]\nvbs_url=1:10200\n");
    root_.AddReply(std::string("norvane_agent_handle.sh get_vbs_ibv_service_level ") + c.answer);
    EXPECT_EQ(c.want, write_global_conf_to_vbs_cfg_file(reinterpret_cast<parameter *>(c.globals.data()),
                                                        static_cast<uint16_t>(c.globals.size()), File().c_str()));
    char level[64] = {0};
    int found = read_profile_string("NRV_GLOBAL", "g_vbs_ibv_service_level", level, sizeof(level), "", File().c_str());
    if (c.level != nullptr) {
      EXPECT_EQ(0, found);
      EXPECT_STREQ(c.level, level);
    } else if (c.want == 1) {
      EXPECT_EQ("[NRV_MID_VBS]\nvbs_url=1:10200\n", Text());  // nothing written without the level
    }
  }

  // A port group already in the file keeps its old value after the new one, in all four places.
  root_.Write(kVbsConf, "[NRV_MID_VBS]\npg_a=old\n");
  // The old value stands only in NRV_MID_VBS, yet all four places are expected to hold "new.old".
  // The writer therefore joins the values once, in the request's own record, and writes that text
  // everywhere. With dr_driver.cfg removed, its value cannot be a remainder.
  std::filesystem::remove(root_.Path(kDrDriver));
  port_group_info g = Group("pg_a", "new");
  instance_portgroup_info inst{1, &g};
  portgroup_info pg{1, &inst};
  EXPECT_EQ(0, write_port_group_info_vbs_file(&pg, File().c_str()));
  EXPECT_EQ("[NRV_MID_VBS]\npg_a=new.old\n\n[NRV_GLOBAL]\npg_a=new.old\n\n[NRV_MID_CLIENT]\npg_a=new.old\n", Text());
  EXPECT_EQ("[GLOBAL]\npg_a=new.old\n", Text(kDrDriver));
  EXPECT_STREQ("new.old", g.port_info_value);

  // The backup-service list must hold an entry.
  VbsRequest req(51);
  add_vbs_req_v52 r = req.V52();
  // Only the count becomes 0; the pointer still leads to two entries, so the refusal depends on
  // the count.
  r.pellory_parameter_len = 0;
  EXPECT_EQ(DA_ERR_WRITE_VBS_CFG_FILE, write_cloudbackup_info_vbs_file(&r, File().c_str()));
}

TEST_F(VbsCfgFile, PlogClientListsAreBoundedByTheirLengths) {
  std::vector<uint8_t> ports = Bytes<plogclient_port_info>({{1, 10700}, {2, 10701}, {3, 10702}});
  const auto *p = reinterpret_cast<const plogclient_port_info *>(ports.data());
  struct FormatCase {
    // An entry takes 6 bytes, so 12 and 18 stand for two and three entries, and 13 is refused as
    // no whole number of them. The space check works with 48 bytes per entry, not with the text's
    // real length: two entries ask for 96, so 50 is too short although "1:10700,2:10701" has 15
    // characters.
    int len;
    size_t buf;
    int want;
    const char *text;
  } formats[] = {
      {12, 1024, 0, "1:10700,2:10701"}, {18, 1024, 0, "1:10700,2:10701,3:10702"}, {13, 1024, DA_ERR_PARA, ""},
      {12, 0, DA_ERR_PARA, ""},         {12, 50, 1, nullptr},  // 48 bytes are asked for every entry
  };
  for (const FormatCase &c : formats) {
    SCOPED_TRACE(c.len);
    char buf[1024] = {0};
    EXPECT_EQ(c.want, format_plogclient_port_info_to_buf(p, c.len, buf, c.buf));
    if (c.want == 0) {
      EXPECT_STREQ(c.text, buf);
    }
  }

  // Items: each within the list, its texts ending inside their fields; items before a fault stay.
  std::vector<uint8_t> good = XmlItems({{"NRV_MID_PLOGCLIENT", "a", "1"}, {"NRV_MID_PLOGCLIENT", "b", "2"}});
  std::vector<uint8_t> long_value = good;
  uint16_t too_long = 200;
  // The first item takes its head plus 2 value bytes, "1" and the terminator, and value_len lies
  // 96 bytes into the second head. The length 200 reaches far beyond the 2 bytes left, so the item
  // must be refused before its value is read.
  memcpy(long_value.data() + sizeof(xml_item) + 2 + 96, &too_long, 2);  // second item's value_len
  std::vector<uint8_t> no_terminator = good;
  memset(no_terminator.data() + sizeof(xml_item) + 2, 'x', 48);  // second item's section fills its field
  std::vector<uint8_t> value_unterminated = XmlItems({{"NRV_MID_PLOGCLIENT", "a", "1"}});
  // Overwrites the terminator at the very end: value_len still says 2, but both bytes are now "1",
  // and a plain string read would run past the list.
  value_unterminated.back() = '1';
  struct ItemCase {
    const char *name;
    std::vector<uint8_t> list;
    size_t len;
    int want;
    // A fault in the second item leaves "a=1" behind, whereas one in the first item, or an empty
    // list, leaves no file. In the good case b stands above a because the later key is put in
    // front.
    const char *after;
  } items[] = {
      {"two items", good, good.size(), 0, "[NRV_MID_PLOGCLIENT]\nb=2\na=1\n"},
      {"value past the list", long_value, long_value.size(), DA_ERR_PARA, "[NRV_MID_PLOGCLIENT]\na=1\n"},
      {"section without terminator", no_terminator, no_terminator.size(), DA_ERR_PARA, "[NRV_MID_PLOGCLIENT]\na=1\n"},
      {"value without terminator", value_unterminated, value_unterminated.size(), DA_ERR_PARA, ""},
      {"head cut by the length", good, sizeof(xml_item) - 1, DA_ERR_PARA, ""},
      {"empty list", good, 0, DA_ERR_PARA, ""},
  };
  for (const ItemCase &c : items) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    // An exact heap copy, so that a read past the length stops the sanitizer.
    std::vector<uint8_t> exact(c.list.begin(), c.list.begin() + static_cast<long>(c.len));
    // malloc(0) may return null, so an empty list gets one byte. The call is then refused for its
    // length and not for a null pointer.
    uint8_t *heap = static_cast<uint8_t *>(malloc(c.len == 0 ? 1 : c.len));
    // An empty vector's data() may be null, which memcpy does not allow even for a length of 0.
    if (c.len != 0) memcpy(heap, exact.data(), c.len);
    EXPECT_EQ(c.want, write_conjoined_xml_list_to_profile(reinterpret_cast<const xml_item *>(heap), c.len,
                                                          File().c_str()));
    free(heap);
    EXPECT_EQ(c.after, std::filesystem::exists(File()) ? Text() : std::string());
  }

  // Appending: after the value already there, or alone.
  root_.Write(kVbsConf, "[NRV_MID_PLOGCLIENT]\nplogclient_url=1:10700\n");
  // Starts at the second entry with 12 bytes, so entries 2 and 3 are joined to the value already
  // present. The last call checks that a length of 0 is an error and not an empty append.
  EXPECT_EQ(0, append_plogclient_port_info_to_profile(p + 1, 12, File().c_str()));
  EXPECT_EQ("[NRV_MID_PLOGCLIENT]\nplogclient_url=1:10700,2:10701,3:10702\n", Text());
  EXPECT_EQ(DA_ERR_PARA, append_plogclient_port_info_to_profile(p, 0, File().c_str()));
}

}  // namespace
