#include "zoo_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/oru_ini.h"
#include "deploy/deploy_test_support.h"
#include "deploy/zoo_cfg.h"
#include "utility/norvane_agent_err.h"
#include "zk_test_support.h"

namespace {

using namespace zk_test;
using node_deploy_test::DeployTest;

// Blocks of the fixture requests.
const Params kZooZk = {{"zk_tickTime", "2000"}, {"zk_client_port", "2181"}, {"zk_start_port", "2100"}};
const Params kZooGlobal = {{"g_cluster_sn", "CL01"}, {"g_other", "x1"}};
const Params kZooMedia = {{"media_k", "m1"}};
const std::vector<Server> kWithObserver = {{1, "10.0.0.1"}, {2, "10.0.0.2"}, {3, "10.0.0.3", 2181, 2888, 3888, "observer"}};

class ZooFile : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    for (const std::string &f : {zk_zoo_cfg_path(), zk_zoo_single_cfg_path()}) unlink(f.c_str());
  }
  static std::string P() { return root_->Path("/opt/kelvane/persistence_layer"); }
  static std::string Read(const std::string &path) { return oru_test::ReadFile(path); }
  static std::string Mdc(const char *section, const char *key) {
    char value[1024] = {0};
    if (read_profile_string(section, key, value, sizeof(value), "", zk_mdc_cfg_path().c_str()) != 0) return "<absent>";
    return value;
  }
  // The lines every versioned file has after its head rows and role, for the fixture blocks.
  static std::string Tail(bool media) {
    std::string t = "tickTime=2000\nclientPort=2181\nzk_start_port=2100\nbackupDir=" + P() +
                    "/agent/zk/data/backup\ng_cluster_sn=CL01\n";
    if (media) t += "media_k=m1\n";
    return t;
  }
};

// Readers of the whole fixture bodies, kept alive with the request.
struct AddReq {
  explicit AddReq(const Head &h, const std::vector<Server> &servers = kWithObserver)
      : req(Body(h, servers, kZooZk, kZooGlobal, true, &kZooMedia)) {
    ok = parse_add_zk_info_param(&req.req, &head, &list, blocks) == 0;
  }
  Req req;
  add_zk_req_v51 *head = nullptr;
  zk_infomation_v51 *list = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  bool ok = false;
};

TEST_F(ZooFile, AddWritesBothGoldenFiles) {
  AddReq a(Head{});
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(generate_zk_cfg_file(a.head, a.list, a.blocks), 0);
  const std::string head = "clientPortAddress=10.0.0.2\nsecureClientPortAddress=192.168.0.2\nsecureClientPort=2281\ndataDir=" +
                           P() + "/agent/zk/data/\n";
  EXPECT_EQ(Read(zk_zoo_cfg_path()), head +
                                         "server.1=10.0.0.1:2888:3888\n"
                                         "server.2=10.0.0.2:2888:3888\n"
                                         "server.3=10.0.0.3:2888:3888:observer\n" +
                                         Tail(true));
  EXPECT_EQ(Read(zk_zoo_single_cfg_path()), head + "server.2=10.0.0.2:2888:3888\n" + Tail(true));
}

TEST_F(ZooFile, RestoreWideAndNarrow) {
  Head h;
  h.role = "observer";
  Req wide(Body(h, kThree, kZooZk, kZooGlobal, true));
  restore_zk_req_v51 *h51 = nullptr;
  zk_infomation_v51 *l51 = nullptr;
  comm_parameter *b51[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_restore_zk_info_param(&wide.req, &h51, &l51, b51), 0);
  ASSERT_EQ(generate_restore_zk_cfg_file(h51, l51, b51), 0);
  const std::string head = "clientPortAddress=10.0.0.2\nsecureClientPortAddress=192.168.0.2\nsecureClientPort=2281\ndataDir=" +
                           P() + "/agent/zk/data/\npeerType=observer\n";
  EXPECT_EQ(Read(zk_zoo_single_cfg_path()), head + "server.2=10.0.0.2:2888:3888\n" + Tail(false));

  unlink(zk_zoo_single_cfg_path().c_str());
  Head n;
  n.ip = "10.0.0.9";
  n.manage_ip = "192.168.0.9";
  Req narrow(Body(n, kThree, kZooZk, kZooGlobal, false));
  restore_zk_req_v1 *h1 = nullptr;
  zk_infomation_v1 *l1 = nullptr;
  comm_parameter *b1[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_restore_zk_v1_info_param(&narrow.req, &h1, &l1, b1), 0);
  ASSERT_EQ(write_restore_zk_v1_info_to_file(h1, l1, b1, zk_zoo_cfg_path().c_str()), 0);
  EXPECT_EQ(Read(zk_zoo_cfg_path()), "clientPortAddress=10.0.0.9\nsecureClientPortAddress=192.168.0.9\nsecureClientPort=2281\n"
                                     "dataDir=" + P() + "/agent/zk/data/\n"
                                     "server.1=10.0.0.1:2888:3888\nserver.2=10.0.0.2:2888:3888\nserver.3=10.0.0.3:2888:3888\n" +
                                         Tail(false));
  EXPECT_NE(access(zk_zoo_single_cfg_path().c_str(), F_OK), 0) << "the narrow form writes zoo.cfg only";
}

// The observer form of the role, the key mapping and the in-place replacement of a written key.
TEST_F(ZooFile, RoleAndKeyTable) {
  struct Case {
    std::string head_role, entry_role;
    Params zk;
    std::vector<std::string> want, absent;
  };
  const Case cases[] = {
      {"observer", "observer", {{"zk_tickTime", "2000"}}, {"peerType=observer\n", "server.2=10.0.0.2:2888:3888:observer\n", "tickTime=2000\n"}, {}},
      {"Observer", "Observer", {{"zk_initLimit", "10"}}, {"server.2=10.0.0.2:2888:3888\n", "initLimit=10\n"}, {"peerType"}},
      {"observer ", "observer ", {{"zk_syncLimit", "5"}, {"zk_connLimit", "60"}, {"zk_snapCount", "9"}},
       {"server.2=10.0.0.2:2888:3888\n", "syncLimit=5\nconnLimit=60\nsnapCount=9\n"}, {"peerType"}},
      {"x", "x", {{"dataDir", "/elsewhere"}, {"ZK_TICKTIME", "1"}}, {"dataDir=/elsewhere\nserver.2", "ZK_TICKTIME=1\n"}, {"tickTime"}},
  };
  for (const Case &c : cases) {
    Head h;
    h.role = c.head_role;
    Req r(Body(h, {{2, "10.0.0.2", 2181, 2888, 3888, c.entry_role}}, c.zk, kZooGlobal, true, &kZooMedia));
    add_zk_req_v51 *head = nullptr;
    zk_infomation_v51 *list = nullptr;
    comm_parameter *blocks[ZK_BLOCK_NUM] = {};
    ASSERT_EQ(parse_add_zk_info_param(&r.req, &head, &list, blocks), 0);
    ASSERT_EQ(generate_zk_cfg_file(head, list, blocks), 0);
    const std::string text = Read(zk_zoo_cfg_path());
    for (const std::string &w : c.want) EXPECT_NE(text.find(w), std::string::npos) << c.head_role << ": " << w << "\n" << text;
    for (const std::string &a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.head_role << ": " << a;
  }
}

// A head row the add cannot write is left out; restore and modify fail on it.
TEST_F(ZooFile, EmptyManageAddress) {
  Head h;
  h.manage_ip = "";
  AddReq a(h);
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(generate_zk_cfg_file(a.head, a.list, a.blocks), 0);
  EXPECT_EQ(Read(zk_zoo_cfg_path()).find("secureClientPortAddress"), std::string::npos);

  const std::string before = Read(zk_zoo_cfg_path());
  Req wide(Body(h, kThree, kZooZk, kZooGlobal, true));
  restore_zk_req_v51 *h51 = nullptr;
  zk_infomation_v51 *l51 = nullptr;
  comm_parameter *b51[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_restore_zk_info_param(&wide.req, &h51, &l51, b51), 0);
  EXPECT_EQ(generate_restore_zk_cfg_file(h51, l51, b51), DA_ERR_WRITE_ZK_FILE);
  EXPECT_EQ(Read(zk_zoo_cfg_path()), before);
}

// A value carrying a line break never adds a line: the build fails and the file stays as it was.
TEST_F(ZooFile, LineBreakInValueFailsTheBuild) {
  AddReq good(Head{});
  ASSERT_TRUE(good.ok);
  ASSERT_EQ(generate_zk_cfg_file(good.head, good.list, good.blocks), 0);
  const std::string before = Read(zk_zoo_cfg_path());
  for (const char *bad : {"2000\nserver.9=6.6.6.6:1:2", "2000\rx"}) {
    Req r(Body(Head{}, kThree, {{"zk_tickTime", bad}}, kZooGlobal, true, &kZooMedia));
    add_zk_req_v51 *head = nullptr;
    zk_infomation_v51 *list = nullptr;
    comm_parameter *blocks[ZK_BLOCK_NUM] = {};
    ASSERT_EQ(parse_add_zk_info_param(&r.req, &head, &list, blocks), 0);
    EXPECT_EQ(generate_zk_cfg_file(head, list, blocks), DA_ERR_WRITE_ZK_FILE);
    EXPECT_EQ(Read(zk_zoo_cfg_path()), before);
  }
  // A server address with shell text is refused before anything is written.
  AddReq shell(Head{}, {{1, "10.0.0.1;reboot"}});
  ASSERT_TRUE(shell.ok);
  EXPECT_EQ(generate_zk_cfg_file(shell.head, shell.list, shell.blocks), DA_ERR_PARA);
  EXPECT_EQ(Read(zk_zoo_cfg_path()), before);
}

TEST_F(ZooFile, SecureKeyUpdate) {
  const std::string path = zk_zoo_cfg_path();
  oru_test::WriteFile(path, "clientPortAddress=10.0.0.2\nsecureClientPortAddress=1.1.1.1\nsecureClientPort=1\nserver.1=a:1:2\n");
  ASSERT_EQ(write_zk_info_to_file("ignored", "192.168.0.7", 2299, path.c_str()), 0);
  EXPECT_EQ(Read(path), "clientPortAddress=10.0.0.2\nsecureClientPortAddress=192.168.0.7\nsecureClientPort=2299\nserver.1=a:1:2\n");

  const std::string single = zk_zoo_single_cfg_path();
  ASSERT_EQ(write_zk_info_to_file("ignored", "192.168.0.7", 2299, single.c_str()), 0);
  EXPECT_EQ(Read(single), "secureClientPortAddress=192.168.0.7\nsecureClientPort=2299\n");

  // A file that exists but cannot be loaded whole (over the buffer) is left untouched.
  const std::string big = std::string(MAX_FILE_SIZE, 'a');
  oru_test::WriteFile(path, big);
  EXPECT_EQ(write_zk_info_to_file("ignored", "192.168.0.7", 2299, path.c_str()), DA_ERR_WRITE_ZK_FILE);
  EXPECT_EQ(Read(path).size(), big.size());
}

TEST_F(ZooFile, MdcEntries) {
  struct Case {
    Params zk;
    int want;
    std::string start, end;
  };
  const Case cases[] = {
      {{{"zk_start_port", "2100"}, {"zk_end_port", "2200"}, {"zk_tickTime", "2000"}}, 0, "2100", "2200"},
      {{{"zk_start_port", ""}}, DA_ERR_WRITE_NORVANE_FILE, "", ""},
  };
  for (const Case &c : cases) {
    Req r(Body(Head{}, kThree, c.zk, kZooGlobal, true));
    restore_zk_req_v51 *h = nullptr;
    zk_infomation_v51 *l = nullptr;
    comm_parameter *b[ZK_BLOCK_NUM] = {};
    ASSERT_EQ(parse_restore_zk_info_param(&r.req, &h, &l, b), 0);
    ASSERT_EQ(write_zk_paramter_to_mdc_cfg(b[ZK_PARAM_BLOCK], b[ZK_GLOBAL_BLOCK]), c.want);
    if (c.want != 0) continue;
    EXPECT_EQ(Mdc("NRV_MID_ZK", "zk_start_port"), c.start);
    EXPECT_EQ(Mdc("NRV_MID_ZK", "zk_end_port"), c.end);
    EXPECT_EQ(Mdc("NRV_MID_ZK", "zk_tickTime"), "<absent>");
    EXPECT_EQ(Mdc("NRV_GLOBAL", "g_cluster_sn"), "CL01");
    EXPECT_EQ(Mdc("NRV_GLOBAL", "g_other"), "x1");
  }
  Req wide(ListBytes({{1, "a", 11}, {2, "b", 12}, {3, "c", 13}}, true));
  Req narrow(ListBytes({{1, "a", 11}}, false));
  uint32_t len = 0;
  zk_infomation_v51 *l51 = nullptr;
  ASSERT_EQ(parse_zk_info(&wide.req, &len, &l51), 0);
  EXPECT_EQ(build_mdc_zk_address(l51), "a:11,b:12,c:13");
  len = 0;
  zk_infomation_v1 *l1 = nullptr;
  ASSERT_EQ(parse_zk_info_v1(&narrow.req, &len, &l1), 0);
  EXPECT_EQ(build_mdc_zk_address(l1), "a:11");
  ASSERT_EQ(write_mdc_zk_address("a:11,b:12,c:13"), 0);
  EXPECT_EQ(Mdc("NRV_MID_MDC", "mdc_zk_address"), "a:11,b:12,c:13");
  EXPECT_EQ(write_mdc_zk_address(""), DA_ERR_WRITE_NORVANE_FILE);
}

TEST_F(ZooFile, UsbCopiesInOrder) {
  ASSERT_EQ(refresh_zk_file_to_usb(), 0);
  std::vector<std::string> usb;
  for (const std::string &l : CallLines()) {
    if (l.find("refresh_usb") != std::string::npos) usb.push_back(l);
  }
  ASSERT_EQ(usb.size(), 2u);
  EXPECT_NE(usb[0].find("zoo.cfg]"), std::string::npos);
  EXPECT_NE(usb[1].find("zoo.single.cfg]"), std::string::npos);
}

TEST(ZooCfgText, SecretValuesMasked) {
  EXPECT_EQ(zk_cfg_masked_text("a=1\nssl.keyStore.password=abc\nb=2"), "a=1\nssl.keyStore.password=*****\nb=2\n");
}

// Two requests build zoo.cfg over and over while a reader reads it: every read is one of the two builds.
// Each write runs the stand-in move script: a few seconds, longer on a loaded machine.
TEST_F(ZooFile, ConcurrentBuildsAreWhole) {
  Head ha, hb;
  hb.ip = "10.0.0.22";
  hb.trelm_port = 2999;
  AddReq a(ha), b(hb);
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(generate_zk_cfg_file(a.head, a.list, a.blocks), 0);
  const std::string text_a = Read(zk_zoo_cfg_path());
  ASSERT_EQ(generate_zk_cfg_file(b.head, b.list, b.blocks), 0);
  const std::string text_b = Read(zk_zoo_cfg_path());
  ASSERT_NE(text_a, text_b);
  std::atomic<int> writers{2};
  std::atomic<int> failures{0};
  auto write = [&](AddReq *r) {
    for (int i = 0; i < 4; ++i) {
      if (generate_zk_cfg_file(r->head, r->list, r->blocks) != 0) ++failures;
    }
    --writers;
  };
  std::thread ta(write, &a), tb(write, &b);
  int reads = 0;
  while (writers.load() > 0 || reads == 0) {
    const std::string now = Read(zk_zoo_cfg_path());
    ASSERT_TRUE(now == text_a || now == text_b) << now;
    ++reads;
  }
  ta.join();
  tb.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
