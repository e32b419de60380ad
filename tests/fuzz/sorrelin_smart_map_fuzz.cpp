// sorrelin's SMART side on any bytes (the first byte picks), under a sandbox root of its own:
// - the map file uvo_disk_smart_info_maps.cfg, loaded as the total-write monitor loads it at its start:
//   the table holds exactly the lines that the C library's sscanf reads whole with the same pattern (in
//   file order; a line taken in its first 1023 characters, the rest of a longer line no line of its own),
//   their texts ended in their fields, and a file with no such line installs an empty table (an empty
//   file the built-in one); a model looks up its first entry;
// - a disk's 512-byte ATA identity and SMART READ DATA answers (the sandbox's fixture files) read against
//   a map entry: the model is the identity's 40 characters trimmed and ended, and each attribute value
//   is that of the first of the 30 slots holding its id (its current value, or its 48-bit raw value), 0
//   when no slot does.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "disk_io.h"
#include "root_log.h"
#include "root_path.h"
#include "smart_map.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The log stand-in formats each line as the real one does, so that every argument is read.
void Format(const char *format, va_list ap) {
  char line[ROOT_LOG_LINE_LEN];
  vsnprintf(line, sizeof(line), format, ap);
}

// The sandbox root of this process.
const std::string &Root() {
  static const std::string dir = FuzzMakeRoot("nrv_fuzz_smart_map_", {"/opt/kelvane/agent/sorrelin/conf", "/dev"});
  return dir;
}

const char kPattern[] =
    "%31[^,],%63[^=]= PE : %d , SpareBlock : %d , TotalNANDWrite : %d , TotalNANDWriteUnit : %f , "
    "OffLineUNC : %d , OnLineUNC : %d , PeLevel1 : %d , PeLevel2 : %d , SpareBlockLevel1 : %d , "
    "SpareBlockLevel2 : %d , UncThreshold : %d , DeviceSize : %d , %31[^ \r\n]";

// The entries the file should give, read line by line with the C library's own sscanf.
std::vector<VendorSmartMap> Expected(const std::string &text) {
  std::vector<VendorSmartMap> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, std::min<size_t>(end - pos, 1023));
    pos = end + 1;
    line.resize(strnlen(line.c_str(), line.size()));
    const char *p = line.c_str() + strspn(line.c_str(), " \t");
    if (*p == '#' || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    VendorSmartMap m;
    memset(&m, 0, sizeof(m));
    char calc[32] = {0};
    int n = sscanf(line.c_str(), kPattern, m.vendor, m.deviceModel, &m.PESmartId, &m.spareBlockSmartId,
                   &m.totalNANDWriteSmartId, &m.totalNANDWriteUnit, &m.offLineUNCSmartId, &m.onLineUNCSmartId,
                   &m.peLevel1, &m.peLevel2, &m.spareBlockLevel1, &m.spareBlockLevel2, &m.uncThreshold,
                   &m.deviceSize, calc);
    if (n != 15) continue;
    if (strcasecmp(calc, "Value") == 0) {
      m.rawValuecalculator = SmartValDefCalculator;
    } else if (strcasecmp(calc, "RawValue") == 0) {
      m.rawValuecalculator = SmartRawValDefCalculator;
    } else {
      continue;
    }
    out.push_back(m);
  }
  return out;
}

bool SameEntry(const VendorSmartMap &a, const VendorSmartMap &b) {
  // The unit compared bitwise: a "nan" read twice is the same NaN.
  return strcmp(a.vendor, b.vendor) == 0 && strcmp(a.deviceModel, b.deviceModel) == 0 &&
         a.PESmartId == b.PESmartId && a.spareBlockSmartId == b.spareBlockSmartId &&
         a.totalNANDWriteSmartId == b.totalNANDWriteSmartId &&
         memcmp(&a.totalNANDWriteUnit, &b.totalNANDWriteUnit, sizeof(float)) == 0 &&
         a.offLineUNCSmartId == b.offLineUNCSmartId && a.onLineUNCSmartId == b.onLineUNCSmartId &&
         a.peLevel1 == b.peLevel1 && a.peLevel2 == b.peLevel2 && a.spareBlockLevel1 == b.spareBlockLevel1 &&
         a.spareBlockLevel2 == b.spareBlockLevel2 && a.uncThreshold == b.uncThreshold &&
         a.deviceSize == b.deviceSize && a.rawValuecalculator == b.rawValuecalculator;
}

void CheckMapFile(const uint8_t *data, size_t size) {
  FuzzWrite(Root() + ROOT_SMART_MAP_FILE, data, size);
  TEST_ResetDiskSmartMaps();
  check(InitDiskSmartInfoMaps() == 0);
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<VendorSmartMap> want = Expected(text);
  if (size == 0) want.assign(g_vendorSmartDefaultMap, g_vendorSmartDefaultMap + ROOT_SMART_DEFAULT_ROWS);
  check(g_diskSmartMap.mapLen == want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const VendorSmartMap &got = g_diskSmartMap.maps[i];
    check(memchr(got.vendor, '\0', sizeof(got.vendor)) != nullptr);
    check(memchr(got.deviceModel, '\0', sizeof(got.deviceModel)) != nullptr);
    check(SameEntry(got, want[i]));
  }
  for (size_t i = 0; i < want.size(); ++i) {
    size_t first = 0;
    while (strcmp(want[first].deviceModel, want[i].deviceModel) != 0) ++first;
    VendorSmartMap found;
    check(DumpMapByDiskModel(want[i].deviceModel, &found) == 0);
    check(SameEntry(found, want[first]));
  }
}

// The value of attribute id as the sector holds it: the first slot with that id, else none.
bool Attr(const unsigned char *smart, int id, SmartRawValCalculator calc, uint64_t *value) {
  for (size_t i = 0; i < ROOT_SMART_ATTR_NUM; ++i) {
    const unsigned char *a = smart + ROOT_SMART_ATTR_START + i * ROOT_SMART_ATTR_LEN;
    if (id < 0 || a[0] != (unsigned)id) continue;
    uint64_t raw = 0;
    for (int b = 5; b <= 10; ++b) raw |= (uint64_t)a[b] << (8 * (b - 5));
    *value = calc == SmartValDefCalculator ? a[3] : raw;
    return true;
  }
  return false;
}

uint64_t AttrOrZero(const unsigned char *smart, int id, const VendorSmartMap &m) {
  uint64_t v = 0;
  const SmartRawValCalculator calc = id == m.spareBlockSmartId ? m.rawValuecalculator : SmartRawValDefCalculator;
  return Attr(smart, id, calc, &v) ? v : 0;
}

// Input: the identity sector, the SMART sector, then the map entry's five ids (a byte each, 255 for -1)
// and its calculator; what is missing reads as zero.
void CheckDisk(const uint8_t *data, size_t size) {
  unsigned char in[2 * ROOT_ATA_SECTOR + 6] = {0};
  memcpy(in, data, std::min(size, sizeof(in)));
  const unsigned char *identity = in;
  const unsigned char *smart = in + ROOT_ATA_SECTOR;
  const unsigned char *ids = in + 2 * ROOT_ATA_SECTOR;
  const char *dev = "/dev/sdz";
  FuzzWrite(Root() + dev, nullptr, 0);
  FuzzWrite(Root() + dev + ".identify", identity, ROOT_ATA_SECTOR);
  FuzzWrite(Root() + dev + ".smart", smart, ROOT_ATA_SECTOR);

  char model[64];
  memset(model, 0x5A, sizeof(model));
  check(QueryDeviceModel(dev, model, sizeof(model)) == 0);
  std::string raw(reinterpret_cast<const char *>(identity) + ROOT_ATA_MODEL_OFFSET, ROOT_ATA_MODEL_LEN);
  raw.resize(strnlen(raw.c_str(), raw.size()));
  const size_t lead = raw.find_first_not_of(" \n\r\t");
  raw = lead == std::string::npos ? "" : raw.substr(lead, raw.find_last_not_of(" \n\r\t") - lead + 1);
  check(memchr(model, '\0', ROOT_ATA_MODEL_LEN + 1) != nullptr && raw == model);

  auto id = [&](int i) { return ids[i] == 255 ? -1 : (int)ids[i]; };
  VendorSmartMap m = g_vendorSmartDefaultMap[0];
  snprintf(m.deviceModel, sizeof(m.deviceModel), "%s", model);
  m.PESmartId = id(0);
  m.spareBlockSmartId = id(1);
  m.totalNANDWriteSmartId = id(2);
  m.offLineUNCSmartId = id(3);
  m.onLineUNCSmartId = id(4);
  m.rawValuecalculator = ids[5] & 1 ? SmartValDefCalculator : SmartRawValDefCalculator;
  auto *table = static_cast<VendorSmartMap *>(malloc(sizeof(m)));
  check(table != nullptr);
  *table = m;
  OverwriteDiskSmartMapsToCache(table, 1);

  for (int i = 0; i < 5; ++i) {
    uint64_t v = 0x5A5A;
    const bool held = Attr(smart, id(i), id(i) == m.spareBlockSmartId ? m.rawValuecalculator : SmartRawValDefCalculator, &v);
    uint64_t got = 0x5A5A;
    check((QuerySmartRawValueById(id(i), dev, &m, &got) == 0) == held);
    check(got == v);
  }
  check(QueryPE(dev, model) == AttrOrZero(smart, m.PESmartId, m));
  check(QuerySpareBlock(dev, model) == AttrOrZero(smart, m.spareBlockSmartId, m));
  check(QueryUNC(dev, model) == AttrOrZero(smart, m.offLineUNCSmartId, m) + AttrOrZero(smart, m.onLineUNCSmartId, m));
  check(QueryTotalWrite(dev) == AttrOrZero(smart, m.totalNANDWriteSmartId, m));
  check(QueryTotalWriteUnit(dev) == m.totalNANDWriteUnit && QueryDeviceSize(dev) == m.deviceSize);
  OverwriteDiskSmartMapsToCache(nullptr, 0);
}

}  // namespace

void ROOT_LogText(int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  Format(format, ap);
  va_end(ap);
}
void AlarmLog(int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  Format(format, ap);
  va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Root();
  if (data[0] % 2 == 0) {
    CheckMapFile(data + 1, size - 1);
  } else {
    CheckDisk(data + 1, size - 1);
  }
  return 0;
}
