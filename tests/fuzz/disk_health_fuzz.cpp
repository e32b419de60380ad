// The disk health checks' readers of text other programs write. The first input byte picks the reader,
// the rest is the text: /proc/diskstats, the SDI endpoint status file, a script's '@' list with its
// directory space, file-system status and inode items, the M.2 and temperature scripts' answers, the
// M.2 monitor settings file, the M.2 disk table and the main-storage disks' ESN lines. Beyond the
// sanitizers it checks that paths come back terminated within their field, that a list splits back into
// exactly its text, that numbers and counts stay within their ranges and that a reader that fails
// leaves its output untouched.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/oru_conf_var.h"
#include "disk_health/disk_health_parse.h"
#include "disk_health/m2_check.h"
#include "disk_health/temperature.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

// The flat-file reader's other callees: only masking and errno texts of log lines, and its writers,
// which a read never reaches.
bool OruKeyIsSecret(const char *, size_t) { return false; }
int oru_strerror(int, char *, size_t) { return 1; }
void *oru_malloc_size_limited(const char *, const char *, int, size_t) { __builtin_trap(); }
int load_ini_file(const char *, char *, int *) { __builtin_trap(); }
int refresh_file_to_usb(const char *) { __builtin_trap(); }
int write_string_file_operation_without_mv(int, const char *, const char *) { __builtin_trap(); }
namespace oru_conf {
bool has_line_end(const char *) { __builtin_trap(); }
const char *masked_value(const char *, const char *) { __builtin_trap(); }
}  // namespace oru_conf

namespace {

const char *const kDiskNames[] = {"sda", "nvme0n1", "dm-0", "sdb1"};
const char *const kM2Keys[] = {"m2_flush_check_period", "m2_link_check_period", "m2_flush_exect_time_8",
                               "m2_flush_exect_time_16", "m2_flush_alarm_count"};

bool Terminated(const char *text, size_t field) { return strnlen(text, field) < field; }

void Diskstats(const std::string &text, uint8_t pick) {
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (f == nullptr) return;
  const char *name = kDiskNames[pick % 4];
  DiskstatsCounters c;
  c.rd_ios = 7;
  c.wr_ios = 8;
  c.tot_ticks = 9;
  c.rq_ticks = 10;
  int ret = DiskstatsFind(f, name, &c);
  fclose(f);
  check(ret == 0 || ret == 1);
  if (ret == 0) {
    check(text.find(name) != std::string::npos);
  } else {
    check(c.rd_ios == 7 && c.wr_ios == 8 && c.tot_ticks == 9 && c.rq_ticks == 10);
  }
}

void EpStatus(const std::string &text) {
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (f == nullptr) return;
  int status = -12345;
  EpStatusRead r = ReadEpStatus(f, &status);
  fclose(f);
  if (r != EpStatusRead::kOk) check(status == -12345);
  if (r == EpStatusRead::kNoLine) check(text.empty());
}

void AnswerList(const std::string &text) {
  std::vector<std::string> items = SplitAnswerItems(text.c_str());
  const std::string value(text.c_str());  // the answer ends at its first NUL
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined += '@';
    joined += items[i];
    check(items[i].find('@') == std::string::npos);
  }
  check(joined == value);
  for (const std::string &item : items) {
    char dir[kAnswerPathLen];
    memset(dir, 'x', sizeof dir);
    int is_resume = -12345;
    if (ParseDirSpaceItem(item, dir, &is_resume)) {
      check(Terminated(dir, sizeof dir) && dir[0] != '\0' && strchr(dir, ',') == nullptr);
      check(is_resume >= 0 && is_resume <= 9);
    } else {
      check(is_resume == -12345);
    }
    char path[kAnswerPathLen];
    memset(path, 'x', sizeof path);
    int status = -12345;
    if (ParsePartitionStatusItem(item, path, &status)) {
      check(Terminated(path, sizeof path) && strchr(path, ',') == nullptr);
      check(status >= -99 && status <= 999);
    } else {
      check(status == -12345);
    }
    memset(path, 'x', sizeof path);
    unsigned usage = 0;
    int got = ParseInodeUsageItem(item, path, &usage);
    check(got >= -1 && got <= 2);
    if (got >= 1) check(Terminated(path, sizeof path) && strchr(path, ',') == nullptr);
  }
}

void Numbers(const std::string &text) {
  const char *value = text.c_str();
  long n = PositiveNumber(value);
  check(n == -1 || (n >= 1 && n <= INT_MAX));
  if (n > 0) check(std::to_string(n).size() <= strlen(value));
  int result = 0;
  if (ParseFlushResult(value, &result)) {
    char *end = nullptr;
    (void)strtol(value, &end, 10);
    check(*end == '\0');  // nothing may follow the number
  }
  int loc = -12345;
  if (!ParseM2Location(value, &loc)) check(loc == -12345);
  int cpu = -12345, board = -12345;
  if (agent_analysis_info_from_command(value, &cpu, &board) != 0) {
    check(cpu == -12345 && board == -12345);
  } else {
    check(strchr(value, '@') != nullptr);
  }
}

void M2Settings(const std::string &text) {
  int fd = memfd_create("disk_monitor", MFD_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (const char *key : kM2Keys) {
    int v = GetM2ConfigVaule(path.c_str(), key, 4200);
    check(v >= 1);
    char *raw = nullptr;
    long direct = GetConfVarWithPound(path.c_str(), key, &raw) == 0 ? PositiveNumber(raw) : -1;
    free(raw);
    check(v == (direct > 0 ? direct : 4200));
  }
  close(fd);
}

void M2Table(const uint8_t *data, size_t size) {
  if (size < sizeof(int)) return;
  int disk_num = 0;
  memcpy(&disk_num, data, sizeof disk_num);
  data += sizeof disk_num;
  size -= sizeof disk_num;
  std::vector<_ds_m2_disk_info_t> table(DS_MAX_DISK_NUM);
  // Names fill their fields byte for byte, unterminated where the input says so.
  for (size_t i = 0; i < table.size() && size > 0; ++i) {
    size_t n = size < sizeof table[i].dev_name ? size : sizeof table[i].dev_name;
    memcpy(table[i].dev_name, data, n);
    data += n;
    size -= n;
  }
  std::vector<M2Disk> disks = M2DiskList(table.data(), disk_num);
  size_t want = disk_num <= 0 ? 0 : disk_num > DS_MAX_DISK_NUM ? DS_MAX_DISK_NUM : static_cast<size_t>(disk_num);
  check(disks.size() == want);
  for (size_t i = 0; i < disks.size(); ++i) {
    check(disks[i].slot == static_cast<int>(i));
    check(disks[i].name.size() <= sizeof table[i].dev_name);
    check(disks[i].name.find('\0') == std::string::npos);
  }
}

void MainEsns(const std::string &text, uint8_t pick) {
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (f == nullptr) return;
  const size_t max = pick % 4;  // 0 to 3: the cap must hold at every size
  std::vector<std::string> esns = MainStorageDiskEsns(f, max);
  fclose(f);
  check(esns.size() <= max);
  for (const std::string &esn : esns) {
    check(esn.size() <= 63);
    check(esn.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  const uint8_t pick = data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (pick % 7) {
    case 0: Diskstats(text, pick / 7); break;
    case 1: EpStatus(text); break;
    case 2: AnswerList(text); break;
    case 3: Numbers(text); break;
    case 4: M2Settings(text); break;
    case 5: M2Table(data + 1, size - 1); break;
    default: MainEsns(text, pick / 7); break;
  }
  return 0;
}
