#include "disk/zk_slot_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_conf_var.h"
#include "disk/disk_identity.h"
#include "disk/disk_records.h"
#include "disk/ds_lock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

std::atomic<int> g_zk_slot{-1};

namespace {

constexpr int kSlotScriptTimeoutS = 600;
constexpr int kSlotFileMaxSlot = 65535;

std::string SlotFile() {
  char conf[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(conf, sizeof conf) != 0) return std::string();
  return std::string(conf) + "zk_slot_info";
}

bool SpecialSlot(int slot) { return slot == ZK_SLOT_PARTITION || slot == ZK_SLOT_DIR_A || slot == ZK_SLOT_DIR_B; }

// Replaces the file whole, then copies it to the backup medium. 0 or 1.
int WriteWhole(const std::string &text) {
  std::string file = SlotFile();
  if (file.empty()) return 1;
  int ret;
  {
    ConfFileLock lock;
    ret = write_string_file_operation_without_mv(1, file.c_str(), text.c_str());
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "open file %s failed", file.c_str());
    return 1;
  }
  return refresh_file_to_usb(file.c_str()) != 0 ? 1 : 0;
}

// The handle script with a sub-command, a number and one quoted word: the script's status, or 1.
int HandleScript(const char *sub, int number, const char *word, shell_rsp *rsp) {
  char handler[ORU_DIR_LEN] = {0};
  std::string quoted = OruShellQuote(word);
  if (DumpOruScriptHandlerPath(handler, sizeof handler) != 0 || quoted.empty()) return 1;
  std::string cmd = std::string(handler) + " " + sub + " " + std::to_string(number) + " " + quoted;
  shell_operate(cmd.c_str(), rsp, kSlotScriptTimeoutS);
  if (rsp->status != 0) ORU_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd.c_str());
  return rsp->status;
}

}  // namespace

int write_zk_disk_slot_old(int slot, const char *esn) {
  std::string text = "zk_slot=" + std::to_string(slot) + "\n";
  if (!SpecialSlot(slot)) text += std::string("zk_esn=") + (esn == nullptr ? "" : esn) + "\n";
  ORU_LOG(ORU_LOG_DEBUG, "write_zk_disk_slot is %d", slot);
  return WriteWhole(text);
}

int write_zk_disk_slot_new(int slot, const char *esn) {
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "write_zk_disk_slot is %d, zk_esn:%s", slot, esn);
  return WriteWhole("zk_slot=" + std::to_string(slot) + "\nzk_esn=" + esn + "\n");
}

void clear_zk_slot_file() {
  std::string file = SlotFile();
  if (file.empty()) return;
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", errno, strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "unlink fifo fail,%s", file.c_str());
  }
}

int check_and_write_zk_esn(int slot, const char *esn) {
  std::string file = SlotFile();
  char *value = nullptr;
  if (GetConfVarWithPound(file.c_str(), "zk_esn", &value) == 0) {
    ORU_LOG(ORU_LOG_INFO, "check_zk_esn is ok, zk_esn[%s]", value);
    free(value);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "Can't get zk esn from  %s file, need to get it", file.c_str());
  std::string zk_esn;
  if (slot == ZK_SLOT_PARTITION) {
    shell_rsp rsp{};
    if (HandleScript("get_zk_dev_name", 0, "", &rsp) != 0) return -1;
    char dev[64] = {0};
    memcpy(dev, rsp.value, strnlen(rsp.value, 63));
    char found[64] = {0};
    if (get_disk_esn_by_dev_name(dev, found, 0, "") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get_disk_esn_by_dev_name failed");
      return -1;
    }
    zk_esn = found;
    ORU_LOG(ORU_LOG_INFO, "zk is partition, get_zk_esn:%s", zk_esn.c_str());
  } else if (slot == ZK_SLOT_DIR_A || slot == ZK_SLOT_DIR_B) {
    if (esn == nullptr || esn[0] == '\0') {
      ORU_LOG(ORU_LOG_ERROR, "zk esn param is error");
      return -1;
    }
    zk_esn = esn;
  }
  shell_rsp rsp{};
  if (HandleScript("write_zk_esn", slot, zk_esn.c_str(), &rsp) != 0) return -1;
  ORU_LOG(ORU_LOG_INFO, "write_zk_esn to zk_slot_info success.");
  return 0;
}

int get_zk_disk_slot(const char *esn) {
  std::string file = SlotFile();
  FILE *f = fopen(file.c_str(), "r");
  if (f == nullptr) {
    if (errno == ENOENT) {
      ORU_LOG(ORU_LOG_INFO, "conf file no exist, file name = %s", file.c_str());
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", errno, strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "Open conf file error, file name = %s", file.c_str());
    return ZK_SLOT_READ_FAIL;
  }
  fclose(f);
  char *value = nullptr;
  if (GetConfVarWithPound(file.c_str(), "zk_slot", &value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get zk slot from  %s file", file.c_str());
    return ZK_SLOT_READ_FAIL;
  }
  int slot = atoi(value);
  free(value);
  if (check_and_write_zk_esn(slot, esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_and_write_zk_esn failed");
    return ZK_SLOT_CHECK_FAIL;
  }
  if (slot < 0 || slot > kSlotFileMaxSlot) {
    ORU_LOG(ORU_LOG_ERROR, "get zk slot error,slot=%d", slot);
    return ZK_SLOT_CHECK_FAIL;
  }
  g_zk_slot = slot;
  {
    DsLocked lock(&g_ds_metadisk_info_zk.ds_disk_info_lock);
    g_ds_metadisk_info_zk.dev_slot = slot;
    memset(g_ds_metadisk_info_zk.dev_esn, 0, sizeof g_ds_metadisk_info_zk.dev_esn);
    if (esn != nullptr) memcpy(g_ds_metadisk_info_zk.dev_esn, esn, strnlen(esn, DS_DISK_TEXT_LEN - 1));
  }
  ORU_LOG(ORU_LOG_INFO, "get zk slot value,zk_slot=%d", slot);
  return 0;
}

int get_zk_slot() { return g_zk_slot; }

int clear_zk_slot_info() {
  g_zk_slot = -1;
  DsLocked lock(&g_ds_metadisk_info_zk.ds_disk_info_lock);
  g_ds_metadisk_info_zk.dev_slot = -1;
  memset(g_ds_metadisk_info_zk.dev_esn, 0, sizeof g_ds_metadisk_info_zk.dev_esn);
  memset(g_ds_metadisk_info_zk.dev_name, 0, sizeof g_ds_metadisk_info_zk.dev_name);
  return 0;
}
