// The take-over parameter of a relaunched OSD on dual-controller boards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/oru_sys_val.h"
#include "deploy/osd_start.h"
#include "disk/board_identity.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_support.h"

namespace {

TEST(OsdOtherPara, ServerIdAndAddressesOnDualControllerBoards) {
  nrv_test::TempRoot root;
  ASSERT_EQ(oru_dir_init(), 0);
  g_agent_sys_val.cluster_ip_num = 1;
  g_agent_sys_val.storage_ip_num = 1;
  root.Write("/opt/kelvane/agent/conf/node_cluster_ip", "node_cluster_ip=192.0.2.1\n");
  root.Write("/opt/kelvane/agent/conf/node_storage_ip", "node_storage_ip=198.51.100.1\n");
  root.Write("/opt/nubix/oam/public/conf/host_info.ini", "[DEFAULT]\nhost_id=7\n");
  struct Case {
    int board;
    int result;
    const char *text;
  };
  const Case cases[] = {{BASEBOARD_TAVIRN_4861, 0, "7 192.0.2.1@192.0.2.1 198.51.100.1@198.51.100.1"},
                        {BASEBOARD_GLESK_38240_FAILOVER, 0, "7 192.0.2.1@192.0.2.1 198.51.100.1@198.51.100.1"},
                        {BASEBOARD_GLESK_38240_COMMON, 0, "untouched"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    SetCtrlBoardType(c.board);
    char text[512] = "untouched";
    EXPECT_EQ(tavirn_get_add_osd_other_para(text, sizeof(text)), c.result);
    EXPECT_STREQ(text, c.text);
  }
  std::filesystem::remove(root.path() + "/opt/kelvane/agent/conf/node_storage_ip");
  SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
  char text[512] = "";
  EXPECT_EQ(tavirn_get_add_osd_other_para(text, sizeof(text)), 1);
  SetCtrlBoardType(BASEBOARD_OTHER);
}

}  // namespace
