// The SAS topology alarm tasks of the alarm service: expander board presence from the board driver
// (/dev/board_ioctl_op) and the link rate of every SAS PHY (/sys/class/sas_phy with the board SAS
// driver's /proc/voltrasas/disk_present). A fault is alarmed after it has been seen the map's count of
// runs in a row; an alarm that cannot be sent keeps the state so that the next run sends it again.
//
// Threads: the tasks run on the alarm thread; the PHY enumeration takes a lock of its own.
#pragma once

#include <stdint.h>

#include "disk/board_identity.h"
#include "disk/board_ioctl_types.h"


struct AlarmExpanderUnit {
  uint32_t slot;
  EXP_BOARD_STATUS lastStatus;
  int syncCount;
};
struct AlarmExpanderTaskCtx {
  uint32_t num;
  AlarmExpanderUnit expanders[EXP_BOARD_MAX_NUM];
};

typedef enum {
  PHY_STATUS_INIT = 1,
  PHY_STATUS_FULL_SPEED = 2,
  PHY_STATUS_NO_DISK = 4,
  PHY_STATUS_DISABLE = 8,
  PHY_STATUS_SPEED_DOWN = 16,
  PHY_STATUS_DISCONNECTED = 32,
} EPhyLogicalStatus;

typedef enum {
  PHY_LINK_STATUS_NEGOTIATED = 0,
  PHY_LINK_STATUS_DISABLE = 1,
  PHY_LINK_STATUS_UNKNOWN = 2,
} EPhyLinkStatus;

typedef enum { PHY_DISK_STATUS_DISCONNECTED = 0, PHY_DISK_STATUS_CONNECTED = 1 } EPhyDiskStatus;

struct SPhyPosParam {
  int expScsiHost;
  int expTargetNum;  // -1 for a PHY of the host adapter
  BSP_CTRL_BOARD_SLOT_E serverNodeId;
  int expId;  // -1 when unknown
  int PhyId;
};
struct SPhyLinkrateStatus {
  EPhyLinkStatus status;
  float linkRate;  // Gbit/s; -1.0 when none is negotiated
};
struct SPhyPhysicalStatus {
  SPhyLinkrateStatus max;
  SPhyLinkrateStatus negotiated;
  EPhyDiskStatus disk;
};

#define PHY_MAX_NUM 256

struct SPhyAlarmCtx {
  SPhyPosParam *phyList;
  int phyNum;
  EPhyLogicalStatus *phyLastStatus;
  int *syncCount;
};

#define ALARM_ID_EXPANDER_PRESENT 0x1EA62009DLL
#define ALARM_ID_PHY 0x1EA62009ALL

// Task operations of the alarm service table. Execute answers DA_ERR_PARA for a null context;
// destroy accepts null and answers 0.
void *OruAlarmExpanderInit(int hardwareType);
int OruAlarmExpanderExecute(void *ctx);
int OruAlarmExpanderDestroy(void *ctx);
void *OruAlarmPhyInit(int hardwareType);
int OruAlarmPhyExecute(void *ctx);
int OruAlarmPhyDestroy(void *ctx);

// Inner steps, callable on their own.
// The driver's board list into *present. 0, or 1 when the device cannot be opened or the query fails.
int QueryExpanderPresentStaus(AllExpPresent *present);
// Synchronises one board with a reading. 0, or 1 when the alarm could not be sent (state kept).
int SyncExpanderPresentAlarm(AlarmExpanderUnit *unit, EXP_BOARD_STATUS newStatus);
// The PHYs under /sys/class/sas_phy into list (room for PHY_MAX_NUM). 0; 1 when the folder cannot be
// opened or it holds PHY_MAX_NUM PHYs or more.
int LoadAllPhyFromFileSystem(int hardwareType, SPhyPosParam *list, int *num);
// A PHY's position from its folder name ("phy-H:T:P" or "phy-H:P"). 0 or 1.
int ExtractPhyParam(int hardwareType, const char *name, SPhyPosParam *phy);
// Parses a link-rate text. 0 or 1.
int GetPhyLinkrate(const char *text, SPhyLinkrateStatus *rate);
// The PHY's rates and disk presence. 0 or 1.
int GetPhyPhysicalStatus(const SPhyPosParam *phy, SPhyPhysicalStatus *status);
EPhyLogicalStatus ParsePhyPhysicalStatus(const SPhyPhysicalStatus *status);
// Synchronises one PHY with its new logical status. 0, or 1 when the alarm could not be sent.
int SyncPhyLinkrateAlarm(const SPhyPosParam *phy, EPhyLogicalStatus *lastStatus, int *syncCount,
                         EPhyLogicalStatus newStatus);
