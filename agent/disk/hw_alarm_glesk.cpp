/*
 * Raises and clears alarms for two kinds of hardware state: expander boards present in their
 * slots, and the link rate of SAS phys. Each kind has an init that builds a context, an execute
 * that is one polling round over it, and a destroy that frees it. A round reads the present state
 * from a driver request, sysfs or a /proc table, then a sync function looks up the change from the
 * last accepted state in a transition table. The context carries that state and a count of rounds,
 * so a fault has to last before its alarm goes out.
 */
#include "disk/hw_alarm_glesk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>

#include "alarm/oru_alarm_record.h"
#include "config/oru_sys_val.h"
#include "disk/disk_dev.h"
#include "disk/hw_alarm_service.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kStatusListLen = 32;
constexpr const char kSasPhyDir[] = "/sys/class/sas_phy";
constexpr const char kDiskPresentFile[] = "/proc/voltrasas/disk_present";

struct SExpanderPresentAlarmMap {
  // A list ends at -1. The initializers leave the rest as zeros, which IsStatusInList does not
  // reach.
  int oldStatusList[kStatusListLen];
  int newStatusList[kStatusListLen];
  int alarmType;
  // Rounds in which the change must be seen before the alarm is sent; 1 sends at once.
  int syncCount;
};

// INVALID, the state set by OruAlarmExpanderInit, is an old state in both rows, so the first
// rounds report a present board at once and an absent one on the third round. A state equal to the
// last one matches no row.
const SExpanderPresentAlarmMap g_ExpanderPresentAlarmMap[] = {
    {{MGT_CMA_EXPANDER_BOARD_INVALID, MGT_CMA_EXPANDER_BOARD_IN, -1}, {MGT_CMA_EXPANDER_BOARD_OUT, -1},
     ORU_ALARM_TYPE_RAISE, 3},
    {{MGT_CMA_EXPANDER_BOARD_INVALID, MGT_CMA_EXPANDER_BOARD_OUT, -1}, {MGT_CMA_EXPANDER_BOARD_IN, -1},
     ORU_ALARM_TYPE_RESUME, 1},
};

// Statuses are bits here, so one mask names a group and a row matches when both masks share a bit
// with the change.
struct SPhyLinkrateAlarmMap {
  uint32_t oldStatus;
  uint32_t newStatus;
  int alarmType;
  int syncCount;
};

// Changes within a group match no row: FULL_SPEED to NO_DISK raises nothing, and neither does
// SPEED_DOWN to DISCONNECTED, whose alarm is already out. PHY_STATUS_INIT is an old state in both
// rows, so the first rounds report either way.
const SPhyLinkrateAlarmMap g_PhyAlarmMap[] = {
    {PHY_STATUS_INIT | PHY_STATUS_FULL_SPEED | PHY_STATUS_NO_DISK | PHY_STATUS_DISABLE,
     PHY_STATUS_SPEED_DOWN | PHY_STATUS_DISCONNECTED, ORU_ALARM_TYPE_RAISE, 3},
    {PHY_STATUS_INIT | PHY_STATUS_SPEED_DOWN | PHY_STATUS_DISCONNECTED,
     PHY_STATUS_FULL_SPEED | PHY_STATUS_NO_DISK | PHY_STATUS_DISABLE, ORU_ALARM_TYPE_RESUME, 1},
};

std::mutex g_phyEnumMutex;

void GleskLogErrno(int err) { ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, strerror(err)); }

bool IsStatusInList(const int *list, int status) {
  for (int i = 0; i < kStatusListLen && list[i] != -1; ++i) {
    if (list[i] == status) return true;
  }
  return false;
}

const SExpanderPresentAlarmMap *GetExpanderPresentAlarmMap(int oldStatus, int newStatus) {
  for (const SExpanderPresentAlarmMap &row : g_ExpanderPresentAlarmMap) {
    if (IsStatusInList(row.oldStatusList, oldStatus) && IsStatusInList(row.newStatusList, newStatus)) return &row;
  }
  return nullptr;
}

const SPhyLinkrateAlarmMap *GetPhyAlarmMap(uint32_t oldStatus, uint32_t newStatus) {
  for (const SPhyLinkrateAlarmMap &row : g_PhyAlarmMap) {
    if ((row.oldStatus & oldStatus) != 0 && (row.newStatus & newStatus) != 0) return &row;
  }
  return nullptr;
}

// Fills the common fields of a topology alarm; false when the location does not fit.
bool FillAlarm(oru_alarm_t *alarm, int64_t id, int type, const std::string &location) {
  memset(alarm, 0, sizeof *alarm);
  alarm->internal_id = id;
  alarm->alarm_type = type;
  alarm->alarm_level = 2;
  alarm->alarm_cause = 0;
  alarm->dt_time = static_cast<nrv_s32>(time(nullptr));
  snprintf(alarm->sv_moc, sizeof alarm->sv_moc, "%s", "Sys_handles");
  snprintf(alarm->sv_resourceID, sizeof alarm->sv_resourceID, "%s", "KL_AGENT");
  // A location as long as the field would leave no room for the terminator; the callers then send
  // nothing, so no cut location goes out.
  if (location.size() >= sizeof alarm->sv_location_info) return false;
  memcpy(alarm->sv_location_info, location.c_str(), location.size() + 1);
  return true;
}

// Reads a small text file into buf (zeroed by the caller). 0 or 1.
int ReadTextFile(const std::string &path, char *buf, size_t size) {
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "read the file[%s] failed", path.c_str());
    return 1;
  }
  size_t n = fread(buf, 1, size, f);
  fclose(f);
  if (n == 0) {
    ORU_LOG(ORU_LOG_ERROR, "read the file[%s] failed", path.c_str());
    return 1;
  }
  // A full buffer cannot be told from a longer file, so at most size - 1 bytes are accepted, e.g.
  // 63 for the 64-byte address buffer.
  if (n >= size) {
    ORU_LOG(ORU_LOG_ERROR, "the buffer is too short[%u] to read the file[%s]", static_cast<unsigned>(size),
            path.c_str());
    return 1;
  }
  buf[size - 1] = '\0';
  return 0;
}

// Takes the third hex digit from the right of the phy's SAS address: / 256 drops two digits and %
// 16 keeps the next. 0x5a3f gives 0x5a, then 10.
int LoadPhyExpanderIdFromFS(const char *name, int *expId) {
  char addr[64] = {0};
  std::string path = nrv_rooted(std::string(kSasPhyDir) + "/" + name + "/sas_address");
  int ret = ReadTextFile(path, addr, sizeof addr);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]read sas address[%s] failed %d", path.c_str(), ret);
    return 1;
  }
  unsigned long long value = 0;
  if (sscanf(addr, "0x%llx", &value) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]invalid asa addr[%s]", addr);
    return 1;
  }
  long long signed_addr = static_cast<long long>(value);
  *expId = static_cast<int>((signed_addr / 256) % 16);
  return 0;
}

// Rebuilds the directory name that ExtractPhyParam took apart: a negative expTargetNum marks the
// two-number form, as in phy-0:3, against phy-0:1:3.
std::string PhyDir(const SPhyPosParam *phy) {
  char name[64];
  if (phy->expTargetNum < 0) {
    snprintf(name, sizeof name, "/phy-%d:%d", phy->expScsiHost, phy->PhyId);
  } else {
    snprintf(name, sizeof name, "/phy-%d:%d:%d", phy->expScsiHost, phy->expTargetNum, phy->PhyId);
  }
  return nrv_rooted(std::string(kSasPhyDir) + name);
}

// Searches the table for the row of this expander, phy and server node. Only a file that cannot be
// opened is an error; a phy with no row counts as disconnected and the result is 0.
int GetPhyDiskPresentStatus(const SPhyPosParam *phy, EPhyDiskStatus *disk) {
  std::string path = nrv_rooted(kDiskPresentFile);
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) {
    GleskLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]open the file [%s] failed", path.c_str());
    return 1;
  }
  std::unique_ptr<FILE, int (*)(FILE *)> guard(f, fclose);
  char line[1024];
  bool header = true;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (header) {
      header = false;
      continue;
    }
    const char *p = line;
    while (*p == ' ') ++p;
    int expId = 0, phyId = 0, present = 0, node = 0;
    // %*s skips the first column without counting it, so four numbers make a good row; a bad one
    // is logged and passed over.
    if (sscanf(p, "%*s %d %d %d %d", &expId, &phyId, &present, &node) != 4) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]scanf the line[%s] failed", p);
      continue;
    }
    if (expId != phy->expId || phyId != phy->PhyId || node != static_cast<int>(phy->serverNodeId)) continue;
    if (present != PHY_DISK_STATUS_DISCONNECTED && present != PHY_DISK_STATUS_CONNECTED) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]invalid disk present [%d], exp id %d, phy id %d", present, expId, phyId);
      // An unknown value becomes disconnected, which ParsePhyPhysicalStatus turns into
      // PHY_STATUS_NO_DISK, a state that raises no alarm.
      present = PHY_DISK_STATUS_DISCONNECTED;
    }
    *disk = static_cast<EPhyDiskStatus>(present);
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG,
          "[alarm_phy]cannot find disk present from the file [%s], exp id[%d], phy id[%d], set to disconnected",
          path.c_str(), phy->expId, phy->PhyId);
  *disk = PHY_DISK_STATUS_DISCONNECTED;
  return 0;
}

}  // namespace

// ---- Expander presence ----

int QueryExpanderPresentStaus(AllExpPresent *present) {
  if (present == nullptr) return 1;
  DiskDevice dev(DISK_DEV_BOARD, O_RDONLY);
  if (!dev.ok()) {
    GleskLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]open %s fail", dev.path().c_str());
    return 1;
  }
  DmiExpBoardQueryInfo info;
  memset(&info, 0, sizeof info);
  info.len = sizeof(AllExpPresent);
  int rc = dev.Request(MGT_IOCTRL_CMD_SAS_GET_EXP_PRESENT, &info);
  (void)dev.Close();
  if (rc < 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]query expander present status failed %d", rc);
    return 1;
  }
  // num is copied as the driver gave it, so callers bound it before indexing: OruAlarmExpanderInit
  // refuses a count above EXP_BOARD_MAX_NUM, OruAlarmExpanderExecute cuts it down.
  memcpy(present, &info.status, sizeof *present);
  uint32_t n = present->num < EXP_BOARD_MAX_NUM ? present->num : EXP_BOARD_MAX_NUM;
  for (uint32_t i = 0; i < n; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "[alarm_exp]slot %u status %u", present->status[i].slot, present->status[i].status);
  }
  return 0;
}

void *OruAlarmExpanderInit(int) {
  AllExpPresent present;
  int ret = QueryExpanderPresentStaus(&present);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]query expander present status failed %d", ret);
    return nullptr;
  }
  if (present.num > EXP_BOARD_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]invalid expander num %u", present.num);
    return nullptr;
  }
  auto *ctx = static_cast<AlarmExpanderTaskCtx *>(calloc(1, sizeof(AlarmExpanderTaskCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->num = present.num;
  for (uint32_t i = 0; i < present.num; ++i) {
    ctx->expanders[i] = {present.status[i].slot, MGT_CMA_EXPANDER_BOARD_INVALID, 0};
  }
  ORU_LOG(ORU_LOG_INFO, "[alarm_init]init success, expander board num %d", static_cast<int>(ctx->num));
  return ctx;
}

// Moves one slot's accepted state. With IN accepted and OUT read, rounds one and two only raise
// syncCount (1 < 3, 2 < 3); round three sends the alarm, then stores OUT and zeroes the count. An
// IN in between matches no row and zeroes it sooner.
int SyncExpanderPresentAlarm(AlarmExpanderUnit *unit, EXP_BOARD_STATUS newStatus) {
  if (unit == nullptr) return DA_ERR_PARA;
  const SExpanderPresentAlarmMap *row = GetExpanderPresentAlarmMap(unit->lastStatus, newStatus);
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "[alarm_exp]no alarm map, old status = %d, new status = %d", unit->lastStatus, newStatus);
    unit->lastStatus = newStatus;
    unit->syncCount = 0;
    return 0;
  }
  ++unit->syncCount;
  if (unit->syncCount < row->syncCount) {
    // lastStatus stays as it was while waiting, or the next round would compare OUT with OUT and
    // find no row.
    ORU_LOG(ORU_LOG_INFO, "[alarm_exp]delay to %s alarm, last status %d, new status %d, waiting sync[%d/%d]...",
            row->alarmType == ORU_ALARM_TYPE_RESUME ? "resume" : "send", unit->lastStatus, newStatus,
            unit->syncCount, row->syncCount);
    return 0;
  }
  oru_alarm_t alarm;
  std::string location = std::string(g_agent_sys_val.node_manager_ip) + ";" + std::to_string(unit->slot);
  if (!FillAlarm(&alarm, ALARM_ID_EXPANDER_PRESENT, row->alarmType, location)) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]format location info failed");
    return 1;
  }
  int ret = oru_send_alarm(&alarm);
  // A failed send leaves lastStatus and syncCount alone, so the next round with the same state is
  // past the threshold and sends again.
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]send expander present alarm failed %d, type %d", ret, row->alarmType);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[alarm_exp]sync status success, old status = %d, new status = %d", unit->lastStatus,
          newStatus);
  unit->lastStatus = newStatus;
  unit->syncCount = 0;
  return 0;
}

int OruAlarmExpanderExecute(void *context) {
  auto *ctx = static_cast<AlarmExpanderTaskCtx *>(context);
  if (ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]null context to be handle");
    return DA_ERR_PARA;
  }
  AllExpPresent present;
  if (QueryExpanderPresentStaus(&present) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]query expander board present status failed");
    return 1;
  }
  // The record holds 16 entries whatever count the driver claims.
  uint32_t n = present.num < EXP_BOARD_MAX_NUM ? present.num : EXP_BOARD_MAX_NUM;
  uint32_t watched = ctx->num < EXP_BOARD_MAX_NUM ? ctx->num : EXP_BOARD_MAX_NUM;
  for (uint32_t i = 0; i < watched; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      // Paired by slot, not by position, so the driver may list boards in another order. A slot
      // absent from the answer keeps its state and count.
      if (present.status[j].slot != ctx->expanders[i].slot) continue;
      int ret = SyncExpanderPresentAlarm(&ctx->expanders[i], static_cast<EXP_BOARD_STATUS>(present.status[j].status));
      if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "[alarm_exp]sync expander present alarm failed %d", ret);
    }
  }
  return 0;
}

int OruAlarmExpanderDestroy(void *ctx) {
  free(ctx);
  ORU_LOG(ORU_LOG_INFO, "destroy task context success");
  return 0;
}

// ---- PHY link rate ----

int ExtractPhyParam(int hardwareType, const char *name, SPhyPosParam *phy) {
  if (name == nullptr || phy == nullptr) return 1;
  // The -1 in expTargetNum marks the two-number name for PhyDir; in expId it becomes N/A in the
  // alarm location.
  phy->expTargetNum = -1;
  phy->expId = -1;
  int host = 0, target = 0, id = 0;
  char tail = 0;
  // tail catches anything after the last number: phy-0:1:3 converts 3 items, phy-0:1:3x converts 4
  // and is refused. phy-0:3 stops at 2 and falls to the shorter pattern, which uses tail as the
  // same check.
  if (sscanf(name, "phy-%d:%d:%d%c", &host, &target, &id, &tail) == 3) {
    phy->expScsiHost = host;
    phy->expTargetNum = target;
    phy->PhyId = id;
    int ret = LoadPhyExpanderIdFromFS(name, &phy->expId);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_init]load expander id for phy[%s] failed %d", name, ret);
      return 1;
    }
  } else if (sscanf(name, "phy-%d:%d%c", &host, &id, &tail) == 2) {
    phy->expScsiHost = host;
    phy->PhyId = id;
    // For this hardware type a two-number phy also has its expander id read from the address; for
    // others expId stays -1.
    if (hardwareType == TAVIRN_4861_EXP_5307_AND_AFTER) {
      int ret = LoadPhyExpanderIdFromFS(name, &phy->expId);
      if (ret != 0) {
        ORU_LOG(ORU_LOG_ERROR, "[alarm_init]load expander id for phy[%s] failed %d", name, ret);
        return 1;
      }
    }
  } else {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]extract phy position parameters failed [%s]", name);
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "[alarm_init] load expScsiId=%d expTargetNum=%d expId=%d phyId=%d", phy->expScsiHost,
          phy->expTargetNum, phy->expId, phy->PhyId);
  return 0;
}

// list must have room for PHY_MAX_NUM entries. *num is written only on full success, so a caller's
// count stays as it was after a failure.
int LoadAllPhyFromFileSystem(int hardwareType, SPhyPosParam *list, int *num) {
  if (list == nullptr || num == nullptr) return 1;
  std::string dir_path = nrv_rooted(kSasPhyDir);
  DIR *dir = opendir(dir_path.c_str());
  if (dir == nullptr) {
    GleskLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]open dir [%s] failed", dir_path.c_str());
    return 1;
  }
  std::unique_ptr<DIR, int (*)(DIR *)> guard(dir, closedir);
  std::lock_guard<std::mutex> lock(g_phyEnumMutex);
  int count = 0;
  while (struct dirent *e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    SPhyPosParam phy{};
    int ret = ExtractPhyParam(hardwareType, e->d_name, &phy);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_init]extract phy parameters failed %d, file name [%s]", ret, e->d_name);
      // A name that cannot be parsed drops that phy, not the enumeration.
      continue;
    }
    phy.serverNodeId = GetLocalServerNodeId();
    list[count++] = phy;
    // The list has room for 256, yet reaching 256 fails the whole enumeration.
    if (count >= PHY_MAX_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_init]too many phy num %d/%d", PHY_MAX_NUM, count);
      return 1;
    }
  }
  *num = count;
  ORU_LOG(ORU_LOG_INFO, "[alarm_init]load all phy success, num %d", count);
  return 0;
}

int GetPhyLinkrate(const char *text, SPhyLinkrateStatus *rate) {
  if (text == nullptr || rate == nullptr) return 1;
  // Prefix tests, so the newline that ends a sysfs text does no harm. -1.0 stands for no rate.
  if (strncasecmp(text, "Unknown", strlen("Unknown")) == 0) {
    *rate = {PHY_LINK_STATUS_UNKNOWN, -1.0f};
    return 0;
  }
  if (strncasecmp(text, "Phy disabled", strlen("Phy disabled")) == 0) {
    *rate = {PHY_LINK_STATUS_DISABLE, -1.0f};
    return 0;
  }
  float value = 0;
  int consumed = 0;
  // %n is filled only once Gbit has matched and is not counted in the result: 6.0 Gbit gives 1
  // with consumed 8, a bare 6.0 gives 1 with consumed 0 and is refused.
  if (sscanf(text, "%f Gbit%n", &value, &consumed) != 1 || consumed == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]scanf linkrate [%s] failed", text);
    return 1;
  }
  *rate = {PHY_LINK_STATUS_NEGOTIATED, value};
  return 0;
}

int GetPhyPhysicalStatus(const SPhyPosParam *phy, SPhyPhysicalStatus *status) {
  if (phy == nullptr || status == nullptr) return 1;
  const std::string dir = PhyDir(phy);
  const std::pair<const char *, SPhyLinkrateStatus *> rates[] = {{"/maximum_linkrate", &status->max},
                                                                  {"/negotiated_linkrate", &status->negotiated}};
  for (const auto &r : rates) {
    char text[32] = {0};
    std::string path = dir + r.first;
    int ret = ReadTextFile(path, text, sizeof text);
    if (ret == 0) ret = GetPhyLinkrate(text, r.second);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]get linkrate from [%s] failed %d", path.c_str(), ret);
      return 1;
    }
  }
  int ret = GetPhyDiskPresentStatus(phy, &status->disk);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]get phy disk status failed %d", ret);
    return 1;
  }
  return 0;
}

EPhyLogicalStatus ParsePhyPhysicalStatus(const SPhyPhysicalStatus *s) {
  if (s->disk != PHY_DISK_STATUS_CONNECTED) return PHY_STATUS_NO_DISK;
  if (s->negotiated.status == PHY_LINK_STATUS_DISABLE) return PHY_STATUS_DISABLE;
  if (s->negotiated.status != PHY_LINK_STATUS_NEGOTIATED) return PHY_STATUS_DISCONNECTED;
  // Rates are floats read from text, so they count as equal within 0.001 and as real above 0.001.
  float diff = s->max.linkRate - s->negotiated.linkRate;
  if (diff < 0) diff = -diff;
  if (s->max.linkRate > 0.001f && s->negotiated.linkRate > 0.001f && diff < 0.001f) return PHY_STATUS_FULL_SPEED;
  return PHY_STATUS_SPEED_DOWN;
}

// The count scheme of SyncExpanderPresentAlarm with the state held by the caller. From FULL_SPEED,
// the rounds SPEED_DOWN, DISCONNECTED, SPEED_DOWN all match the raising row, so the third sends; a
// FULL_SPEED or NO_DISK round in between sets the count back to 0.
int SyncPhyLinkrateAlarm(const SPhyPosParam *phy, EPhyLogicalStatus *lastStatus, int *syncCount,
                         EPhyLogicalStatus newStatus) {
  if (phy == nullptr || lastStatus == nullptr || syncCount == nullptr) return DA_ERR_PARA;
  const SPhyLinkrateAlarmMap *row = GetPhyAlarmMap(*lastStatus, newStatus);
  if (row == nullptr) {
    *lastStatus = newStatus;
    *syncCount = 0;
    return 0;
  }
  ++*syncCount;
  if (*syncCount < row->syncCount) {
    ORU_LOG(ORU_LOG_INFO,
            "[alarm_phy]delay to %s alarm, exp id %d, phy id %d, last status %d, new status %d, waiting sync[%d/%d]...",
            row->alarmType == ORU_ALARM_TYPE_RESUME ? "resume" : "send", phy->expId, phy->PhyId, *lastStatus,
            newStatus, *syncCount, row->syncCount);
    return 0;
  }
  std::string location = std::string(g_agent_sys_val.node_manager_ip) + ";" +
                         (phy->expId < 0 ? std::string("N/A") : std::to_string(phy->expId)) + ";" +
                         std::to_string(phy->PhyId);
  oru_alarm_t alarm;
  if (!FillAlarm(&alarm, ALARM_ID_PHY, row->alarmType, location)) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]format location info failed");
    return 1;
  }
  int ret = oru_send_alarm(&alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]send phy status alarm failed %d, type %d", ret, row->alarmType);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO,
          "[alarm_phy]send phy status alarm success, exp id %d, phy id %d, old status = %d, new status = %d",
          phy->expId, phy->PhyId, *lastStatus, newStatus);
  *lastStatus = newStatus;
  *syncCount = 0;
  return 0;
}

void *OruAlarmPhyInit(int hardwareType) {
  auto *ctx = static_cast<SPhyAlarmCtx *>(calloc(1, sizeof(SPhyAlarmCtx)));
  if (ctx == nullptr) return nullptr;
  // ctx comes zeroed from calloc, so OruAlarmPhyDestroy can free a context at whatever step the
  // init stopped: pointers not yet set are null.
  ctx->phyList = static_cast<SPhyPosParam *>(calloc(PHY_MAX_NUM, sizeof(SPhyPosParam)));
  if (ctx->phyList == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]allocate memory for phy list failed");
    free(ctx);
    return nullptr;
  }
  int ret = LoadAllPhyFromFileSystem(hardwareType, ctx->phyList, &ctx->phyNum);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]load all phy from file system failed %d", ret);
    (void)OruAlarmPhyDestroy(ctx);
    return nullptr;
  }
  // At least one element, since calloc of zero may return null and a machine without phys would
  // look like a failed allocation.
  size_t n = ctx->phyNum > 0 ? static_cast<size_t>(ctx->phyNum) : 1;
  ctx->phyLastStatus = static_cast<EPhyLogicalStatus *>(calloc(n, sizeof(EPhyLogicalStatus)));
  if (ctx->phyLastStatus == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]alloc memory for phy status failed");
    (void)OruAlarmPhyDestroy(ctx);
    return nullptr;
  }
  // Set before the first round so that it matches a row: a phy at full speed sends a resume at
  // once, a slowed one an alarm on the third round.
  for (int i = 0; i < ctx->phyNum; ++i) ctx->phyLastStatus[i] = PHY_STATUS_INIT;
  ctx->syncCount = static_cast<int *>(calloc(n, sizeof(int)));
  if (ctx->syncCount == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]alloc memory for sync count failed");
    (void)OruAlarmPhyDestroy(ctx);
    return nullptr;
  }
  for (int i = 0; i < ctx->phyNum; ++i) {
    const SPhyPosParam &p = ctx->phyList[i];
    ORU_LOG(ORU_LOG_INFO, "No: %d, exp scsi host: %d, exp target num: %d, server node id: %d, exp id: %d, phy id: %d",
            i, p.expScsiHost, p.expTargetNum, static_cast<int>(p.serverNodeId), p.expId, p.PhyId);
  }
  ORU_LOG(ORU_LOG_INFO, "[alarm_init]init success");
  return ctx;
}

int OruAlarmPhyExecute(void *context) {
  auto *ctx = static_cast<SPhyAlarmCtx *>(context);
  if (ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]null context to be handle");
    return DA_ERR_PARA;
  }
  for (int i = 0; i < ctx->phyNum; ++i) {
    const SPhyPosParam &phy = ctx->phyList[i];
    SPhyPhysicalStatus physical{};
    int ret = GetPhyPhysicalStatus(&phy, &physical);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]get phy physical status failed %d, exp id %d, phy id %d", ret, phy.expId,
              phy.PhyId);
      ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]get phy status failed %d", ret);
      // A phy that cannot be read keeps its last status and count, and the next one is handled;
      // the round still returns 0.
      continue;
    }
    // phyList, phyLastStatus and syncCount share the index i, so their order must not change after
    // init.
    ret = SyncPhyLinkrateAlarm(&phy, &ctx->phyLastStatus[i], &ctx->syncCount[i], ParsePhyPhysicalStatus(&physical));
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "[alarm_phy]sync phy status failed %d", ret);
  }
  return 0;
}

int OruAlarmPhyDestroy(void *context) {
  auto *ctx = static_cast<SPhyAlarmCtx *>(context);
  if (ctx != nullptr) {
    // The members go before ctx, which holds their pointers.
    free(ctx->phyList);
    free(ctx->phyLastStatus);
    free(ctx->syncCount);
    free(ctx);
  }
  ORU_LOG(ORU_LOG_INFO, "destroy task context success");
  return 0;
}
