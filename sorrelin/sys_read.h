// Read keep-alive of the system disks and the ZooKeeper disk: one thread per disk reading one
// 512-byte sector at a time with O_DIRECT, at a raised priority, while its group is ready.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

enum SysDiskReadStat { READ_NOT_READY = 0, READ_READY = 1 };

enum DiskPurpose { E_DISK_PURPOSE_UNKNOWN = 0, E_DISK_PURPOSE_SYS = 1, E_DISK_PURPOSE_ZK = 2, E_DISK_PURPOSE_BUTT = 3 };

struct DiskPurposeStrMap {
  DiskPurpose val;
  const char *str;
};

struct SingleDiskReadIoInfo {
  char diskName[64];   // device path, such as /dev/sda
  char diskModel[64];
  uint32_t ouiId;
  uint64_t readOffset;  // in 512-byte sectors
  int readFd;           // -1 when closed
  uint64_t readCnt;     // reads since the descriptor was opened
  uint8_t rsv[32];
};

// A group's state and its entries' path, model, OUI and offset are shared by the service thread, which
// sets them, and the group's reading threads: sys_read.cpp reads and writes them under one lock. readFd
// and readCnt belong to the entry's reading thread.
struct SysDiskReadIoInfo {
  uint32_t diskNum;
  SysDiskReadStat state;
  SingleDiskReadIoInfo diskInfo[2];
};

#define ROOT_READ_SEQ_LIMIT 102400
#define ROOT_SYS_DISK_NUM 2
#define ROOT_ZK_DISK_NUM 1

extern SysDiskReadIoInfo g_sysDiskReadIoInfo;
extern SysDiskReadIoInfo g_zkDiskReadIoInfo;
extern const DiskPurposeStrMap g_diskPurposeStrMap[2];

// 0 when the service thread was started or is not needed; 1 when it failed to start.
int StartSysDiskCheckService();
int StartZkDiskCheckService();

int SetSysDiskIoMqAlgorithm(const char *diskName);
int SetOstrinOsFlushCacheFenceSwitch(DiskPurpose purpose, const char *diskName, bool enable);
int CloseSysDiskOsFlushCache();
int GetSysReadFd(const char *diskName, int *readFd);
int SetThreadPolicy2Io(pthread_attr_t *attr);
int SetTreadPri2Io();

// Whether a disk of the group needs the keep-alive reads.
bool SysDiskNeedReadIo(const SingleDiskReadIoInfo *disk);
bool ZkDiskNeedReadIo(const SingleDiskReadIoInfo *disk);

// Group initialisation as the service threads run it; 0 when the group may go ready.
int InitSysDiskGroup();
int InitZkDiskGroup();

// Tests: one round's take of the reading thread of group's entry slot (its copy of the entry's shared
// part, under the lock); false while the group is not ready.
bool TEST_TakeReadyDisk(SysDiskReadIoInfo *group, uint32_t slot, SingleDiskReadIoInfo *out);
