/*
 * Turns text into values with bounded scans and string splitting, and reports bad input through
 * the return value. The functions keep no state between calls. The ones taking a FILE read on from
 * its current position and leave closing it to the caller. Outputs that are converted after the
 * scan stay unchanged when an item is refused, while buffers filled by the scan itself may already
 * be written, so callers must check the result before using either.
 */
#include "disk_health/disk_health_parse.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "config/oru_conf_var.h"
#include "disk_health/m2_check.h"
#include "disk_health/temperature.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"

namespace {
constexpr size_t kDiskstatsLineLen = 256;
constexpr size_t kEpLineLen = 1024;
}  // namespace

// For "8 17 sdb 11 0 0 0 22 0 0 0 0 33 44" this yields rd_ios 11, wr_ios 22, tot_ticks 33 and
// rq_ticks 44. Fields after the fourteenth are ignored, so longer lines still match. The record is
// written only on a match.
int DiskstatsFind(FILE *f, const char *short_name, DiskstatsCounters *out) {
  char line[kDiskstatsLineLen];
  while (fgets(line, sizeof(line), f) != nullptr) {
    unsigned major = 0, minor = 0, in_flight = 0, ms_io = 0, weighted = 0, ms_write = 0;
    char name[kDiskstatsLineLen];
    unsigned long rd = 0, rd_merged = 0, rd_sectors = 0, ms_read = 0, wr = 0, wr_merged = 0, wr_sectors = 0;
    int n = sscanf(line, "%u %u %255s %lu %lu %lu %lu %lu %lu %lu %u %u %u %u", &major, &minor, name, &rd,
                   &rd_merged, &rd_sectors, &ms_read, &wr, &wr_merged, &wr_sectors, &ms_write, &in_flight, &ms_io,
                   &weighted);
    // The whole name is compared, so "sdb" does not pick up the counters of "sdbb".
    if (n != 14 || strcmp(name, short_name) != 0) continue;
    out->rd_ios = rd;
    out->wr_ios = wr;
    out->tot_ticks = ms_io;
    out->rq_ticks = weighted;
    return 0;
  }
  return 1;
}

EpStatusRead ReadEpStatus(FILE *f, int *status) {
  char line[kEpLineLen] = {0};
  if (fgets(line, sizeof(line), f) == nullptr) return EpStatusRead::kNoLine;
  unsigned v = 0;
  // The scan takes an optional 0x prefix and stops at the first character that is no hex digit:
  // "0x1f" gives 31.
  if (sscanf(line, "%x", &v) != 1) return EpStatusRead::kNotHex;
  *status = static_cast<int>(v);
  return EpStatusRead::kOk;
}

std::vector<std::string> SplitAnswerItems(const char *value) {
  std::vector<std::string> out;
  std::string v(value);
  size_t at = 0;
  // Equality matters here: for "a@" the position reaches the size, 2, and one last empty item is
  // added. After a final item the position is size + 1, which ends the loop.
  while (at <= v.size()) {
    size_t end = v.find('@', at);
    if (end == std::string::npos) end = v.size();
    out.push_back(v.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// An empty path, or one longer than 255 characters, makes the scan stop before the flag and the
// item is refused.
bool ParseDirSpaceItem(const std::string &item, char (&dir)[kAnswerPathLen], int *is_resume) {
  char flag[2] = {0};
  if (sscanf(item.c_str(), "%255[^,],%1[^,]", dir, flag) != 2) return false;
  *is_resume = atoi(flag);
  return true;
}

bool ParsePartitionStatusItem(const std::string &item, char (&path)[kAnswerPathLen], int *status) {
  char st[4] = {0};
  if (sscanf(item.c_str(), "%255[^,],%3[^,]", path, st) != 2) return false;
  *status = atoi(st);
  return true;
}

// A result of 1 means the path was read but no number followed. Empty text gives EOF, which is
// negative, so compare with 2 rather than test for non-zero.
int ParseInodeUsageItem(const std::string &item, char (&path)[kAnswerPathLen], unsigned *usage) {
  return sscanf(item.c_str(), "%255[^,],%u", path, usage);
}

long PositiveNumber(const char *text) {
  int v = 0;
  if (text == nullptr || OruSettingNumberAs(text, &v, OruSettingRange::Of<int>(1)) != OruSettingVerdict::kTaken) {
    return -1;
  }
  return v;
}

bool ParseFlushResult(const char *value, int *result) {
  char tail = 0;
  // The extra character catches any tail: "0" converts one field and passes, while "0x" converts
  // two and fails, with the result already written.
  return sscanf(value, "%d%c", result, &tail) == 1;
}

bool ParseM2Location(const char *value, int *location) { return sscanf(value, "%d", location) == 1; }

std::vector<std::string> MainStorageDiskEsns(FILE *f, size_t max) {
  std::vector<std::string> out;
  char line[257];
  while (out.size() < max && fgets(line, sizeof(line), f) != nullptr) {
    char value[256] = {0};
    // The skipped OSD numbers do not count as conversions, so success is 1. The length limit
    // applies before the cut: "osd_0_3_para=ESN1_2_7" yields "ESN1_2".
    if (sscanf(line, "osd_%*d_%*d_para=%255s", value) != 1 || strlen(value) > 63) continue;
    char *cut = strrchr(value, '_');
    if (cut != nullptr) *cut = '\0';
    out.emplace_back(value);
  }
  return out;
}

std::vector<M2Disk> M2DiskList(const _ds_m2_disk_info_t *entries, int disk_num) {
  std::vector<M2Disk> out;
  int n = disk_num;
  if (n > DS_MAX_DISK_NUM) n = DS_MAX_DISK_NUM;
  // A negative count gives an empty list.
  for (int i = 0; i < n; ++i) {
    const char *name = entries[i].dev_name;
    out.push_back({i, std::string(name, strnlen(name, sizeof entries[i].dev_name))});
  }
  return out;
}

int GetM2ConfigVaule(const char *monitor_file, const char *p_name, int defaultValue) {
  char *value = nullptr;
  if (monitor_file == nullptr || p_name == nullptr || GetConfVarWithPound(monitor_file, p_name, &value) != 0) {
    free(value);
    // A missing key's default goes to the system log, not the run log.
    oru_syslog(LOG_INFO, "Can't get m2 p_name=%s from %s file, set default=%d", p_name != nullptr ? p_name : "",
               monitor_file != nullptr ? monitor_file : "", defaultValue);
    return defaultValue;
  }
  // This reader keeps blanks in the value: " 30" is no whole number either.
  int v = defaultValue;
  std::string refusal;
  if (!OruSettingTake(monitor_file, p_name, value, &v, &refusal, OruSettingRange::Of<int>(1))) {
    ORU_LOG(ORU_LOG_WARN, "%s, default %d used", refusal.c_str(), defaultValue);
    v = defaultValue;
  }
  // The reader hands over the value's memory, so both ways out of the function free it.
  free(value);
  return v;
}

int agent_analysis_info_from_command(const char *value, int *cpuTemp, int *tuyeyeTemp) {
  if (value == nullptr || cpuTemp == nullptr || tuyeyeTemp == nullptr) return 1;
  std::vector<std::string> pieces;
  std::string v(value);
  size_t at = 0;
  // Empty pieces are skipped, unlike in SplitAnswerItems: "@45@50" gives 45 and 50. Scanning stops
  // after two pieces, so further text is ignored.
  while (at <= v.size() && pieces.size() < 2) {
    size_t end = v.find('@', at);
    if (end == std::string::npos) end = v.size();
    if (end > at) pieces.push_back(v.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.size() < 2) {
    ORU_LOG(ORU_LOG_ERROR, "strtok_r fail, value:%s.", value);
    return 1;
  }
  *cpuTemp = atoi(pieces[0].c_str());
  *tuyeyeTemp = atoi(pieces[1].c_str());
  return 0;
}
