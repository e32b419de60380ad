#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "component_monitor/component_test_support.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "utility/norvane_agent_err.h"

namespace {

using comp_test::Logo;

class MonCfg : public comp_test::Fixture {
 protected:
  void SetUp() override {
    comp_test::Fixture::SetUp();
    component_register_rep_calls({comp_test::DrInstallPath, nullptr, nullptr, nullptr, nullptr});
  }
  void TearDown() override {
    component_register_rep_calls({});
    comp_test::Fixture::TearDown();
  }
};

TEST_F(MonCfg, EntrySequence) {
  process_logo cm1 = Logo("cm", "1");
  ASSERT_EQ(write_one_proc_mon_cfg(&cm1), 0);
  std::string first = conf_test::ReadFile(MonFile());
  for (const char *line : {"[cm_PROCESS]", "process_name=cm", "cm_mon_type=0", "cm_alarm_status=True", "cm_num=1",
                           "cm_1_para=1", "cm_1_is_monitor=True"}) {
    EXPECT_NE(first.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  // Re-adding a listed process only marks it watched again.
  ASSERT_EQ(write_profile_string("cm_PROCESS", "cm_1_is_monitor", "False", MonFile().c_str()), 0);
  ASSERT_EQ(write_one_proc_mon_cfg(&cm1), 0);
  EXPECT_EQ(conf_test::ReadFile(MonFile()), first);
  process_logo cm2 = Logo("cm", "2", 1, shell_type);
  ASSERT_EQ(write_one_proc_mon_cfg(&cm2), 0);
  std::string second = conf_test::ReadFile(MonFile());
  EXPECT_NE(second.find("cm_num=2\n"), std::string::npos);
  EXPECT_NE(second.find("cm_2_para=2\n"), std::string::npos);
  EXPECT_NE(second.find("cm_mon_type=1\n"), std::string::npos) << "the last writer decides the type";
  int flag = -1;
  EXPECT_EQ(get_process_mem_monitor_status(&cm2, &flag), 0);
  EXPECT_EQ(flag, 0);
  process_logo cm3 = Logo("cm", "3");
  EXPECT_EQ(get_process_mem_monitor_status(&cm3, &flag), 1);
}

TEST_F(MonCfg, ParaListedTwice) {
  root_.Write("/opt/kelvane/agent/conf/componentConfig/agentMonitor_dr_1",
              "[cm_PROCESS]\ncm_mon_type=0\ncm_num=2\ncm_1_para=7\ncm_1_is_monitor=False\ncm_2_para=7\n"
              "cm_2_is_monitor=False\n");
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info",
              "[DEFAULT]\ncomponent_list=dr\ndr_id_list=1\ndr_1_process_type=cm\n");
  process_logo cm7 = Logo("cm", "7");
  int flag = -1;
  EXPECT_EQ(get_process_mem_monitor_status(&cm7, &flag), 1) << "no flag: the add monitors it";
  EXPECT_EQ(write_one_proc_mon_cfg(&cm7), DA_ERR_PROCESS_MONITOR);
  process_logo out[4];
  int count = 0;
  ASSERT_EQ(read_process_mon_cfg("dr", out, 4, &count), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(MonCfg, ConcurrentAddsAllLand) {
  std::vector<std::thread> threads;
  for (int i = 1; i <= 8; ++i) {
    threads.emplace_back([i] {
      process_logo l = Logo("zk", std::to_string(i).c_str());
      EXPECT_EQ(write_one_proc_mon_cfg(&l), 0);
    });
  }
  for (auto &t : threads) t.join();
  std::string text = conf_test::ReadFile(MonFile());
  EXPECT_NE(text.find("zk_num=8\n"), std::string::npos) << text;
  for (int i = 1; i <= 8; ++i) {
    process_logo l = Logo("zk", std::to_string(i).c_str());
    EXPECT_GT(get_feature_process_num(l.para, "zk", "zk_PROCESS", MonFile().c_str()), 0) << i;
  }
}

TEST_F(MonCfg, ListAppend) {
  std::string f = CompConf("lists");
  struct Case {
    const char *name;
    const char *before;  // null: key absent
    const char *word;
    int want;
    const char *after;
  } cases[] = {
      {"absent key", nullptr, "dr", 0, "dr"},
      {"whole item present", "dr@daz", "dr", 0, "dr@daz"},
      {"last item present", "dr@daz", "daz", 0, "dr@daz"},
      {"prefix of an item is new", "dr@daz", "d", 0, "dr@daz@d"},
      {"suffix of an item is new", "xdr", "dr", 0, "xdr@dr"},
      {"empty value", "", "dr", 0, "dr"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("/opt/kelvane/agent/conf/componentConfig/lists",
                c.before ? "[DEFAULT]\nk=" + std::string(c.before) + "\n" : "[DEFAULT]\n");
    EXPECT_EQ(write_component_info_additional("DEFAULT", "k", c.word, f.c_str()), c.want);
    char v[1024] = {0};
    (void)read_profile_string("DEFAULT", "k", v, sizeof(v), "", f.c_str());  // missing: the default ""
    EXPECT_STREQ(v, c.after);
  }
  // A list that would pass 1,023 characters is refused whole, never cut.
  std::string full(1020, 'a');
  root_.Write("/opt/kelvane/agent/conf/componentConfig/lists", "[DEFAULT]\nk=" + full + "\n");
  EXPECT_EQ(write_cfg_additional("DEFAULT", "k", "bbb", f.c_str()), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(write_cfg_additional("DEFAULT", "k", "bb", f.c_str()), 0);
  char v[1024] = {0};
  (void)read_profile_string("DEFAULT", "k", v, sizeof(v), "", f.c_str());  // missing: the default ""
  EXPECT_EQ(std::string(v), full + "@bb");
}

TEST_F(MonCfg, ClusterInfoAndReader) {
  ASSERT_EQ(write_component_cluster_info("dr", 1, "cm"), 0);
  ASSERT_EQ(write_component_cluster_info("dr", 1, "zk"), 0);
  ASSERT_EQ(write_component_cluster_info("dr", 2, "cm"), 0);
  EXPECT_EQ(conf_test::ReadFile(CompConf("component_cluster_info")),
            "[DEFAULT]\ndr_2_process_type=cm\ndr_1_process_type=cm@zk\ndr_id_list=1@2\ncomponent_list=dr\n");
  for (const process_logo &l : {Logo("cm", "1"), Logo("cm", "2"), Logo("zk", "5", 1, shell_type), Logo("cm", "9", 2)}) {
    ASSERT_EQ(write_one_proc_mon_cfg(&l), 0);
  }
  process_logo out[8];
  int count = 0;
  ASSERT_EQ(read_process_mon_cfg("dr", out, 8, &count), 0);
  ASSERT_EQ(count, 4);
  const char *want[][3] = {{"cm", "1", "1"}, {"cm", "2", "1"}, {"zk", "5", "1"}, {"cm", "9", "2"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(out[i].process_type, want[i][0]);
    EXPECT_STREQ(out[i].para, want[i][1]);
    EXPECT_EQ(std::to_string(out[i].clusterId), want[i][2]);
    EXPECT_STREQ(out[i].install_path, comp_test::kDrInstall);
  }
  EXPECT_EQ(out[2].mon_type, shell_type);
  // Capacity reached inside a section: exactly that many.
  ASSERT_EQ(read_process_mon_cfg("dr", out, 1, &count), 0);
  EXPECT_EQ(count, 1);
  // A type without id list fails whole; one not installed has no path.
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info", "[DEFAULT]\ncomponent_list=dr\n");
  EXPECT_EQ(read_process_mon_cfg("dr", out, 8, &count), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(read_process_mon_cfg("daz", out, 8, &count), DA_ERR_READ_NORVANE_FILE);
  // A cluster without process types contributes nothing.
  root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info",
              "[DEFAULT]\ndr_id_list=1@3\ndr_1_process_type=zk\n");
  ASSERT_EQ(read_process_mon_cfg("dr", out, 8, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST(WholeWord, Table) {
  struct Case {
    const char *list;
    const char *word;
    int want;
  } cases[] = {{"dr@daz", "dr", 0}, {"dr@daz", "daz", 0}, {"dr@daz", "d", 1}, {"xdr@y", "dr", 1},
               {"a@dr", "dr", 0},   {"dra@dr", "dr", 0},  {"", "dr", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.word);
    EXPECT_EQ(check_whole_word_matching(c.list, static_cast<int>(strlen(c.list)), c.word, '@'), c.want);
  }
}

}  // namespace
