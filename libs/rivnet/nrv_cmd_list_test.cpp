/*
 * Takes the lists through init, add and check, then runs a table of address texts. The lists are
 * process-wide, so each step of the first test builds on the ones before.
 */
#include "nrv_cmd_list.h"

#include <gtest/gtest.h>

namespace {

TEST(CmdList, ATypeOnBothListsIsRefusedAndUnmadeListsFail) {
  EXPECT_EQ(-1, nrv_init_msg_blacklist_comm_map(0));
  ASSERT_EQ(0, nrv_init_msg_blacklist_comm_map(9997));
  ASSERT_EQ(0, nrv_init_msg_whitelist_comm_map(9997));
  ASSERT_EQ(0, nrv_init_msg_blackwhite_list_comm_map(9997));
  EXPECT_EQ(0, nrv_msg_blacklist_add(5));
  EXPECT_EQ(0, nrv_msg_whitelist_add(6));
  EXPECT_EQ(0, nrv_check_blackwhite_list());
  EXPECT_EQ(1, nrv_msg_is_blacklisted(5));
  EXPECT_EQ(0, nrv_msg_is_blacklisted(6));
  // The add accepts 5 although it is black-listed; only the check finds the clash.
  EXPECT_EQ(0, nrv_msg_whitelist_add(5));
  EXPECT_EQ(-1, nrv_check_blackwhite_list());
  // A new start empties the lists.
  ASSERT_EQ(0, nrv_init_msg_blacklist_comm_map(9997));
  // The combined list is not made again: the check clears it itself.
  ASSERT_EQ(0, nrv_init_msg_whitelist_comm_map(9997));
  EXPECT_EQ(0, nrv_check_blackwhite_list());
}

TEST(CmdList, AddressTexts) {
  struct Case {
    const char *text;
    int rc;
  } cases[] = {{"10.0.0.1", 0}, {"::1", 0}, {"10.0.0", -1}, {"10.0.0.1 ", -1}, {"", -1}, {nullptr, -1}};
  for (const Case &c : cases) {
    unsigned char out[16];
    EXPECT_EQ(c.rc, nrv_tcp_inet_pton(c.text, out)) << (c.text ? c.text : "null");
  }
}

}  // namespace
