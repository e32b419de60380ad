#include "smart_map.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "disk_io.h"
#include "root_line.h"
#include "root_log.h"
#include "root_path.h"
#include "safemem.h"

const DiskValueCalculatorTypeMap g_diskValueCalcMap[2] = {
    {"Value", SmartValDefCalculator},
    {"RawValue", SmartRawValDefCalculator},
};

#define ROW(vendor, model, pe, sb, tw, unit, off, on, size, calc) \
  {model, vendor, pe, sb, tw, unit, off, on, 6000, 9000, 80, 60, 3, size, calc}
const VendorSmartMap g_vendorSmartDefaultMap[ROOT_SMART_DEFAULT_ROWS] = {
    ROW("SMI", "ME619GXEHDE3TE", 167, 231, 245, 32, 198, 160, 240, SmartRawValDefCalculator),
    ROW("SMI", "ME619GXEHDE3AE", 167, 231, 245, 32, 198, 160, 240, SmartRawValDefCalculator),
    ROW("SMI", "ME619HXELDF3TE", 167, 231, 245, 32, 198, 160, 240, SmartRawValDefCalculator),
    ROW("GOKE", "GG4ZT240S3CN6SP", 167, 202, 233, 32, -1, 160, 240, SmartValDefCalculator),
    ROW("LITE_ON", "LITEON CV8-8E240", 173, 232, 233, 32, 187, -1, 240, SmartValDefCalculator),
    ROW("SSSTC", "SSSTC CV8-8E240", 173, 232, 233, 32, 187, -1, 240, SmartValDefCalculator),
    ROW("SMI", "ME619DXFMDE6TF", 167, 231, 245, 32, 198, 160, 480, SmartRawValDefCalculator),
    ROW("SMI", "ME619DXFMDE6AF", 167, 231, 245, 32, 198, 160, 480, SmartRawValDefCalculator),
    ROW("SMI", "ME619DXFNEC6CF", 167, 231, 245, 32, 198, 160, 480, SmartRawValDefCalculator),
    ROW("GOKE", "GG4ZT480S3CN6SP", 167, 202, 233, 32, -1, 160, 480, SmartValDefCalculator),
    ROW("SWISSBIT", "SFSA480GM1AA4TO-C-OC-616-STD", 167, 249, 235, 0.03125f, 198, 160, 480,
        SmartRawValDefCalculator),
};
#undef ROW

static_assert(sizeof(VendorSmartMap) == 152, "map entry size bounds the map file's line count");

DiskSmartInfoMaps g_diskSmartMap = {nullptr, 0, PTHREAD_RWLOCK_INITIALIZER};

namespace {

std::mutex g_loadMutex;
// Never destroyed: a thread may still wait on it while the process exits.
std::condition_variable &g_loadCond = *new std::condition_variable;
bool g_loadDone = false;

constexpr char kModelTrim[] = " \n\r\t";

const char *kMapLinePattern =
    "%31[^,],%63[^=]= PE : %d , SpareBlock : %d , TotalNANDWrite : %d , TotalNANDWriteUnit : %f , "
    "OffLineUNC : %d , OnLineUNC : %d , PeLevel1 : %d , PeLevel2 : %d , SpareBlockLevel1 : %d , "
    "SpareBlockLevel2 : %d , UncThreshold : %d , DeviceSize : %d , %31[^ \r\n]";

SmartRawValCalculator FindCalculator(const char *name) {
  for (const auto &row : g_diskValueCalcMap) {
    if (strcasecmp(row.name, name) == 0) return row.calculator;
  }
  return nullptr;
}

bool IsSkippedLine(const char *line) {
  const char *p = line + strspn(line, " \t");
  if (*p == '#') return true;
  return line[strspn(line, " \t\r\n")] == '\0';
}

int CountLines(const char *path, long *lines) {
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "open the file(%s) failed - err number = %d, err string = %s", path, e, strerror(e));
    return -1;
  }
  char line[1024];
  long n = 0;
  while (RootReadLine(fp, line, sizeof(line))) {
    if (++n > ROOT_SMART_MAP_MAX_LINES) {
      fclose(fp);
      ROOT_LogText(ROOT_LOG_ERROR, "too many lines: %ld >= %d", n, ROOT_SMART_MAP_MAX_LINES);
      return -1;
    }
  }
  fclose(fp);
  *lines = n;
  return 0;
}

bool ParseMapLine(const char *line, VendorSmartMap *m) {
  memset(m, 0, sizeof(*m));
  char calc[32] = {0};
  int n = sscanf_s(line, kMapLinePattern, m->vendor, sizeof(m->vendor), m->deviceModel, sizeof(m->deviceModel),
                   &m->PESmartId, &m->spareBlockSmartId, &m->totalNANDWriteSmartId, &m->totalNANDWriteUnit,
                   &m->offLineUNCSmartId, &m->onLineUNCSmartId, &m->peLevel1, &m->peLevel2, &m->spareBlockLevel1,
                   &m->spareBlockLevel2, &m->uncThreshold, &m->deviceSize, calc, sizeof(calc));
  if (n < 15) {
    ROOT_LogText(ROOT_LOG_ERROR, "parse line content failed: %d, content: %s", n, line);
    return false;
  }
  m->rawValuecalculator = FindCalculator(calc);
  if (m->rawValuecalculator == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "unknown calculator name: %s", calc);
    ROOT_LogText(ROOT_LOG_ERROR, "parse raw value calculator failed, name: %s, line: %s", calc, line);
    return false;
  }
  return true;
}

void LogMaps() {
  pthread_rwlock_rdlock(&g_diskSmartMap.rwlock);
  ROOT_LogText(ROOT_LOG_INFO, "Disk smart maps length: %zu, maps:", g_diskSmartMap.mapLen);
  for (size_t i = 0; i < g_diskSmartMap.mapLen; ++i) {
    const VendorSmartMap &m = g_diskSmartMap.maps[i];
    ROOT_LogText(ROOT_LOG_INFO,
                 "index: %zu, vendor: %s, model: %s, size: %d GB, Smart id: (PE: %d, spare block: %d, total nand "
                 "write: %d, total nand write unit: %f, offline UNC: %d, online UNC: %d, PeLevel1 : %d , PeLevel2 : "
                 "%d, SpareBlockLevel1 : %d , SpareBlockLevel2 : %d , UncThreshold : %d )",
                 i, m.vendor, m.deviceModel, m.deviceSize, m.PESmartId, m.spareBlockSmartId, m.totalNANDWriteSmartId,
                 (double)m.totalNANDWriteUnit, m.offLineUNCSmartId, m.onLineUNCSmartId, m.peLevel1, m.peLevel2,
                 m.spareBlockLevel1, m.spareBlockLevel2, m.uncThreshold);
  }
  pthread_rwlock_unlock(&g_diskSmartMap.rwlock);
}

// True for ROOT_DISK_OK; else logs why the device could not be read.
bool DiskReadOk(int rc) {
  if (rc == ROOT_DISK_OK) return true;
  ROOT_LogText(ROOT_LOG_DEBUG, rc == ROOT_DISK_OPEN_FAILED ? "DEVICE FILE NAME ERROR" : "IOCTL CALL ERROR");
  return false;
}

void MarkLoadDone() {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  g_loadDone = true;
  g_loadCond.notify_all();
}

}  // namespace

uint64_t SmartValDefCalculator(const unsigned char *data, size_t offset) { return data[offset + 3]; }

uint64_t SmartRawValDefCalculator(const unsigned char *data, size_t offset) {
  uint64_t v = 0;
  for (int i = 10; i >= 5; --i) v = (v << 8) | data[offset + (size_t)i];
  return v;
}

void OverwriteDiskSmartMapsToCache(VendorSmartMap *maps, size_t len) {
  pthread_rwlock_wrlock(&g_diskSmartMap.rwlock);
  free(g_diskSmartMap.maps);
  g_diskSmartMap.maps = maps;
  g_diskSmartMap.mapLen = len;
  pthread_rwlock_unlock(&g_diskSmartMap.rwlock);
}

void TEST_ResetDiskSmartMaps() {
  OverwriteDiskSmartMapsToCache(nullptr, 0);
  std::lock_guard<std::mutex> lock(g_loadMutex);
  g_loadDone = false;
}

int LoadDiskSmartMapsFromProfile(const char *path) {
  long lines = 0;
  if (CountLines(path, &lines) != 0 || lines < 1) {
    ROOT_LogText(ROOT_LOG_ERROR, "get the line num of smart info file failed, file: %s", path);
    return -1;
  }
  auto *table = static_cast<VendorSmartMap *>(calloc((size_t)lines, sizeof(VendorSmartMap)));
  if (table == nullptr) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "allocate memory for disk smart map failed - err number = %d, err string = %s", e,
                 strerror(e));
    return -1;
  }
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    int e = errno;
    ROOT_LogText(ROOT_LOG_ERROR, "open the file(%s) failed - err number = %d, err string = %s", path, e, strerror(e));
    free(table);
    return -1;
  }
  size_t used = 0;
  char line[1024];
  // A line is read in its first 1023 characters; the rest of a longer one is no line of its own (the
  // tail of a commented-out line would otherwise be taken as an entry).
  while (used < (size_t)lines && RootReadLine(fp, line, sizeof(line))) {
    if (IsSkippedLine(line)) {
      ROOT_LogText(ROOT_LOG_DEBUG, "skip comment line: %s", line);
      continue;
    }
    if (!ParseMapLine(line, &table[used])) {
      ROOT_LogText(ROOT_LOG_ERROR, "parse smart info failed");
      continue;
    }
    ++used;
  }
  fclose(fp);
  OverwriteDiskSmartMapsToCache(table, used);
  return 0;
}

int InitDiskSmartInfoMaps() {
  std::string path = RootRooted(ROOT_SMART_MAP_FILE);
  int rc = LoadDiskSmartMapsFromProfile(path.c_str());
  if (rc == 0) {
    ROOT_LogText(ROOT_LOG_INFO, "load disk smart maps from profile success");
  } else {
    ROOT_LogText(ROOT_LOG_WARN, "load disk smart maps from profile failed: %d, try to load it from default table", rc);
    auto *table = static_cast<VendorSmartMap *>(malloc(sizeof(g_vendorSmartDefaultMap)));
    if (table == nullptr) {
      int e = errno;
      ROOT_LogText(ROOT_LOG_ERROR, "allocate memory for disk smart map failed - err number = %d, err string = %s", e,
                   strerror(e));
      ROOT_LogText(ROOT_LOG_INFO, "load disk smart maps from default table failed: %d", -1);
      MarkLoadDone();
      return -1;
    }
    memcpy(table, g_vendorSmartDefaultMap, sizeof(g_vendorSmartDefaultMap));
    OverwriteDiskSmartMapsToCache(table, ROOT_SMART_DEFAULT_ROWS);
    ROOT_LogText(ROOT_LOG_INFO, "load disk smart maps from default table success");
  }
  LogMaps();
  MarkLoadDone();
  return 0;
}

void WaitDiskSmartMapsLoadDone() {
  std::unique_lock<std::mutex> lock(g_loadMutex);
  g_loadCond.wait(lock, [] { return g_loadDone; });
}

int DumpMapByDiskModel(const char *model, VendorSmartMap *map) {
  if (model == nullptr || map == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "invalid input param");
    return -1;
  }
  int rc = -1;
  pthread_rwlock_rdlock(&g_diskSmartMap.rwlock);
  for (size_t i = 0; i < g_diskSmartMap.mapLen; ++i) {
    if (strcmp(g_diskSmartMap.maps[i].deviceModel, model) == 0) {
      *map = g_diskSmartMap.maps[i];
      rc = 0;
      break;
    }
  }
  pthread_rwlock_unlock(&g_diskSmartMap.rwlock);
  if (rc != 0) ROOT_LogText(ROOT_LOG_ERROR, "cannot find the map by the disk model: %s", model);
  return rc;
}

bool IsSMIVendorByDeviceModel(const char *model) {
  VendorSmartMap m;
  return DumpMapByDiskModel(model, &m) == 0;
}

bool IsInAlarmWhiteVendorList(const char *model) { return IsSMIVendorByDeviceModel(model); }

void Ltrim(char *text, size_t size, const char *characters) {
  if (text == nullptr || size == 0 || characters == nullptr) return;
  text[size - 1] = '\0';
  size_t skip = strspn(text, characters);
  if (skip > 0) memmove(text, text + skip, strlen(text + skip) + 1);
}

void Rtrim(char *text, size_t size, const char *characters) {
  if (text == nullptr || size == 0 || characters == nullptr) return;
  size_t len = strnlen(text, size);
  while (len > 0 && strchr(characters, text[len - 1]) != nullptr && text[len - 1] != '\0') text[--len] = '\0';
}

int QueryDeviceModel(const char *devicePath, char *model, size_t size) {
  unsigned char identity[ROOT_ATA_SECTOR];
  int rc = devicePath != nullptr && model != nullptr ? RootReadAtaIdentity(devicePath, identity) : ROOT_DISK_OPEN_FAILED;
  if (!DiskReadOk(rc)) return -1;
  errno_t e = memcpy_s(model, size > ROOT_ATA_MODEL_LEN ? size : 0, identity + ROOT_ATA_MODEL_OFFSET, ROOT_ATA_MODEL_LEN);
  if (e != EOK) {
    ROOT_LogText(ROOT_LOG_DEBUG, "mem copy failed: %d, src size: %zu, dst size: %zu", e, (size_t)ROOT_ATA_MODEL_LEN, size);
    return -1;
  }
  model[ROOT_ATA_MODEL_LEN] = '\0';
  Ltrim(model, size, kModelTrim);
  Rtrim(model, size, kModelTrim);
  return 0;
}

int QuerySmartRawValueById(int id, const char *devicePath, const VendorSmartMap *map, uint64_t *value) {
  unsigned char data[ROOT_ATA_SECTOR];
  int rc = RootReadSmartData(devicePath, data);
  if (!DiskReadOk(rc)) return -1;
  for (size_t i = 0; i < ROOT_SMART_ATTR_NUM; ++i) {
    size_t off = ROOT_SMART_ATTR_START + i * ROOT_SMART_ATTR_LEN;
    if (id < 0 || data[off] != (unsigned)id) continue;
    *value = id == map->spareBlockSmartId && map->rawValuecalculator != nullptr ? map->rawValuecalculator(data, off)
                                                                                : SmartRawValDefCalculator(data, off);
    return 0;
  }
  ROOT_LogText(ROOT_LOG_DEBUG, "QUERY RAW VALUE ERROR");
  return -1;
}

namespace {

bool MapOf(const char *model, VendorSmartMap *m) {
  if (model == nullptr) return false;
  pthread_rwlock_rdlock(&g_diskSmartMap.rwlock);
  bool found = false;
  for (size_t i = 0; i < g_diskSmartMap.mapLen && !found; ++i) {
    if (strcmp(g_diskSmartMap.maps[i].deviceModel, model) == 0) {
      *m = g_diskSmartMap.maps[i];
      found = true;
    }
  }
  pthread_rwlock_unlock(&g_diskSmartMap.rwlock);
  if (!found) ROOT_LogText(ROOT_LOG_DEBUG, "query smart map by model failed: %d, model: %s", -1, model);
  return found;
}

uint64_t AttrOrZero(int id, const char *devicePath, const VendorSmartMap &m) {
  uint64_t v = 0;
  return QuerySmartRawValueById(id, devicePath, &m, &v) == 0 ? v : 0;
}

bool ModelOf(const char *devicePath, char model[64]) {
  memset(model, 0, 64);
  if (QueryDeviceModel(devicePath, model, 64) != 0) {
    ROOT_LogText(ROOT_LOG_DEBUG, "QUERY DEVICE MODEL ERROR");
    return false;
  }
  return true;
}

}  // namespace

uint64_t QueryPE(const char *devicePath, const char *model) {
  VendorSmartMap m;
  if (!MapOf(model, &m)) return 0;
  uint64_t pe = AttrOrZero(m.PESmartId, devicePath, m);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, PE ID = %d, PE = %lld", devicePath, m.PESmartId, (long long)pe);
  return pe;
}

uint64_t QuerySpareBlock(const char *devicePath, const char *model) {
  VendorSmartMap m;
  if (!MapOf(model, &m)) return 0;
  uint64_t sb = AttrOrZero(m.spareBlockSmartId, devicePath, m);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, SPARE BLOCK ID = %d, SPARE BLOCK Percent = %lld", devicePath,
               m.spareBlockSmartId, (long long)sb);
  return sb;
}

uint64_t QueryUNC(const char *devicePath, const char *model) {
  VendorSmartMap m;
  if (!MapOf(model, &m)) return 0;
  uint64_t unc = AttrOrZero(m.offLineUNCSmartId, devicePath, m) + AttrOrZero(m.onLineUNCSmartId, devicePath, m);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, OFFLINE UNC ID = %d, ONLINE UNC ID = %d, UNC = %lld", devicePath,
               m.offLineUNCSmartId, m.onLineUNCSmartId, (long long)unc);
  return unc;
}

uint64_t QueryTotalWrite(const char *devicePath) {
  char model[64];
  VendorSmartMap m;
  if (!ModelOf(devicePath, model) || !MapOf(model, &m)) return 0;
  uint64_t tw = AttrOrZero(m.totalNANDWriteSmartId, devicePath, m);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, TOTAL WRITE ID = %d, TOTAL WRITE = %lld", devicePath,
               m.totalNANDWriteSmartId, (long long)tw);
  return tw;
}

float QueryTotalWriteUnit(const char *devicePath) {
  char model[64];
  VendorSmartMap m;
  if (!ModelOf(devicePath, model) || !MapOf(model, &m)) return 0.0f;
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DEVICE MODEL = %s", devicePath, model);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, TOTAL WRITE UNIT = %fMB", devicePath, (double)m.totalNANDWriteUnit);
  return m.totalNANDWriteUnit;
}

int QueryDeviceSize(const char *devicePath) {
  char model[64];
  VendorSmartMap m;
  if (!ModelOf(devicePath, model) || !MapOf(model, &m)) return 0;
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DEVICE MODEL = %s", devicePath, model);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DEVICE SIZE = %dGB", devicePath, m.deviceSize);
  return m.deviceSize;
}
