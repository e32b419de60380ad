/*
 * Turns the comma-separated disk answers into records and judges the device names in them. Both
 * parsers scan an entry into a zeroed local, pass its name through RootTakeDiskName and copy it to
 * the caller's storage only then. They stop at the first bad entry and leave earlier ones in
 * place, so the caller must go by the return value and the counts, not by what the slots hold.
 */
#include "disk_answer.h"

#include <string.h>

#include <string>

#include "root_log.h"
#include "safemem.h"

namespace {

// Plain ASCII ranges do not depend on the locale, and a negative char is simply false, where
// isalnum would be undefined.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool RootIsDiskName(const char *name) {
  constexpr size_t kPrefix = sizeof(ROOT_DEV_PREFIX) - 1;
  if (name == nullptr || strncmp(name, ROOT_DEV_PREFIX, kPrefix) != 0) return false;
  const char *dev = name + kPrefix;
  // The name goes on as a word of its own (configOsFlushCache, dido_set_health_status): a leading "-"
  // would read as an option there.
  if (!IsAlnum(dev[0])) return false;
  size_t len = 0;
  for (; dev[len] != '\0'; ++len) {
    const char c = dev[len];
    if (!IsAlnum(c) && c != '_' && c != '-') return false;
  }
  // Strictly less keeps a byte for the terminator.
  return kPrefix + len < sizeof(SingleDiskReadIoInfo::diskName);
}

bool RootTakeDiskName(const char *name, const char *tag) {
  if (RootIsDiskName(name)) return true;
  ROOT_LogText(ROOT_LOG_ERROR, "%sdisk name refused, not a device directly under /dev: %s", tag,
               name != nullptr ? name : "");
  return false;
}

int ParseDiskReadIoInfo(const char *rsp, SysDiskReadIoInfo *group, uint32_t maxDisks, bool zk) {
  std::string all(rsp != nullptr ? rsp : "");
  uint32_t count = 0;
  size_t pos = 0;
  // "<=" lets an empty answer, or the empty text after a trailing comma, count as an entry, which
  // then fails the scan. Setting pos to size() + 1 ends the loop.
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    std::string entry = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
    // Checked before scanning, so one entry too many gives -2 even if it is malformed.
    if (count >= maxDisks) {
      if (zk) ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] too many disk obtained from shell, shell rsp: %s", rsp);
      return -2;
    }
    SingleDiskReadIoInfo d = {};
    unsigned int oui = 0;
    unsigned long long offset = 0;
    // The widths of 63 leave room for the terminator, and 19 digits cannot overflow 64 bits. The
    // model may contain blanks, as it runs up to the next "@".
    int n = sscanf_s(entry.c_str(), "%63[^@]@%63[^@]@%x@%19llu", d.diskName, sizeof(d.diskName), d.diskModel,
                     sizeof(d.diskModel), &oui, &offset);
    if (n != 4) {
      if (zk) {
        ROOT_LogText(ROOT_LOG_ERROR, "[Disk Detect] analyze shell rsp failed: %d, disk info: %s", n, entry.c_str());
      } else {
        ROOT_LogText(ROOT_LOG_ERROR, "analyze shell command rsp failed- disk_info=%s", entry.c_str());
      }
      return -1;
    }
    if (!RootTakeDiskName(d.diskName, zk ? "[Disk Detect] " : "[SYS_READ]")) return -1;
    SingleDiskReadIoInfo &slot = group->diskInfo[count];
    memcpy(slot.diskName, d.diskName, sizeof(d.diskName));
    memcpy(slot.diskModel, d.diskModel, sizeof(d.diskModel));
    slot.ouiId = oui;
    slot.readOffset = offset;
    if (zk) {
      ROOT_LogText(ROOT_LOG_INFO, "[Disk Detect] get disk info success: %d, name: %s, model: %s, oui id: 0x%X, offset: %llu",
                   n, slot.diskName, slot.diskModel, oui, offset);
    } else {
      ROOT_LogText(ROOT_LOG_INFO, "[SYS_READ]get sys resp:%s,%s,%x,%llu.", slot.diskName, slot.diskModel, oui, offset);
    }
    ++count;
  }
  // Reached only when every entry was accepted: after a failure diskNum keeps its old value.
  group->diskNum = count;
  return (int)count;
}

int ParseDiskCheckInfo(const char *value, SysDiskId out[ROOT_MAX_SYS_DISK], int *taken) {
  *taken = 0;
  std::string text(value != nullptr ? value : "");
  int k = 0;
  char *ctx = nullptr;
  // strtok_r writes into text, hence the copy. It also skips empty entries, so ",a@b,," is one
  // entry and an empty answer gives 0.
  for (char *entry = strtok_r(text.data(), ",", &ctx); entry != nullptr; entry = strtok_r(nullptr, ",", &ctx), ++k) {
    if (k >= ROOT_MAX_SYS_DISK) {
      ROOT_LogText(ROOT_LOG_ERROR, "sys disk num:%d is too more!", k + 1);
      return -1;
    }
    SysDiskId id = {};
    // "%s" ends at a blank, which drops a trailing line end but also cuts the serial "S 1" to "S".
    if (sscanf_s(entry, "%63[^@]@%s", id.diskName, sizeof(id.diskName), id.diskEsn, sizeof(id.diskEsn)) != 2) {
      ROOT_LogText(ROOT_LOG_ERROR, "analyze shell command rsp failed- disk_info=%s", entry);
      return -1;
    }
    if (!RootTakeDiskName(id.diskName, "[SYS_CHECK]")) return -1;
    out[k] = id;
    *taken = k + 1;
  }
  return k;
}
