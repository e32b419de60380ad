#include "disk/board_identity.h"

#include <string>

#include <gtest/gtest.h>

#include "disk/dido_types.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

// The two scripts' answers and what the node takes from them.
TEST(BoardIdentity, ScriptAnswersSetBoardAndNode) {
  oru_test::SandboxRoot sandbox;
  ASSERT_TRUE(sandbox.laid());
  (void)oru_dir_init();
  struct Case {
    const char *board_reply;
    const char *node_reply;
    int board;
    BSP_CTRL_BOARD_SLOT_E node;
    bool proprietary;
  };
  const Case cases[] = {
      {"result=0;value=4;", "result=0;value=1;", BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_B_SLOT_ID, true},
      {"result=0;value=12;", "result=0;value=0;", 12, BSP_CTRL_BOARD_A_SLOT_ID, false},
      {"result=0;value=1;", "result=5;value=broken;", BASEBOARD_TAVIRN_4861, BSP_CTRL_BOARD_A_SLOT_ID, true},
      {"result=3;value=none;", "result=0;value=abc;", BASEBOARD_OTHER, BSP_CTRL_BOARD_A_SLOT_ID, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.board_reply) + " " + c.node_reply);
    oru_test::WriteFile(sandbox.Path("/replies"), "");
    sandbox.AddReply(std::string("norvane_agent_handle.sh load_baseboard_type ") + c.board_reply);
    sandbox.AddReply(std::string("hardware_handle.sh get_server_node_id ") + c.node_reply);
    SetCtrlBoardType(-1);
    SetLocalServerNodeId(BSP_CTRL_BOARD_H_SLOT_ID);
    EXPECT_EQ(InitLocalNodeInfo(), 0);
    EXPECT_EQ(GetCtrlBoardType(), c.board);
    EXPECT_EQ(GetLocalServerNodeId(), c.node);
    EXPECT_EQ(is_server_proprietary_hardware(), c.proprietary);
  }
  std::string calls = sandbox.Calls();
  EXPECT_NE(calls.find("norvane_agent_handle.sh [load_baseboard_type]\n"), std::string::npos);
  EXPECT_NE(calls.find("hardware_handle.sh [get_server_node_id]\n"), std::string::npos);
  SetCtrlBoardType(BASEBOARD_OTHER);
  SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
}

TEST(BoardIdentity, PeerDisksOnlyOnFailoverBoards) {
  struct Case {
    int board;
    BSP_CTRL_BOARD_SLOT_E node;
    int slot;
    unsigned char type;
    int peer;
  };
  const Case cases[] = {
      {BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_A_SLOT_ID, 3, DIDO_MEDIA_TYPE_SAS_HDD, 1},
      {BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_A_SLOT_ID, 4, DIDO_MEDIA_TYPE_SATA_HDD, 0},
      {BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_A_SLOT_ID, 3, DIDO_MEDIA_TYPE_SAS_SSD, 0},
      {BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_B_SLOT_ID, 3, DIDO_MEDIA_TYPE_SATA_HDD, 0},
      {BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_B_SLOT_ID, 4, DIDO_MEDIA_TYPE_SAS_HDD, 1},
      {BASEBOARD_TAVIRN_4861, BSP_CTRL_BOARD_A_SLOT_ID, 3, DIDO_MEDIA_TYPE_SAS_HDD, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.board << " node " << c.node << " slot " << c.slot);
    SetCtrlBoardType(c.board);
    SetLocalServerNodeId(c.node);
    EXPECT_EQ(is_own_disk(c.slot, c.type), c.peer);
  }
  SetCtrlBoardType(BASEBOARD_OTHER);
  SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
}

}  // namespace
