#include "disk/board_identity.h"

#include <stdlib.h>

#include "disk/dido_types.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "nrv_root.h"

int g_server_baseboard_type = BASEBOARD_OTHER;
BSP_CTRL_BOARD_SLOT_E g_server_node_id = BSP_CTRL_BOARD_A_SLOT_ID;

namespace {

constexpr int kBoardScriptTimeoutS = 60;
constexpr const char *kHardwareScript = "/opt/kelvane/agent_safe/script/rootScript/hardware_handle.sh";

// A decimal value text; anything that is not a number reads as 0.
int DecimalValue(const char *text) { return static_cast<int>(strtol(text, nullptr, 10)); }

}  // namespace

int GetCtrlBoardType() { return g_server_baseboard_type; }
void SetCtrlBoardType(int type) { g_server_baseboard_type = type; }
BSP_CTRL_BOARD_SLOT_E GetLocalServerNodeId() { return g_server_node_id; }
void SetLocalServerNodeId(BSP_CTRL_BOARD_SLOT_E id) { g_server_node_id = id; }

bool is_server_proprietary_hardware() {
  int t = GetCtrlBoardType();
  return t >= BASEBOARD_TAVIRN_4861 && t <= BASEBOARD_GLESK_38240_FAILOVER;
}

void load_baseboard_type() {
  char dir[ORU_DIR_LEN] = {0};
  char cmd[1024] = {0};
  shell_rsp rsp{};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0 ||
      snprintf(cmd, sizeof cmd, "%snorvane_agent_handle.sh load_baseboard_type ", dir) >= static_cast<int>(sizeof cmd)) {
    SetCtrlBoardType(BASEBOARD_OTHER);
    return;
  }
  shell_operate(cmd, &rsp, kBoardScriptTimeoutS);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_INFO, "load_baseboard_type failed, command=%s", cmd);
    SetCtrlBoardType(BASEBOARD_OTHER);
    return;
  }
  SetCtrlBoardType(DecimalValue(rsp.value));
  // Debug: InitLocalNodeInfo says the type at info.
  ORU_LOG(ORU_LOG_DEBUG, "baseboard type is %d, command=%s", GetCtrlBoardType(), cmd);
}

void load_server_node_id() {
  char cmd[1024] = {0};
  shell_rsp rsp{};
  std::string script = nrv_rooted(kHardwareScript);
  if (snprintf(cmd, sizeof cmd, "%s get_server_node_id ", script.c_str()) >= static_cast<int>(sizeof cmd)) {
    SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
    return;
  }
  shell_operate(cmd, &rsp, kBoardScriptTimeoutS);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "server failed, command=%s", cmd);
    SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
    return;
  }
  SetLocalServerNodeId(static_cast<BSP_CTRL_BOARD_SLOT_E>(DecimalValue(rsp.value)));
  // Debug: InitLocalNodeInfo says the id at info.
  ORU_LOG(ORU_LOG_DEBUG, "server id is %d, command=%s", static_cast<int>(GetLocalServerNodeId()), cmd);
}

int InitLocalNodeInfo() {
  load_baseboard_type();
  load_server_node_id();
  ORU_LOG(ORU_LOG_INFO, "board type:%d, node_id:%d", GetCtrlBoardType(), static_cast<int>(GetLocalServerNodeId()));
  return 0;
}

int is_own_disk(int slot, unsigned char disk_type) {
  ORU_LOG(ORU_LOG_DEBUG, "is_own_disk: slot(%d), type(%u), board(%d), node(%d)", slot, disk_type,
          GetCtrlBoardType(), static_cast<int>(GetLocalServerNodeId()));
  if (GetCtrlBoardType() != BASEBOARD_GLESK_38240_FAILOVER || !dido_is_hdd(disk_type)) return 0;
  // Node A keeps the even slots, node B the odd ones; a slot read as unsigned keeps its parity.
  unsigned parity = static_cast<unsigned>(slot) % 2u;
  return static_cast<unsigned>(GetLocalServerNodeId()) != parity ? 1 : 0;
}
