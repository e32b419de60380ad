// sorrelin's disk lists as agent_sys_disk.sh answers them, on any text (the first byte picks the list):
// the read keep-alive answer of the system or ZooKeeper group and the disk-list answer of the wear
// checks. Every entry taken names a device directly under /dev (its lexically normal form, "/dev/" and
// one name), ended within its field, and no more entries than the list holds; a refused answer says why
// in the run log (a stand-in here, which only counts its lines).
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "disk_answer.h"
#include "root_log.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int g_lines = 0;

// A name sorrelin may open under its root: terminated in its field and, as a path, one name in /dev.
void CheckDiskName(const char *field, size_t size) {
  check(memchr(field, '\0', size) != nullptr);
  check(RootIsDiskName(field));
  const std::filesystem::path p(field);
  check(p.lexically_normal() == p && p.parent_path() == "/dev" && p.filename() != "." && p.filename() != "..");
}

void ReadIoAnswer(const std::string &text, bool zk) {
  SysDiskReadIoInfo group;
  memset(&group, 0x5A, sizeof(group));
  const uint32_t maxDisks = zk ? ROOT_ZK_DISK_NUM + 1 : ROOT_SYS_DISK_NUM;
  const int lines = g_lines;
  const int n = ParseDiskReadIoInfo(text.c_str(), &group, maxDisks, zk);
  check(n == -1 || n == -2 || (n >= 1 && (uint32_t)n <= maxDisks));
  if (n < 0) {
    check(g_lines > lines || (n == -2 && !zk));  // the system group's "too many" has no line of its own
    return;
  }
  check(group.diskNum == (uint32_t)n);
  for (int i = 0; i < n; ++i) {
    CheckDiskName(group.diskInfo[i].diskName, sizeof(group.diskInfo[i].diskName));
    check(memchr(group.diskInfo[i].diskModel, '\0', sizeof(group.diskInfo[i].diskModel)) != nullptr);
  }
}

void CheckInfoAnswer(const std::string &text) {
  SysDiskId ids[ROOT_MAX_SYS_DISK];
  memset(ids, 0x5A, sizeof(ids));
  int taken = -1;
  const int lines = g_lines;
  const int n = ParseDiskCheckInfo(text.c_str(), ids, &taken);
  check(n >= -1 && n <= ROOT_MAX_SYS_DISK && taken >= 0 && taken <= ROOT_MAX_SYS_DISK);
  check(n < 0 ? g_lines > lines : taken == n);
  for (int i = 0; i < taken; ++i) {
    CheckDiskName(ids[i].diskName, sizeof(ids[i].diskName));
    check(memchr(ids[i].diskEsn, '\0', sizeof(ids[i].diskEsn)) != nullptr);
  }
}

}  // namespace

// The run log: counted, never written.
void ROOT_LogText(int, const char *, ...) { ++g_lines; }
void AlarmLog(int, const char *, ...) { ++g_lines; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // As the shell executor hands an answer's value on: a text without NUL.
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  text.resize(strnlen(text.c_str(), text.size()));
  switch (data[0] % 3) {
    case 0: ReadIoAnswer(text, false); break;
    case 1: ReadIoAnswer(text, true); break;
    default: CheckInfoAnswer(text); break;
  }
  return 0;
}
