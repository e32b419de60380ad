#include "disk/disk_light.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "disk/board_identity.h"
#include "disk/dido_media.h"
#include "disk/disk_dev.h"
#include "disk/disk_lists.h"
#include "disk/hw_alarm_service.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr int kNvmeTimeout = 30;
constexpr int kSasSlotBase = 200;
constexpr size_t kStateTextLen = 1024;
constexpr uint32_t kSlotMask = 0xF9FF;
constexpr uint32_t kSubSlotMask = 0xF6FF;

using LightFunc = int (*)(const norvane_agent_req_hdr *, norvane_agent_rsp_hdr *, DISK_LIGHT_OP_E);

struct DiskLightCtrlEntry {
  int boardType;
  int expType;
  DISK_LIGHT_OP_E opType;
  LightFunc handler;
};

uint32_t SlotOf(uint32_t value) { return value & kSlotMask; }
uint32_t SubSlotOf(uint32_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value & kSubSlotMask) >> 9); }

std::string ScriptCommand(const char *word) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return std::string();
  return std::string(dir) + "disk_lighting_operation.sh " + word;
}

int AnswerBytes(norvane_agent_rsp_hdr *rsp, const void *data, size_t len) {
  void *body = malloc(len);
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc rsp->value failed");
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, data, len);
  rsp->value = static_cast<uint8_t *>(body);
  rsp->length = static_cast<uint32_t>(len);
  return 0;
}

// Runs a script line with a 2048-byte value into *value. 0, or the handler status.
int RunSized(const std::string &cmd, std::unique_ptr<char[]> *value) {
  value->reset(new (std::nothrow) char[DISK_LIGHT_ANSWER_LEN]());
  if (*value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Malloc cmd_rsp failed.");
    return DA_ERR_MALLOC_FAIL;
  }
  nrv_s32 status = 1;
  shell_operate_with_size(cmd.c_str(), &status, value->get(), DISK_LIGHT_ANSWER_LEN, kScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run command not return 0. cmd:%s", cmd.c_str());
    return DA_ERR_RUN_SHELL;
  }
  return 0;
}

int QueryDiskLightFromScript(const norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E) {
  std::string cmd = ScriptCommand("Get");
  if (cmd.empty()) return DA_ERR_INNER_ERROR;
  std::unique_ptr<char[]> value;
  int ret = RunSized(cmd, &value);
  if (ret != 0) return ret;
  return AnswerBytes(rsp, value.get(), DISK_LIGHT_ANSWER_LEN);
}

int SetDiskLightFromScript(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E op) {
  if (req->length != DISK_LIGHT_SCRIPT_BODY_LEN || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, need_len=%u real_len=%u", DISK_LIGHT_SCRIPT_BODY_LEN, req->length);
    return DA_ERR_PARA;
  }
  int32_t slot_id = 0;
  memcpy(&slot_id, req->value, sizeof slot_id);
  char devName[256] = {0};
  memcpy(devName, req->value + 4, sizeof devName - 1);
  std::string cmd = ScriptCommand(op == DISK_LIGHT_OP_OPEN ? "Set" : "Clear");
  if (cmd.empty()) return DA_ERR_INNER_ERROR;
  if (slot_id == -1) {
    // The device name comes from the request: one argument whatever it holds.
    std::string name = OruShellQuote(devName);
    if (name.empty()) return DA_ERR_INNER_ERROR;
    cmd += " " + name;
  } else {
    cmd += " " + std::to_string(slot_id);
  }
  std::unique_ptr<char[]> value;
  int ret = RunSized(cmd, &value);
  if (ret != 0) return ret;
  int32_t answer = atoi(value.get());
  ORU_LOG(ORU_LOG_INFO, "[disk_light]Set disk light by shell. ret=%d, len=%d, value=%s", answer,
          static_cast<int>(sizeof answer), value.get());
  return AnswerBytes(rsp, &answer, sizeof answer);
}

// One light request on /dev/damctl: 0 (with the state for a query), DA_ERR_OPEN_FILE or DA_ERR_INNER_ERROR.
int DamctlLight(DISK_LIGHT_OP_E op, uint32_t slotValue, int32_t *state) {
  DiskLightCtrl ctrl;
  memset(&ctrl, 0, sizeof ctrl);
  ctrl.lightType = DISK_LOCATE_LIGHT;
  ctrl.lightState = op == DISK_LIGHT_OP_QUERY ? 0 : DISK_LIGHT_STATE_BUTT;
  ctrl.op = op;
  ctrl.slot = SlotOf(slotValue);
  ctrl.subslot = SubSlotOf(slotValue);
  if (op != DISK_LIGHT_OP_QUERY) {
    ORU_LOG(ORU_LOG_INFO, "[disk_light]Handle disk location light start. opType=%d, slotId=%u, subslot=%u.", op,
            ctrl.slot, ctrl.subslot);
  }
  DiskDevice dev(DISK_DEV_DAMCTL, O_RDONLY);
  if (!dev.ok()) {
    if (op == DISK_LIGHT_OP_QUERY) {
      ORU_LOG(ORU_LOG_ERROR, "[disk_light]Query device %s failed, fd:%d.", dev.path().c_str(), dev.fd());
    } else {
      ORU_LOG(ORU_LOG_ERROR, "[disk_light]open device %s failed, fd:%d.", dev.path().c_str(), dev.fd());
    }
    return DA_ERR_OPEN_FILE;
  }
  int rc = dev.Request(DAMCTL_IOCTL_DISK_LIGHT, &ctrl);
  (void)dev.Close();
  if (rc < 0) {
    ORU_LOG(ORU_LOG_ERROR, "[disk_light]disk locate light ops failed, ioctl error:%d.", rc);
    return DA_ERR_INNER_ERROR;
  }
  if (state != nullptr) *state = ctrl.lightState;
  return rc;
}

int NvmeLight(DISK_LIGHT_OP_E op, int32_t slot) {
  dm_disk_info_t disk{};
  if (GetNvmeDiskInfoBySlot(slot, &disk) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[disk_light]Get nvme disk info failed. slot=%d", slot);
    return DA_ERR_INNER_ERROR;
  }
  const char *word = op == DISK_LIGHT_OP_OPEN ? "set_nvme_led" : "clear_nvme_led";
  std::string name = OruShellQuote(std::string_view(disk.disk_name, strnlen(disk.disk_name, sizeof disk.disk_name)));
  std::string esn =
      OruShellQuote(std::string_view(disk.disk_serial, strnlen(disk.disk_serial, sizeof disk.disk_serial)));
  std::string cmd = ScriptCommand(word);
  if (cmd.empty() || name.empty() || esn.empty()) return 1;
  cmd += " " + name + " " + esn;
  shell_rsp out{};
  if (shell_operate_with_return(cmd.c_str(), &out, kNvmeTimeout) != 0 || out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[disk_light]run command not return 0. cmd:%s", cmd.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[disk_light]Set disk location light OK. slotId=%u, esn=%s, op=%s.",
          static_cast<unsigned>(slot), disk.disk_serial, word);
  return 0;
}

int SetDiskLight(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E op) {
  if (req->length < 4 || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, need_len=%u real_len=%u", 4u, req->length);
    return DA_ERR_PARA;
  }
  int32_t slot = 0;
  memcpy(&slot, req->value, sizeof slot);
  int32_t result = slot >= kSasSlotBase ? DamctlLight(op, static_cast<uint32_t>(slot - kSasSlotBase), nullptr)
                                        : NvmeLight(op, slot);
  ORU_LOG(ORU_LOG_INFO, "[disk_light]%s disk location light. slotId=%d, ret=%d.",
          op == DISK_LIGHT_OP_OPEN ? "Open" : "Close", slot, result);
  // The light's own failure travels in the answer; the status stays 0.
  return AnswerBytes(rsp, &result, sizeof result);
}

bool AppendItem(std::string *text, uint32_t slot, int state) {
  char item[64];
  int n = snprintf(item, sizeof item, "%d@%d#", static_cast<int>(slot), state);
  if (n < 0 || text->size() + static_cast<size_t>(n) >= kStateTextLen) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s disk light state failed.");
    return false;
  }
  text->append(item, static_cast<size_t>(n));
  return true;
}

bool IsSasSataType(uint8_t type) {
  return type == DIDO_MEDIA_TYPE_SAS_SSD || type == DIDO_MEDIA_TYPE_SATA_SSD || type == DIDO_MEDIA_TYPE_SAS_HDD ||
         type == DIDO_MEDIA_TYPE_SATA_HDD || type == DIDO_MEDIA_TYPE_M2_SATA;
}

int QueryDiskLightState(const norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E) {
  auto scan = std::unique_ptr<dido_media_query_all_req_t>(new (std::nothrow) dido_media_query_all_req_t());
  if (scan == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc octl_scan_req failed");
    return DA_ERR_MALLOC_FAIL;
  }
  scan->num = DIDO_MAX_MEDIA_NUM;
  if (ioctl_scan_media(scan.get(), false) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[disk_light]ioctl scan disk failed.");
    return DA_ERR_INNER_ERROR;
  }
  int num = scan->num < DIDO_MAX_MEDIA_NUM ? scan->num : DIDO_MAX_MEDIA_NUM;
  std::string nvme;
  std::string sas;
  for (int i = 0; i < num; ++i) {
    const dido_media_intf_t &m = scan->m[i];
    if (m.type != DIDO_MEDIA_TYPE_NVME_SSD) continue;
    std::string cmd = ScriptCommand("get_nvme_led");
    std::string name = OruShellQuote(std::string(m.name, strnlen(m.name, sizeof m.name)));
    std::string esn = OruShellQuote(std::string(m.esn, strnlen(m.esn, sizeof m.esn)));
    shell_rsp out{};
    int ret = 1;
    if (!cmd.empty() && !name.empty() && !esn.empty()) {
      cmd += " " + name + " " + esn;
      ret = shell_operate_with_return(cmd.c_str(), &out, kNvmeTimeout);
      if (ret == 0) ret = out.status;
    }
    int state = atoi(out.value);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "run command not return 0. cmd:%s", cmd.c_str());
      ORU_LOG(ORU_LOG_ERROR,
              "[disk_light]Query nvme disk light failed. slot=%d, devname=%s, esn=%s, state=%d, ret=%d.",
              static_cast<int>(m.phy_slot), name.c_str(), esn.c_str(), state, ret);
      continue;
    }
    if (!AppendItem(&nvme, m.phy_slot, state)) {
      ORU_LOG(ORU_LOG_ERROR, "[disk_light]Get disk light state failed.");
      return DA_ERR_INNER_ERROR;
    }
  }
  for (int i = 0; i < num; ++i) {
    const dido_media_intf_t &m = scan->m[i];
    if (!IsSasSataType(m.type)) continue;
    int32_t state = 0;
    int ret = DamctlLight(DISK_LIGHT_OP_QUERY, m.phy_slot, &state);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[disk_light]Query hdd disk light failed. slot=%d, state=%d, ret=%d.",
              static_cast<int>(m.phy_slot), state, ret);
      continue;
    }
    if (!AppendItem(&sas, kSasSlotBase + m.phy_slot, state)) {
      ORU_LOG(ORU_LOG_ERROR, "[disk_light]Get disk light state failed.");
      return DA_ERR_INNER_ERROR;
    }
  }
  char answer[DISK_LIGHT_ANSWER_LEN] = {0};
  std::string text = nvme + sas;
  memcpy(answer, text.data(), text.size());  // each part is below 1024 bytes
  return AnswerBytes(rsp, answer, sizeof answer);
}

// clang-format off
constexpr DiskLightCtrlEntry g_diskLightHandle[] = {
    {1, 1, DISK_LIGHT_OP_QUERY, QueryDiskLightFromScript},
    {1, 2, DISK_LIGHT_OP_QUERY, QueryDiskLightState},
    {4, 0, DISK_LIGHT_OP_QUERY, QueryDiskLightState},
    {0, 1, DISK_LIGHT_OP_QUERY, QueryDiskLightFromScript},
    {1, 1, DISK_LIGHT_OP_OPEN, SetDiskLightFromScript},
    {1, 2, DISK_LIGHT_OP_OPEN, SetDiskLight},
    {4, 0, DISK_LIGHT_OP_OPEN, SetDiskLight},
    {0, 1, DISK_LIGHT_OP_OPEN, SetDiskLightFromScript},
    {1, 1, DISK_LIGHT_OP_CLOSE, SetDiskLightFromScript},
    {1, 2, DISK_LIGHT_OP_CLOSE, SetDiskLight},
    {4, 0, DISK_LIGHT_OP_CLOSE, SetDiskLight},
    {0, 1, DISK_LIGHT_OP_CLOSE, SetDiskLightFromScript},
};
// clang-format on

int LightCommand(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E op) {
  if (req == nullptr || rsp == nullptr) return 1;
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  int ret = DiskLightHandle(req, rsp, op);
  if (ret != 0) rsp->status = ret;
  return ret;
}

}  // namespace

int DiskLightHandle(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, DISK_LIGHT_OP_E op) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  int board = GetCtrlBoardType();
  if (board != BASEBOARD_TAVIRN_4861 && board != BASEBOARD_GLESK_38240_FAILOVER) board = 0;
  int expType = board != 0 ? GetServerHdType(board) : TAVIRN_4861_EXP_BEFOR_5307;
  ORU_LOG(ORU_LOG_INFO, "Disk location light handle, serverType=%d, expType=%d, opType=%d", board, expType, op);
  for (const DiskLightCtrlEntry &row : g_diskLightHandle) {
    if (row.boardType == board && row.expType == expType && row.opType == op) return row.handler(req, rsp, op);
  }
  ORU_LOG(ORU_LOG_ERROR, "Cant find disk location light handle, serverType=%d, expType=%d, opType=%d.", board,
          expType, op);
  return DA_ERR_INNER_ERROR;
}

int UvoQueryDiskLocationLight(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return LightCommand(req, rsp, DISK_LIGHT_OP_QUERY);
}

int UvoOpenDiskLocationLight(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return LightCommand(req, rsp, DISK_LIGHT_OP_OPEN);
}

int UvoCloseDiskLocationLight(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return LightCommand(req, rsp, DISK_LIGHT_OP_CLOSE);
}

int GetDiskSlotDesc(int slot, int mediaType, char *slotDesc, uint32_t descSize) {
  if (slotDesc == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "the slotDesc is null");
    return 1;
  }
  if (descSize == 0) {
    ORU_LOG(ORU_LOG_ERROR, "the slotDesc size %d too small", static_cast<int>(descSize));
    return 1;
  }
  memset(slotDesc, 0, descSize);
  if (slot < 0 || slot == 5000 || mediaType == DIDO_MEDIA_TYPE_NVME_SSD) {
    snprintf(slotDesc, descSize, "%d", slot);
    return 0;
  }
  int sub = (slot & static_cast<int>(kSubSlotMask)) >> 9;
  if (sub > 0) {
    snprintf(slotDesc, descSize, "%d-%d", slot & static_cast<int>(kSlotMask), sub);
  } else {
    snprintf(slotDesc, descSize, "%d", slot);
  }
  return 0;
}
