#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

#include "process_monitor.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::SupervisionTest;

class ProcessLists : public SupervisionTest {};

TEST_F(ProcessLists, NameGoesToItsFamilyList) {
  process_monitor_list_t &l = g_process_monitor_lists;
  const struct {
    const char *name;
    process_monitor_t *list;
  } cases[] = {
      {"ZK", &l.zk_process_monitor},         {"ZK1", &l.zk_process_monitor},
      {"MDC", &l.mdc_process_monitor},       {"OSD", &l.osd_process_monitor},
      {"OSDX", &l.osd_process_monitor},      {"VFS", &l.vfs_process_monitor},
      {"KVS", &l.kvs_process_monitor},       {"OPENSM", &l.opensm_process_monitor},
      {"JBODMNG", &l.other_process_monitor}, {"WQV", &l.other_process_monitor},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    process_monitor_t *m = nullptr;
    EXPECT_EQ(get_process_monitor(c.name, &m), 0);
    EXPECT_EQ(m, c.list);
  }
  process_monitor_t *m = nullptr;
  EXPECT_EQ(get_process_monitor(nullptr, &m), 1);
}

TEST_F(ProcessLists, OnlyTheEightNamesMayBeSupervised) {
  for (const char *name : {"MDC", "JBODMNG", "WQV", "OPENSM", "VFS", "ZK", "OSD", "KVS"}) {
    EXPECT_EQ(check_process_name(name), 0) << name;
  }
  for (const char *name : {"VBS", "OSDX", "osd", "", "ZK "}) EXPECT_EQ(check_process_name(name), -1) << name;
  EXPECT_EQ(check_process_name(nullptr), -1);
}

TEST_F(ProcessLists, ParaRuleFollowsTheMonitorScript) {
  AddReply("norvane_agent_handle_monitor_process.sh *check_process_para?WQV result=1;value=failed;");
  const struct {
    const char *name;
    const char *para;
    int result;
  } cases[] = {
      {"OSD", "SN1", 2}, {"OSD", "", -1},  {"OSD", nullptr, -1}, {"VFS", "3", 2},
      {"MDC", "", 3},    {"MDC", "x", 3},  {"WQV", "", 1},       {nullptr, "x", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name == nullptr ? "null" : c.name) + "/" + (c.para == nullptr ? "null" : c.para));
    EXPECT_EQ(check_process_para(c.name, c.para), c.result);
  }
  EXPECT_NE(Calls().find("norvane_agent_handle_monitor_process.sh [monitor_process] [check_process_para] [OSD]\n"),
            std::string::npos);
}

TEST_F(ProcessLists, CountedLookups) {
  Link("VFS", "1");
  Link("VFS", "2");
  Link("VFS", "2");  // a duplicate makes its lookups fail
  Link("MDC", "");
  const struct {
    const char *name;
    const char *para;
    int result;
    int no_safe_result;
  } cases[] = {
      {"VFS", "1", 0, 0},    {"VFS", "2", -1, -1}, {"VFS", "3", -2, -2},  {"VFS", "", -1, -1},
      {"MDC", "", 0, 0},     {"KVS", "1", -2, -2}, {"ZK", "Z1", -2, -2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.para);
    process_node_s *node = nullptr;
    EXPECT_EQ(check_process_in_memory(c.name, c.para, &node), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(node->process.name, c.name);
      EXPECT_STREQ(node->process.para, c.para);
    }
    process_monitor_t *m = nullptr;
    ASSERT_EQ(get_process_monitor(c.name, &m), 0);
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    EXPECT_EQ(check_process_in_memory_no_safe(c.name, c.para, &node), c.no_safe_result);
  }
}

TEST_F(ProcessLists, OsdLookupByCardSerial) {
  Link("OSD", "SN123_1", 2);
  Link("OSD", "SN12", 4);
  Link("OSD", "HDD9", 5);
  const struct {
    const char *para;
    int result;
    const char *found;
  } cases[] = {
      {"SN123", 0, "SN123_1"},  // the record's para is cut at its last '_'
      {"SN124", 0, "SN12"},     // only the beginning of the request is compared
      {"HDD9", 0, "HDD9"},
      {"HDD", 1, nullptr},
      {"", 1, nullptr},  // the script requires a para
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.para);
    process_node_s copy{};
    EXPECT_EQ(process_monitor_get_process("OSD", c.para, &copy), c.result);
    if (c.found != nullptr) {
      EXPECT_STREQ(copy.process.para, c.found);
    }
  }
  nrv_u16 pool = 0;
  EXPECT_EQ(get_osd_pool_id("HDD9", &pool), 0);
  EXPECT_EQ(pool, 5);
  EXPECT_EQ(get_osd_pool_id("SN123", &pool), 0);
  EXPECT_EQ(pool, 2);
  EXPECT_EQ(get_osd_pool_id("XX", &pool), -1);
}

TEST_F(ProcessLists, EmptyListsAnswerWithoutScript) {
  nrv_u16 pool = 0;
  EXPECT_EQ(get_osd_pool_id("SN1", &pool), -2);
  process_node_s copy{};
  EXPECT_EQ(process_monitor_get_process("OSD", "SN1", &copy), 1);
  EXPECT_EQ(process_monitor_lists_is_empty(), 1);
  EXPECT_EQ(Calls(), "");
}

TEST_F(ProcessLists, MonitoredByNamePrefix) {
  Link("ZK", "Z1");
  EXPECT_EQ(check_process_monitor("ZK"), 0);
  EXPECT_EQ(check_process_monitor("ZK1"), 1);  // the record's name must begin with the one asked for
  EXPECT_EQ(check_process_monitor("MDC"), 1);
}

TEST_F(ProcessLists, FieldNamesAndWidths) {
  const struct {
    const char *name;
    int offset;
  } cases[] = {
      {"is_monitor", offsetof(process_s, is_monitor)},
      {"out_reason", offsetof(process_s, out_reason)},
      {"auto_in_times", offsetof(process_s, auto_in_times)},
      {"auto_in_times_extra", offsetof(process_s, auto_in_times)},
      {"auto_in_reason_last_time", offsetof(process_s, auto_in_reason_last_time)},
      {"auto_in_check_times", offsetof(process_s, auto_in_check_times)},
      {"avoid_shake_time", offsetof(process_s, avoid_shake_time)},
      {"out_sys_resource", offsetof(process_s, out_sys_resource)},
      {"vnode_id", offsetof(process_s, vnode_id)},
      {"add_flag", offsetof(process_s, add_flag)},
      {"slot", -1},
      {"is_monitor_x", offsetof(process_s, is_monitor)},
      {"", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(get_offset(c.name), c.offset) << c.name;

  process_node_s *node = Link("OSD", "SN1", 1);
  node->process.add_flag = ASYNC_ADD_FLAG_TAKE_OVER;
  node->process.lock_keep_flag = 0xA5A5A5A5u;
  EXPECT_EQ(update_monitor_process_from_memory(node, "vnode_id", 0x12345), 0);
  EXPECT_EQ(node->process.vnode_id, 0x2345);
  EXPECT_EQ(node->process.add_flag, ASYNC_ADD_FLAG_TAKE_OVER);
  EXPECT_EQ(node->process.lock_keep_flag, 0xA5A5A5A5u);
  EXPECT_EQ(update_monitor_process_from_memory(node, "out_reason", -160024), 0);
  EXPECT_EQ(node->process.out_reason, -160024);
  EXPECT_EQ(update_monitor_process_from_memory(node, "slot", 3), 1);
}

TEST_F(ProcessLists, JoinedOsdsAreBoundedAndUnique) {
  init_joined_osd_instances();
  EXPECT_EQ(remove_joined_osd_instance("none"), 0);
  for (int i = 1; i <= MAX_JOINED_OSD_NUM; ++i) {
    EXPECT_EQ(add_joined_osd_instance(("SN" + std::to_string(i)).c_str()), i);
  }
  EXPECT_EQ(add_joined_osd_instance("SN65"), MAX_JOINED_OSD_NUM);
  EXPECT_EQ(remove_joined_osd_instance("SN65"), MAX_JOINED_OSD_NUM);  // was never recorded
  EXPECT_EQ(remove_joined_osd_instance("SN7"), MAX_JOINED_OSD_NUM - 1);
  EXPECT_EQ(add_joined_osd_instance("SN8"), MAX_JOINED_OSD_NUM - 1);  // already joined
  EXPECT_EQ(add_joined_osd_instance("SN65"), MAX_JOINED_OSD_NUM);     // the freed element is reused
  init_joined_osd_instances();
}

TEST_F(ProcessLists, PrivateSnapshotIsIndependent) {
  Link("VFS", "1");
  Link("VFS", "2");
  process_monitor_t *copy = nullptr;
  ASSERT_EQ(get_process_monitor_local("VFS", &copy), 0);
  process_monitor_lists_reset();
  int n = 0;
  list_head_t *pos = nullptr;
  list_for_each(pos, &copy->process_monitor_list) {
    ++n;
    EXPECT_STREQ(list_entry(pos, process_node_s, head)->process.para, std::to_string(n).c_str());
  }
  EXPECT_EQ(n, 2);
  free_process_monitor_local(copy);
}

TEST_F(ProcessLists, SpecialOutReasonState) {
  out_reason_specail_t s;
  memset(&s, 0xff, sizeof(s));
  agent_process_init_out_reason_specail(&s, -160024);
  EXPECT_EQ(s.higth_level2_specail.stat, 1);
  EXPECT_EQ(s.higth_level2_specail.recover_time, 0);
  agent_process_init_out_reason_specail(&s, -100001);
  EXPECT_EQ(s.higth_level2_specail.stat, 0);
}

}  // namespace
