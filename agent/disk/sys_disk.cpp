/*
 * Works out which disks carry the system and reports them to media scans. Names come from an
 * inquiry script as '@'-separated text, either fresh or from two cached copies guarded by their
 * own mutex. A second store, g_ds_sys_disk_info, holds slots, types, ESNs and device paths under
 * its own lock; ds_update_sysdisk_info publishes the disks into it and the hardware query
 * refreshes ESNs and slots. The system media scan needs both: the names select disks, and the
 * table supplies their details, so a disk not yet published there is left out.
 */
#include "disk/sys_disk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "disk/dido_media.h"
#include "disk/disk_lists.h"
#include "disk/ds_lock.h"
#include "disk/media_scan.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr const char *kInquiryScript = "norvane_agent_handle_inquiry_disk.sh";
constexpr const char *kSysDiskNamePrefix = "sys_disk:";
constexpr const char *kZkPartitionPrefix = "zk_partition_disk:";
constexpr int kListTimeoutS = 20;
constexpr int kCacheTimeoutS = 60;
constexpr int kHardListTimeoutS = 10;
constexpr int kZkPartitionTimeoutS = 600;
constexpr int kRaidStateTimeoutS = 300;
constexpr int kHarrowbyTimeoutS = 600;
// Health value given to a disk whose reported state is anything but "Onln".
constexpr int kHardHealthFault = 0x4000;

// Guards both cache texts. It is held for copying and clearing, not while a script runs.
std::mutex g_cache_mutex;
// Holds the names without the "sys_disk:" prefix. An empty text means nothing is cached and sends
// the reader to the script.
char g_sys_disk_new_cache_str[SYS_DISK_CACHE_LEN];
char g_sys_disk_old_cache_str[SYS_DISK_CACHE_LEN];

// Copies what fits and terminates it. The source may fill src_len without a terminator; max must
// be at least 1, because max - 1 would wrap for 0.
void SysDiskCopyText(char *dst, size_t max, const char *src, size_t src_len) {
  size_t n = strnlen(src, src_len);
  if (n > max - 1) n = max - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Runs the inquiry script with "inquiry_disk", the sub-command and an optional word passed as one
// argument. The script's status; 1 when the line cannot be built.
int RunInquiry(const char *sub, const char *word, int timeout, shell_rsp *rsp) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  std::string cmd = std::string(dir) + kInquiryScript + " inquiry_disk " + sub;
  if (word != nullptr) {
    std::string quoted = OruShellQuote(word);
    // An empty quoting result counts as a failure, so the script is not started with its argument
    // missing.
    if (quoted.empty()) return 1;
    cmd += " " + quoted;
  }
  shell_operate(cmd.c_str(), rsp, timeout);
  return rsp->status;
}

// Splits an '@'-separated name text into the list: at most 512 names of at most 63 characters.
void SplitNames(const char *text, uvo_disk_info_t *list) {
  list->disk_num = 0;
  const char *p = text;
  // Empty parts are skipped: "sda@@sdb@" gives the two names sda and sdb.
  while (*p != '\0' && list->disk_num < UVO_MAX_MEDIA_NUM) {
    const char *end = strchr(p, '@');
    size_t len = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
    if (len > 0) {
      _uvo_disk_info_t &e = list->disk_info[list->disk_num++];
      SysDiskCopyText(e.disk_name, sizeof e.disk_name, p, len);
      ORU_LOG(ORU_LOG_DEBUG, "sys disk name = %s", e.disk_name);
    }
    if (end == nullptr) break;
    p = end + 1;
  }
}

// Has three outcomes: a bare prefix is success with an empty list, a prefix with names is split
// into the list, and anything else is a failure that leaves the list as it was.
int ListFromScript(const char *sub, uvo_disk_info_t *list) {
  shell_rsp rsp{};
  if (RunInquiry(sub, nullptr, kListTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get sys disk fail.");
    return 1;
  }
  // This test must come before the scan: %255s needs at least one character, so a bare prefix
  // would otherwise be reported as a malformed reply.
  if (strcmp(rsp.value, kSysDiskNamePrefix) == 0) {
    ORU_LOG(ORU_LOG_INFO, "there is no sys_disk.");
    list->disk_num = 0;
    return 0;
  }
  char names[256] = {0};
  if (sscanf(rsp.value, "sys_disk:%255s", names) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "shell command rsp failed,rsp=%s", rsp.value);
    return 1;
  }
  SplitNames(names, list);
  return 0;
}

// The cache argument has to be one of the SYS_DISK_CACHE_LEN buffers, since that many bytes are
// copied. Splitting and any script run use the private copy, so a slow script does not hold up
// others using the caches.
int ListPreferCache(char *cache, const char *sub, const char *warn, uvo_disk_info_t *list) {
  if (list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get sys disk parameter is null.");
    return 1;
  }
  memset(list, 0, sizeof *list);
  char copy[SYS_DISK_CACHE_LEN] = {0};
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    memcpy(copy, cache, sizeof copy);
  }
  if (copy[0] == '\0') {
    ORU_LOG(ORU_LOG_WARN, "%s", warn);
    return ListFromScript(sub, list);
  }
  copy[sizeof copy - 1] = '\0';
  SplitNames(copy, list);
  return 0;
}

// Types are matched by their full text; an unknown one gives 0.
int HardDiskType(const char *t) {
  struct Row {
    const char *text;
    int type;
  };
  constexpr Row kRows[] = {{"SAS_HDD", DIDO_MEDIA_TYPE_SAS_HDD},
                           {"SAS_SSD", DIDO_MEDIA_TYPE_SAS_SSD},
                           {"SATA_HDD", DIDO_MEDIA_TYPE_SATA_HDD},
                           {"SATA_SSD", DIDO_MEDIA_TYPE_SATA_SSD}};
  for (const Row &r : kRows) {
    if (strcmp(t, r.text) == 0) return r.type;
  }
  return 0;
}

// Entry i begins where a response with i entries would end, so the size function doubles as the
// offset. The index is not checked; the buffer must be large enough for it.
uvo_media_info_t *Entry(scan_media_rsp_t *rsp, int i) {
  return reinterpret_cast<uvo_media_info_t *>(reinterpret_cast<uint8_t *>(rsp) + scan_media_rsp_size(i));
}

}  // namespace

// Returns 1 for a system disk. Null arguments give 0, the same answer as for an ordinary disk.
int is_sys_disk(const char *name, const uvo_disk_info_t *list) {
  if (name == nullptr || list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "is_sys_disk parameter is null.");
    return 0;
  }
  for (int i = 0; i < list->disk_num && i < UVO_MAX_MEDIA_NUM; ++i) {
    if (strncmp_disk_name(name, list->disk_info[i].disk_name, 64) == 0) return 1;
  }
  return 0;
}

// The result is the reverse of is_sys_disk: 0 means it is a system disk. A null or empty name
// gives 1.
int check_disk_is_sys(const char *name, const uvo_disk_info_t *list) {
  if (name == nullptr || name[0] == '\0') return 1;
  if (is_sys_disk(name, list) == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "%s is sys disk", name);
    return 0;
  }
  return 1;
}

int get_sys_disk(uvo_disk_info_t *list) {
  if (list == nullptr) return 1;
  return ListFromScript("get_sys_disk", list);
}

int get_sys_disk_new(uvo_disk_info_t *list) {
  if (list == nullptr) return 1;
  return ListFromScript("get_sys_disk_new", list);
}

// Stores the names from one script reply. When the script reports no system disk the cache text is
// left as it is and the result is still 0.
int put_sys_disk_info_to_cache(char *cache_str, size_t cache_size, const char *get_sys_disk_str) {
  // Names the first bad argument for the log, or stays null when all three are usable.
  const char *missing = cache_str == nullptr         ? "cache_str"
                        : cache_size == 0            ? "cache_size"
                        : get_sys_disk_str == nullptr ? "get_sys_disk_str"
                                                      : nullptr;
  if (missing != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid param %s", missing);
    return 1;
  }
  shell_rsp rsp{};
  int ret = RunInquiry(get_sys_disk_str, nullptr, kCacheTimeoutS, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "put to cache fail, cmd:%s fail, ret:%d", get_sys_disk_str, ret);
    return 1;
  }
  if (strcmp(rsp.value, kSysDiskNamePrefix) == 0) {
    ORU_LOG(ORU_LOG_INFO, "no need put to cache, there is no sys_disk, cmd:%s", get_sys_disk_str);
    return 0;
  }
  char names[256] = {0};
  if (sscanf(rsp.value, "sys_disk:%255s", names) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "shell command:%s rsp failed,rsp=%s", get_sys_disk_str, rsp.value);
    return 1;
  }
  // Locked only after the script has answered, so readers do not wait for it.
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  memset(cache_str, 0, cache_size);
  SysDiskCopyText(cache_str, cache_size, names, sizeof names);
  return 0;
}

void update_sys_disk_cache() {
  struct Row {
    char *cache;
    const char *sub;
    const char *which;
  };
  const Row rows[] = {{g_sys_disk_new_cache_str, "get_sys_disk_new", "new"},
                      {g_sys_disk_old_cache_str, "get_sys_disk", "old"}};
  for (const Row &r : rows) {
    int ret = put_sys_disk_info_to_cache(r.cache, SYS_DISK_CACHE_LEN, r.sub);
    // The store call takes this same mutex, which is not recursive, so it has to be finished
    // before locking here. The log line reads the cache too and therefore stays inside the lock.
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "update sys disk %s to cache fail, ret:%d", r.which, ret);
      // Clearing after a failure makes the next reader ask the script instead of using old names.
      memset(r.cache, 0, SYS_DISK_CACHE_LEN);
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "%s cache: %s", r.sub, r.cache);
    }
  }
}

int get_sys_disk_new_prefer_cache(uvo_disk_info_t *list) {
  return ListPreferCache(g_sys_disk_new_cache_str, "get_sys_disk_new",
                         "get sys disk from cache fail, now get from shell", list);
}

int get_sys_disk_old_prefer_cache(uvo_disk_info_t *list) {
  return ListPreferCache(g_sys_disk_old_cache_str, "get_sys_disk", "get sys disk old from cache fail, now get from shell",
                         list);
}

// Both buffers must hold SYS_DISK_CACHE_LEN bytes; they are copied in one locked step.
void TEST_sys_disk_caches(char *new_cache, char *old_cache) {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  memcpy(new_cache, g_sys_disk_new_cache_str, SYS_DISK_CACHE_LEN);
  memcpy(old_cache, g_sys_disk_old_cache_str, SYS_DISK_CACHE_LEN);
}

// An answer without a disk is a success with an empty name, so the result alone does not say
// whether such a disk exists.
int get_zk_partition_disk(_uvo_disk_info_t *disk) {
  if (disk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get zk partition disk parameter is null.");
    return 1;
  }
  memset(disk, 0, sizeof *disk);
  shell_rsp rsp{};
  if (RunInquiry("get_zk_partition_disk", nullptr, kZkPartitionTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get zk partition disk fail.");
    return 1;
  }
  if (strcmp(rsp.value, kZkPartitionPrefix) == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "there is no zk_partition_disk.");
    return 0;
  }
  char name[256] = {0};
  if (sscanf(rsp.value, "zk_partition_disk:%255s", name) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "shell command rsp failed,rsp=%s", rsp.value);
    return 1;
  }
  SysDiskCopyText(disk->disk_name, sizeof disk->disk_name, name, sizeof name);
  ORU_LOG(ORU_LOG_INFO, "zk partition disk name = %s", disk->disk_name);
  return 0;
}

int is_zk_partition_disk(const char *name, const _uvo_disk_info_t *disk) {
  if (name == nullptr || disk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "is_zk_partition_disk parameter is null.");
    return 0;
  }
  size_t n = strnlen(name, sizeof disk->disk_name);
  // The name matches when the stored one starts with it: sdb matches a stored sdb3, but sdb3 does
  // not match a stored sdb.
  return strncmp(disk->disk_name, name, n) == 0 && strnlen(disk->disk_name, sizeof disk->disk_name) >= n ? 1 : 0;
}

// Returns 0 for not in use. A command that cannot be built, an unknown check type and a failing
// script all give 1, so doubt counts as in use; a null or empty name gives 0.
int harrowby_in_use(const char *name, uint32_t check_type) {
  if (name == nullptr || name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "[Harrowby][check_disk]disk parameter is null.");
    return 0;
  }
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = OruShellQuote(name);
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0 || quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return 1;
  }
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh hv_disk_conflict_check ";
  // Just the low byte selects the check, so 0x0102 runs the same one as 2.
  switch (check_type & 0xFF) {
    case 1:
      cmd += "hv_disk_check " + quoted;
      break;
    case 2:
      // This check takes no disk name.
      cmd += "hv_zk_check";
      break;
    case 3:
      cmd += "hv_rep_zk_ccdb_check " + quoted;
      break;
    default:
      ORU_LOG(ORU_LOG_ERROR, "[Harrowby][check_disk]check_type is illegal.");
      return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kHarrowbyTimeoutS);
  if (rsp.status == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "[Harrowby][check_disk] disk: %s is used by Harrowby!. common is: %s", name, cmd.c_str());
  return 1;
}

// Gives 0 for an optimal array, 1 for another state or a name that cannot be quoted, and -1 when
// no state was obtained.
int get_disk_raid_state(const char *disk_name) {
  // Quoted here just to reject unusable names early. RunInquiry does its own quoting, so it gets
  // the plain name; passing the quoted text would quote it twice.
  std::string quoted = disk_name == nullptr ? std::string() : OruShellQuote(disk_name);
  if (quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return 1;
  }
  shell_rsp rsp{};
  if (RunInquiry("get_disk_raid_state", disk_name, kRaidStateTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get raid state fail.");
    return -1;
  }
  if (strcmp(rsp.value, "raid_state:") == 0 || rsp.value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "can not get raid state.");
    return -1;
  }
  // A reply without the character '1' anywhere is taken as no array found, before its state text
  // is looked at.
  if (strchr(rsp.value, '1') == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "raid not found,disk name=%s", disk_name);
    return -1;
  }
  if (strstr(rsp.value, "Optimal") != nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "raid state ok");
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "raid state not ok");
  return 1;
}

// Splits the text at '#' and turns each record into a response entry and into the ESN and slot of
// the table row with the same index. Since it writes the shared table, the caller must hold that
// table's lock. A malformed record returns 1 without setting media_num, though entries and rows
// from earlier records have been written by then.
int parse_sys_disk_info(scan_media_rsp_t *rsp, char *text, int size) {
  if (rsp == nullptr || text == nullptr || size <= 0) return 1;
  std::string all(text, strnlen(text, static_cast<size_t>(size)));
  int i = 0;
  size_t pos = 0;
  while (pos <= all.size() && i < UVO_MAX_MEDIA_NUM) {
    size_t end = all.find('#', pos);
    if (end == std::string::npos) end = all.size();
    std::string record = all.substr(pos, end - pos);
    pos = end + 1;
    // An empty record between two separators is passed over, while an empty one at the end of the
    // text finishes the loop.
    if (record.empty()) {
      if (end == all.size()) break;
      continue;
    }
    ORU_LOG(ORU_LOG_INFO, "there is sys_disk:%s.", record.c_str());
    unsigned long slot = 0;
    double disk_size = 0;
    char esn[64] = {0}, size_type[32] = {0}, state[32] = {0}, type[32] = {0};
    if (sscanf(record.c_str(), "diskSlot=%10lu@diskEsn=%63[^@]@diskSize=%lf@diskSizeType=%31[^@]@diskState=%31[^@]@"
                               "diskType=%31[^@]@",
               &slot, esn, &disk_size, size_type, state, type) != 6) {
      ORU_LOG(ORU_LOG_ERROR, "scanf sysdisk fail");
      return 1;
    }
    uvo_media_info_t *e = Entry(rsp, i);
    SysDiskCopyText(e->dev_esn, sizeof e->dev_esn, esn, sizeof esn);
    e->dev_slot = static_cast<int32_t>(slot);
    // Units other than GB are multiplied by 1024, so a size of 2 in such a unit becomes 2048.
    double gb = strcmp(size_type, "GB") == 0 ? disk_size : disk_size * 1024;
    // Converting a double outside the 32-bit range is undefined, so those values become 0; NaN
    // fails both comparisons and ends up there too.
    e->dev_size = gb > 0 && gb < 4294967296.0 ? static_cast<uint32_t>(gb) : 0;
    e->dev_health = strcmp(state, "Onln") == 0 ? 0 : kHardHealthFault;
    e->dev_type = static_cast<uint8_t>(HardDiskType(type));
    _ds_sys_disk_info_t &t = g_ds_sys_disk_info.sys_disk_info[i];
    SysDiskCopyText(t.dev_esn, sizeof t.dev_esn, esn, sizeof esn);
    t.dev_slot = static_cast<int>(slot);
    ORU_LOG(ORU_LOG_INFO,
            "there is sys_disk: media_esn: %s, media_slot: %d, media_size: %d, media_type: %d, health: 0x%llx",
            e->dev_esn, e->dev_slot, static_cast<int>(e->dev_size), e->dev_type,
            static_cast<unsigned long long>(e->dev_health));
    ++i;
  }
  rsp->media_num = static_cast<uint16_t>(i);
  return 0;
}

int get_hard_sys_disk_info(scan_media_rsp_t *rsp) {
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get sys disk parameter is null.");
    return 1;
  }
  // Set before the script runs, so a failure or an answer without disks leaves a count of 0.
  rsp->media_num = 0;
  shell_rsp out{};
  if (RunInquiry("get_hard_sys_disk_info", nullptr, kHardListTimeoutS, &out) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get hard sys disk fail.");
    return 1;
  }
  if (strcmp(out.value, kSysDiskNamePrefix) == 0) {
    ORU_LOG(ORU_LOG_INFO, "there is no sys_disk.");
    return 0;
  }
  char records[256] = {0};
  // The scan stops at the first blank and after 255 characters; records beyond either are not
  // parsed.
  if (sscanf(out.value, "sys_disk:%255s", records) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "shell command rsp failed,rsp=%s", out.value);
    return 1;
  }
  return parse_sys_disk_info(rsp, records, sizeof records);
}

// Loads the media scan, keeps the disks whose names are on the system list and accepts one or two
// of them. It fills the caller's object only; ds_update_sysdisk_info does the publishing.
int get_sys_disk_info(ds_sys_disk_info_t *info) {
  if (info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get sys disk info parameter is null.");
    return 1;
  }
  memset(static_cast<void *>(info), 0, sizeof *info);
  MediaScanWorkSet w;
  if (!w.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "malloc media_req failed");
    return 1;
  }
  if (check_and_load_smartko_new(w.scan.get(), w.sys.get(), w.zk.get(), 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_and_load_smartko failed.");
    return 1;
  }
  int n = 0;
  for (const dido_media_intf_t &m : w.scan->p_media_info) {
    // A scanned name may fill its whole field without a terminator; the extra zero byte provides
    // one for the comparisons.
    char name[DIDO_NAME_LEN + 1] = {0};
    memcpy(name, m.name, DIDO_NAME_LEN);
    if (check_disk_is_sys(name, w.sys.get()) != 0) continue;
    if (n < DS_MAX_DISK_NUM) {
      _ds_sys_disk_info_t &e = info->sys_disk_info[n];
      SysDiskCopyText(e.dev_name, sizeof e.dev_name, m.name, sizeof m.name);
      SysDiskCopyText(e.dev_esn, sizeof e.dev_esn, m.esn, sizeof m.esn);
      e.dev_slot = static_cast<int>(m.phy_slot);
      e.dev_type = GetDiskType(m.type);
      ORU_LOG(ORU_LOG_DEBUG, "sys info:dev_name:%s,dev_esn:%s,dev_slot:%d,dev_type:%d,%d", e.dev_name, e.dev_esn,
              e.dev_slot, e.dev_type, n);
    }
    // Counts matches beyond the array as well, so a surplus is noticed below instead of being cut
    // down to an accepted number.
    ++n;
  }
  // Two disks are taken as a mirrored pair with raid_type 1, a single one has raid_type 0, and
  // none or more than two is an error.
  if (n == 2) {
    info->raid_type = 1;
    info->disk_num = 2;
    return 0;
  }
  if (n == 1) {
    info->raid_type = 0;
    info->disk_num = 1;
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get sys disk num error:%d.", n);
  return 1;
}

// Gathers everything in a private object first, as the scan can be slow, and takes the table lock
// just to publish. A failure or two disks of different types publishes an empty table.
void ds_update_sysdisk_info() {
  auto local = std::unique_ptr<ds_sys_disk_info_t>(new (std::nothrow) ds_sys_disk_info_t());
  int ret = local ? get_sys_disk_info(local.get()) : 1;
  if (ret == 0 && local->raid_type == 1 && local->disk_num == 2 &&
      local->sys_disk_info[0].dev_type != local->sys_disk_info[1].dev_type) {
    ORU_LOG(ORU_LOG_INFO, "there are different types of disks in the system disk, skip.");
    ret = 1;
  }
  DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  // When the allocation failed ret is 1, and the short circuit keeps the null pointer from being
  // read.
  if (ret != 0 || (local->disk_num != 1 && local->disk_num != 2)) {
    ORU_LOG(ORU_LOG_DEBUG, "get sysdisk info faild.");
    g_ds_sys_disk_info.raid_type = 0;
    // The rows keep their old contents, but a count of 0 hides them from match_sys_disk_name.
    g_ds_sys_disk_info.disk_num = 0;
    return;
  }
  g_ds_sys_disk_info.raid_type = local->raid_type;
  g_ds_sys_disk_info.disk_num = local->disk_num;
  ORU_LOG(ORU_LOG_INFO, "g_ds_sysdisk_info:raid_type:%d,disk_num:%d", local->raid_type, local->disk_num);
  for (int i = 0; i < local->disk_num; ++i) {
    const _ds_sys_disk_info_t &src = local->sys_disk_info[i];
    _ds_sys_disk_info_t &dst = g_ds_sys_disk_info.sys_disk_info[i];
    // Copied field by field so that the row's status survives the update.
    dst.dev_slot = src.dev_slot;
    dst.dev_type = src.dev_type;
    memcpy(dst.dev_esn, src.dev_esn, sizeof dst.dev_esn);
    // Five characters of "/dev/" and at most 58 of the name make 63, the longest path
    // match_sys_disk_name can build for its comparison.
    std::string path = "/dev/" + std::string(src.dev_name, strnlen(src.dev_name, 58));
    SysDiskCopyText(dst.dev_name, sizeof dst.dev_name, path.c_str(), path.size());
    ORU_LOG(ORU_LOG_INFO, "sys disk %d:dev_name:%s,dev_esn:%s,dev_slot:%d,dev_type:%d", i, dst.dev_name, dst.dev_esn,
            dst.dev_slot, dst.dev_type);
  }
}

// Looks for the name among the published device paths and returns 1 when found. It takes no lock,
// so the caller must hold the table's. *index is written on a match only, and index may be null.
int match_sys_disk_name(const char *name, int *index) {
  if (name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "match_sys_disk_name parameter is null.");
    return 0;
  }
  char path[64] = "/dev/";
  // The limit is 59: a name of 58 characters fills the 64-byte path exactly, terminator included.
  if (strlen(name) >= sizeof path - 5) {
    ORU_LOG(ORU_LOG_ERROR, "strcat_s error");
    return 0;
  }
  strcat(path, name);
  for (int i = 0; i < g_ds_sys_disk_info.disk_num && i < DS_MAX_DISK_NUM; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "dev_name:%s", g_ds_sys_disk_info.sys_disk_info[i].dev_name);
    if (strncmp(path, g_ds_sys_disk_info.sys_disk_info[i].dev_name, sizeof path) == 0) {
      if (index != nullptr) *index = i;
      return 1;
    }
  }
  return 0;
}

// Writes one entry for each scanned disk that is both on the name list and in the table. The
// caller holds the table lock and provides a response with room for the matches.
void copy_system_media_info(scan_media_rsp_t *rsp, const dido_media_intf_req_t *scan, const uvo_disk_info_t *list) {
  int j = 0;
  for (const dido_media_intf_t &m : scan->p_media_info) {
    char name[DIDO_NAME_LEN + 1] = {0};
    memcpy(name, m.name, DIDO_NAME_LEN);
    int k = 0;
    if (is_sys_disk(name, list) != 1 || match_sys_disk_name(name, &k) != 1) continue;
    ORU_LOG(ORU_LOG_DEBUG, "%s is sys disk", name);
    // The index moves on for matching disks only, so the entries are packed. The memset wipes what
    // the hardware query had put in the same place.
    uvo_media_info_t *e = Entry(rsp, j++);
    memset(e, 0, sizeof *e);
    uvo_media_fill_common(e, &m);
    // Health, slot and ESN come from the table and must be set after the common fill to take
    // precedence over scanned values.
    const _ds_sys_disk_info_t &t = g_ds_sys_disk_info.sys_disk_info[k];
    // Going through int64_t keeps the sign when widening: a status of -1 becomes all one bits.
    e->dev_health = static_cast<uint64_t>(static_cast<int64_t>(t.status));
    e->dev_slot = t.dev_slot;
    SysDiskCopyText(e->dev_esn, sizeof e->dev_esn, t.dev_esn, sizeof t.dev_esn);
    ORU_LOG(ORU_LOG_INFO, "%s, %s, %s, %d, %d, %d, 0x%llx", name, e->dev_id, e->dev_esn, e->dev_slot,
            static_cast<int>(e->dev_size), e->dev_type, static_cast<unsigned long long>(e->dev_health));
  }
  // Replaces the count left by the hardware query with the number of disks actually matched.
  rsp->media_num = static_cast<uint16_t>(j);
}

// Returns 1 on failure with the reason in the status. On success the calloc'd body goes to the
// receiver through p_rsp->value.
int uvo_api_scan_system_media(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  p_rsp->status = DA_ERR_MALLOC_FAIL;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  MediaScanWorkSet w;
  if (!w.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "uvo_api_scan_system_media malloc media_req failed");
    return 1;
  }
  int ret = check_and_load_smartko(w.scan.get(), w.sys.get(), w.zk.get());
  p_rsp->status = ret;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "uvo_api_scan_system_media check_and_load_smartko failed.");
    return 1;
  }
  // Allocated at full size and zeroed because the number of entries is not yet known; the length
  // sent is also the full size, with zeros after the last entry.
  auto *body = static_cast<uint8_t *>(calloc(1, kScanMediaRspFull));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "uvo_api_scan_system_media malloc p_uvo_rsp failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  auto *rsp = reinterpret_cast<scan_media_rsp_t *>(body);
  {
    // One lock spans both calls, so the ESNs and slots written by the first are the ones the
    // second reads. If the hardware query fails, the copy goes on with what the table holds.
    DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    (void)get_hard_sys_disk_info(rsp);  // its lasting effect is on the table's ESNs and slots
    copy_system_media_info(rsp, w.scan.get(), w.sys.get());
  }
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(kScanMediaRspFull);
  return 0;
}
