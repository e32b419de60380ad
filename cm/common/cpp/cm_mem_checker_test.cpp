/*
 * Checks the memory checker through its free functions and its timer callback, with a settable
 * clock in place of waiting and captured log lines as the result. All cases share the one checker
 * of the process, so each must leave the register empty for the listing counts to hold.
 */
#include "cm_mem_checker.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "common/cm_test_util.h"

namespace {

using torvo::cm::common::cm_mem_checker;

// Global because the print callback is a plain function pointer with no argument for context.
std::vector<std::string> g_checker_lines;
void collect(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  g_checker_lines.push_back(line);
}

// The checker is one per process: each case removes the addresses it registered.
struct Registered {
  std::vector<uint64> addrs;
  ~Registered() {
    for (uint64 a : addrs) cm_erase_mem_record(a);
  }
  void add(uint64 a, const char *name, uint32 line) {
    cm_insert_mem_record(a, name, line);
    addrs.push_back(a);
  }
};

TEST(CmMemChecker, KeepsTheFirstRecordOfAnAddress) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  Registered r;
  r.add(0x7000100, "first_owner", 10);
  // Not added to r: the address is already there and needs only one erase.
  cm_insert_mem_record(0x7000100, "second_owner", 20);
  EXPECT_EQ(log.count("mem is in using, second_owner, 20."), 1u);
  g_checker_lines.clear();
  cm_show_mem_record(collect);
  // Two header lines and one record.
  ASSERT_EQ(g_checker_lines.size(), 3u);
  EXPECT_NE(g_checker_lines[2].find("first_owner, 10"), std::string::npos);
  log.clear();
  cm_erase_mem_record(0x7000200);
  // The address is logged in decimal: 0x7000200 is 117441024.
  EXPECT_EQ(log.count("117441024 mem not in record."), 1u);
}

TEST(CmMemChecker, ReportsRecordsHeldOverASecond) {
  cm_test::FreshClock clock;
  Registered r;
  r.add(0x7100100, "held_long", 1);
  clock.advance_us(1000000);
  r.add(0x7100200, "held_short", 2);
  clock.advance_us(500000);
  cm_test::CmLog log;
  // Calls the callback directly, so no timer is needed. By now held_long is 1500000 us old and
  // held_short 500000, and only the first is over the limit.
  cm_mem_checker::check_entry(cm_mem_checker::get_inst());
  std::vector<std::string> long_lines;
  for (const std::string &t : log.texts()) {
    if (t.rfind("CM_MEM_LONG_TIME:", 0) == 0) long_lines.push_back(t);
  }
  ASSERT_EQ(long_lines.size(), 1u);
  EXPECT_NE(long_lines[0].find(", 1500000, held_long, 1"), std::string::npos) << long_lines[0];
  log.clear();
  cm_mem_checker::check_entry(nullptr);
  EXPECT_EQ(log.count("Checker is null"), 1u);
}

TEST(CmMemChecker, AnEmptyListingIsItsHeadersAndInitArmsNothing) {
  g_checker_lines.clear();
  cm_show_mem_record(collect);
  ASSERT_GE(g_checker_lines.size(), 2u);
  EXPECT_EQ(g_checker_lines[0], "    addr        alloc_time        continue_time        function        line\n");
  EXPECT_EQ(g_checker_lines.size(), 2u);  // every case removes its records
  EXPECT_EQ(cm_mem_checker_init(), 0);
  // Repeated to show that a second call succeeds too.
  EXPECT_EQ(cm_mem_checker_init(), 0);
}

}  // namespace
