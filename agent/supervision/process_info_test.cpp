// Copies of the supervised processes for the queries, and the dump text.
#include "process_info.h"

#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/oru_sys_val.h"
#include "client_tables_test_support.h"
#include "supervision_test_support.h"
#include "utility/norvane_agent_err.h"
#include "vbs_status.h"

namespace supervision_test {
namespace {

class ProcessInfoTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    g_agent_sys_val.manager_ip_family = 0;
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "198.51.100.1");
    TEST_set_vbs_retry_pause_ms(0);
    // VFS 21 and VBS 41, 42 of the manager 192.0.2.9.
    AddVfsManager("192.0.2.9", {21});
    AddVbsManager("192.0.2.9", {{41, 0}, {42, 0}});

    Link("ZK", "Z1");
    Link("MDC", "");
    Link("OSD", "A1", 3);
    Link("OSD", "B2", 3)->process.is_monitor = 1;
    Link("VFS", "21")->process.is_monitor = 1;
    Link("VFS", "22");
    Link("OPENSM", "ib0");
  }
  void TearDown() override {
    clear_vfs_info("192.0.2.9");
    clear_vbs_info("192.0.2.9");
    SupervisionTest::TearDown();
  }
  static std::vector<std::string> Keys(const std::vector<process_s> &v) {
    std::vector<std::string> out;
    for (const process_s &p : v) out.push_back(std::string(p.name) + ":" + p.para + ":" + std::to_string(p.status));
    return out;
  }
};

TEST_F(ProcessInfoTest, QueryFilters) {
  struct Case {
    const char *type;
    const char *manager;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"MDC", "198.51.100.1", {"MDC::0"}},
      {"MDC", "127.0.0.1", {"MDC::0"}},
      {"MDC", "203.0.113.5", {}},                      // another manager's query gets nothing
      {"OSD", "198.51.100.1", {"OSD:A1:0"}},           // only the watched ones
      {"VFS", "192.0.2.9", {"VFS:21:0"}},              // by the manager's table, watched or not
      {"VFS", "203.0.113.5", {}},
      {"VBS", "192.0.2.9", {"VBS:41:1", "VBS:42:1"}},  // neither answers here
      {"VBS", "203.0.113.5", {}},
      {"OPENSM", "198.51.100.1", {"OPENSM:ib0:0"}},
      {"JBODMNG", "198.51.100.1", {}},
      {"ALL", "198.51.100.1", {"ZK:Z1:0", "MDC::0", "OSD:A1:0", "OPENSM:ib0:0"}},
      {"ALL", "192.0.2.9", {"VBS:41:1", "VBS:42:1", "VFS:21:0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.manager);
    std::vector<process_s> out(3);  // whatever the caller had is replaced
    EXPECT_EQ(get_process_info_by_manager_ip(&out, c.manager, c.type), 0);
    EXPECT_EQ(Keys(out), c.want);
  }
  EXPECT_EQ(get_process_info_by_manager_ip(nullptr, "192.0.2.9", "ALL"), DA_ERR_PARA);
}

TEST_F(ProcessInfoTest, AllRecordsWhateverTheirState) {
  std::vector<process_s> out;
  EXPECT_EQ(get_all_process_info(&out), 0);
  EXPECT_EQ(Keys(out), (std::vector<std::string>{"ZK:Z1:0", "OSD:A1:0", "OSD:B2:0", "VFS:21:0", "VFS:22:0",
                                                 "MDC::0", "OPENSM:ib0:0"}));
  process_monitor_lists_reset();
  EXPECT_EQ(get_all_process_info(&out), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(ProcessInfoTest, DumpText) {
  process_monitor_lists_reset();
  Link("MDC", "")->process.pid = 7;
  Link("OSD", "A1", 3)->process.slot = 4;
  Link("OSD", "B2", 3);
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dump_monitor_info_to_file(f), 0);
  fclose(f);
  std::string text(buf, len);
  free(buf);
  const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\])";
  const std::string line = "\t monitor process info:name=";
  std::regex want(stamp + "Dump g_process_monitor_lists start. \n" +              //
                  line + "OSD,pid=0,status=0,is_monitor=0,para=A1,path=,slot=4,alarm_threshold=0,is_alarm=0,"
                         "send_alarm_status=0. \n" +
                  line + "OSD,pid=0,status=0,is_monitor=0,para=B2,path=,slot=0,alarm_threshold=0,is_alarm=0,"
                         "send_alarm_status=0. \n" +
                  line + "MDC,pid=7,status=0,is_monitor=0,para=,path=,slot=0,alarm_threshold=0,is_alarm=0,"
                         "send_alarm_status=0. \n" +
                  stamp + "Dump g_process_monitor_lists end. \n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;

  FILE *ro = fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(dump_monitor_info_to_file(ro), DA_ERR_WRITE_NORVANE_FILE);
  fclose(ro);
}

}  // namespace
}  // namespace supervision_test
