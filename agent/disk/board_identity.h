// Which baseboard the node runs on and which server node of a two-node enclosure it is, learnt once at
// start-up from two scripts, and the ownership test with which disk scans skip the peer node's HDDs.
//
// Threads: the two values are written on the main thread by InitLocalNodeInfo before any service
// thread starts, and read without a lock afterwards.
#pragma once

typedef enum {
  BASEBOARD_OTHER = 0,
  BASEBOARD_TAVIRN_4861 = 1,
  BASEBOARD_TAVIRN_5842 = 2,
  BASEBOARD_GLESK_38240_COMMON = 3,
  BASEBOARD_GLESK_38240_FAILOVER = 4,
  BASEBOARD_COMMON_QX_2U = 5,
  BASEBOARD_COMMON_QX_4U = 6,
  BASEBOARD_HG_CS_2U = 7,
  BASEBOARD_HG_CS_4U = 8,
} SERVER_BASEBOARD_TYPE;

typedef enum {
  BSP_CTRL_BOARD_A_SLOT_ID = 0,
  BSP_CTRL_BOARD_B_SLOT_ID = 1,
  BSP_CTRL_BOARD_C_SLOT_ID = 2,
  BSP_CTRL_BOARD_D_SLOT_ID = 3,
  BSP_CTRL_BOARD_E_SLOT_ID = 4,
  BSP_CTRL_BOARD_F_SLOT_ID = 5,
  BSP_CTRL_BOARD_G_SLOT_ID = 6,
  BSP_CTRL_BOARD_H_SLOT_ID = 7,
  BSP_CTRL_BOARD_LOCAL_ID = 8,
} BSP_CTRL_BOARD_SLOT_E;

extern int g_server_baseboard_type;
extern BSP_CTRL_BOARD_SLOT_E g_server_node_id;

int GetCtrlBoardType();
void SetCtrlBoardType(int type);
BSP_CTRL_BOARD_SLOT_E GetLocalServerNodeId();
void SetLocalServerNodeId(BSP_CTRL_BOARD_SLOT_E id);
// Baseboard types 1 to 4.
bool is_server_proprietary_hardware();

// The baseboard script ("load_baseboard_type" of the handle script, 60 s): its decimal value, or 0 when
// it fails. Stores the type.
void load_baseboard_type();
// The node script ("get_server_node_id" of rootScript/hardware_handle.sh, 60 s): its decimal value, or
// node A when it fails. Stores the node id.
void load_server_node_id();
// Both queries and the line "board type:%d, node_id:%d". Always 0.
int InitLocalNodeInfo();

// 1 when the disk in that slot belongs to the peer node (baseboard 4, an HDD, slot parity other than
// the local node id), else 0.
int is_own_disk(int slot, unsigned char disk_type);
