// Per-model SMART attribute maps and the SMART queries of the system disks.
//
// The table is loaded once (InitDiskSmartInfoMaps, by the total-write monitor at its start) from the
// map file or, failing that, from the built-in defaults. Lookups copy an entry out under the read lock.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

// (attribute data, offset of the attribute's entry) -> value
typedef uint64_t (*SmartRawValCalculator)(const unsigned char *data, size_t offset);

struct VendorSmartMap {
  char deviceModel[64];
  char vendor[32];
  int PESmartId;
  int spareBlockSmartId;
  int totalNANDWriteSmartId;
  float totalNANDWriteUnit;  // MB per raw unit
  int offLineUNCSmartId;
  int onLineUNCSmartId;
  int peLevel1;
  int peLevel2;
  int spareBlockLevel1;
  int spareBlockLevel2;
  int uncThreshold;
  int deviceSize;  // GB
  SmartRawValCalculator rawValuecalculator;
};

struct DiskValueCalculatorTypeMap {
  const char *name;
  SmartRawValCalculator calculator;
};

struct DiskSmartInfoMaps {
  VendorSmartMap *maps;
  size_t mapLen;
  pthread_rwlock_t rwlock;
};

#define ROOT_SMART_ATTR_NUM 30
#define ROOT_SMART_ATTR_LEN 12
#define ROOT_SMART_ATTR_START 2
#define ROOT_SMART_MAP_MAX_LINES 14128181
#define ROOT_SMART_DEFAULT_ROWS 11

extern const DiskValueCalculatorTypeMap g_diskValueCalcMap[2];
extern const VendorSmartMap g_vendorSmartDefaultMap[ROOT_SMART_DEFAULT_ROWS];
extern DiskSmartInfoMaps g_diskSmartMap;

uint64_t SmartValDefCalculator(const unsigned char *data, size_t offset);     // byte 3: current value
uint64_t SmartRawValDefCalculator(const unsigned char *data, size_t offset);  // bytes 5..10, LSB first

// Loads the map file, else the defaults; 0, or -1 when neither could be installed. Marks the load done
// either way (see WaitDiskSmartMapsLoadDone).
int InitDiskSmartInfoMaps();
// Blocks until InitDiskSmartInfoMaps has finished once (successfully or not).
void WaitDiskSmartMapsLoadDone();
// Loads one map file; 0 with the table installed (possibly empty), or an error code. Each line is read
// in its first 1023 characters; the rest of a longer line is no line of its own.
int LoadDiskSmartMapsFromProfile(const char *path);
// Under the write lock: frees the old table, takes maps (malloc'ed) and its length.
void OverwriteDiskSmartMapsToCache(VendorSmartMap *maps, size_t len);
// Test seam: empties the table and forgets that it was loaded.
void TEST_ResetDiskSmartMaps();

int DumpMapByDiskModel(const char *model, VendorSmartMap *map);
bool IsSMIVendorByDeviceModel(const char *model);
bool IsInAlarmWhiteVendorList(const char *model);

int QueryDeviceModel(const char *devicePath, char *model, size_t size);
int QuerySmartRawValueById(int id, const char *devicePath, const VendorSmartMap *map, uint64_t *value);
uint64_t QueryPE(const char *devicePath, const char *model);
uint64_t QuerySpareBlock(const char *devicePath, const char *model);
uint64_t QueryUNC(const char *devicePath, const char *model);
uint64_t QueryTotalWrite(const char *devicePath);
float QueryTotalWriteUnit(const char *devicePath);
int QueryDeviceSize(const char *devicePath);

void Ltrim(char *text, size_t size, const char *characters);
void Rtrim(char *text, size_t size, const char *characters);
