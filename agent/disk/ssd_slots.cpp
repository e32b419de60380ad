/*
 * Hands out logical slots to the pieces of SSD cards and keeps them in one shared table. Entries
 * arrive either from the slot file at load or from an allocation, which first reuses what the card
 * already has; the start and length of an allocated piece are filled in later by a separate call.
 * Releasing a card from the table and releasing it from the file are two independent steps. The
 * search helpers work on the table without locking, so the public functions take the mutex before
 * calling them.
 */
#include "disk/ssd_slots.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "config/oru_conf_file.h"
#include "core/agent_node.h"
#include "disk/ds_lock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// Entries 0 to ssd_osd_num - 1 are the live ones, without gaps; new ones go at the end, and a
// release closes the holes it makes.
ssd_osd_info_list_t ssd_osd_info_list;
pthread_mutex_t g_ssd_list_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kReleaseTimeoutS = 10;

// Returns an empty string when the directory cannot be had, which callers that copy the file test
// for. The name is appended without a separator, so the directory text must end in a slash.
std::string SlotFilePath() {
  char conf[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(conf, sizeof conf) != 0) return std::string();
  return std::string(conf) + "ssd_disk_info";
}

// The caller holds the table lock and has checked that there is room, because the index is not
// tested here. Start and length stay 0 until add_ssd_osd_info sets them.
void AppendEntry(const char *phy_esn, uint32_t phy_no, uint32_t slot) {
  ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[ssd_osd_info_list.ssd_osd_num++];
  memset(&e, 0, sizeof e);
  e.phy_no = static_cast<int32_t>(phy_no);
  e.slot_no = static_cast<int32_t>(slot);
  snprintf(e.phy_esn, sizeof e.phy_esn, "%s", phy_esn);
  // Cutting the card ESN at 100 characters leaves space for the underscore and slot in the
  // 128-byte field, so the suffix that tells pieces apart is not lost.
  snprintf(e.esn, sizeof e.esn, "%.100s_%02u", phy_esn, slot);
  ORU_LOG(ORU_LOG_INFO, "new alloc slot:phyno=%u,slot_no=%u", phy_no, slot);
}

}  // namespace

void ssd_osd_info_init() {
  memset(&ssd_osd_info_list, 0, sizeof ssd_osd_info_list);
  pthread_mutex_init(&g_ssd_list_mutex, nullptr);
}

// Takes no lock because add_ssd_osd_info calls it while holding the table mutex; locking here
// would block that caller on itself.
void ssd_osd_print_disk_info(dm_dev_lis_t *get_dm_disk_info) {
  ORU_LOG(ORU_LOG_INFO, "----------------print ssd_osd_info_list-------------------begin");
  for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
    const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
    ORU_LOG(ORU_LOG_INFO, "ssd_%d: esn=%s phy_esn=%s phy_no=%d slot_no=%d start_location=%llu disk_len=%llu", i, e.esn,
            e.phy_esn, e.phy_no, e.slot_no, static_cast<unsigned long long>(e.start_location),
            static_cast<unsigned long long>(e.disk_len));
  }
  ORU_LOG(ORU_LOG_INFO, "----------------print ssd_osd_info_list-------------------end");
  if (get_dm_disk_info == nullptr) return;
  ORU_LOG(ORU_LOG_INFO, "----------------print new scan ssd info-------------------begin");
  for (int i = 0; i < get_dm_disk_info->dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &d = get_dm_disk_info->dev_disk_info[i];
    // The shift by 9 multiplies the size by 512.
    ORU_LOG(ORU_LOG_INFO, "%s %d %d %llu %d", d.disk_serial, d.host_id, d.disk_slot_id,
            static_cast<unsigned long long>(d.disk_size << 9), static_cast<int>(d.disk_type));
  }
  ORU_LOG(ORU_LOG_INFO, "----------------print new scan ssd info-------------------end");
}

// Mind the sense: 0 means free, 1 means taken or past the range. There is no lower bound test, so
// callers start their search at SSD_SLOT_BASE.
int dm_ssd_check_slot_available(ssd_osd_info_list_t *ssd_list, uint32_t slot_no) {
  if (slot_no >= SSD_SLOT_END) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid slot no [ %u ]", slot_no);
    return 1;
  }
  for (int i = 0; i < ssd_list->ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
    if (ssd_list->ssd_osd_info[i].slot_no == static_cast<int32_t>(slot_no)) return 1;
  }
  return 0;
}

// Picks the lowest free slot. When the range is full it returns 1 and leaves *new_slot_no alone.
int dm_ssd_get_avalidable_slot(ssd_osd_info_list_t *ssd_list, uint32_t *new_slot_no) {
  for (uint32_t s = SSD_SLOT_BASE; s < SSD_SLOT_END; ++s) {
    if (dm_ssd_check_slot_available(ssd_list, s) == 0) {
      *new_slot_no = s;
      return 0;
    }
  }
  return 1;
}

// Finds a free slot, then tests the slot_num - 1 slots after it; when one is taken, the search
// starts again from that one. With 64, 65, 66 and 68 taken and 4 wanted, it starts at 67, stops at
// 68 and then finds 69 to 72. The loop ends because the base grows each round.
int dm_ssd_get_avail_series_slot(ssd_osd_info_list_t *ssd_list, uint32_t slot_num, uint32_t *start_no) {
  uint32_t base = SSD_SLOT_BASE;
  for (;;) {
    uint32_t start = 0;
    bool found = false;
    uint32_t tried = base;
    // Tries may run past 127, but the availability check refuses those, so no slot outside the
    // range can become a start.
    for (uint32_t i = 0; i < SSD_OSD_MAX_NUM; ++i) {
      tried = base + i;
      if (dm_ssd_check_slot_available(ssd_list, tried) == 0) {
        start = tried;
        found = true;
        break;
      }
    }
    if (!found) {
      ORU_LOG(ORU_LOG_ERROR, "alloc start slot fail, the last tried slot num is %u", tried);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "Successed to get the first slot [%u]", start);
    // Zero can stand for "nothing taken" because the slots tested in this loop are above
    // SSD_SLOT_BASE.
    uint32_t taken = 0;
    for (uint32_t s = start + 1; s < start + slot_num; ++s) {
      if (dm_ssd_check_slot_available(ssd_list, s) != 0) {
        ORU_LOG(ORU_LOG_INFO, "slot [%u] is not available.", s);
        taken = s;
        break;
      }
    }
    if (taken == 0) {
      ORU_LOG(ORU_LOG_INFO, "Succeed to get series slot, start slot [%u], slot num is [%u]", start, slot_num);
      *start_no = start;
      return 0;
    }
    base = taken;
    // The base itself is taken, so the next run begins at base + 1 at the earliest and ends at
    // base + slot_num, which must not pass 127. From 124, three slots still fit (125 to 127) but
    // four do not.
    if (base + slot_num > SSD_SLOT_END - 1) {
      ORU_LOG(ORU_LOG_ERROR, "Failed to get series slot num, slot base is %u, slot num is %u.", base, slot_num);
      return 1;
    }
  }
}

int dm_ssd_alloc_slot_no_by_need_num(const char *phy_esn, uint32_t phy_no, uint32_t *slot_array,
                                     uint32_t need_slot_num) {
  uint32_t start = 0;
  // Room and a full run are both confirmed before the first append, so a refusal leaves the table
  // as it was. The caller holds the table lock.
  if (ssd_osd_info_list.ssd_osd_num + need_slot_num > SSD_OSD_MAX_NUM ||
      dm_ssd_get_avail_series_slot(&ssd_osd_info_list, need_slot_num, &start) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "alloc series slot fail");
    return 1;
  }
  for (uint32_t i = 0; i < need_slot_num; ++i) {
    slot_array[i] = start + i;
    AppendEntry(phy_esn, phy_no, start + i);
  }
  return 0;
}

// Finds the lowest slot and checks that none lies above lowest + slot_num - 1. As the slots are
// distinct, that proves they are consecutive in whatever order: {72, 70, 71} passes with a limit
// of 72, {65, 80} fails with a limit of 66.
int dm_ssd_slot_no_check_series(uint32_t *slot_array, uint32_t slot_num) {
  if (slot_num == 0) return 0;
  uint32_t min = slot_array[0];
  for (uint32_t i = 1; i < slot_num; ++i) min = slot_array[i] < min ? slot_array[i] : min;
  uint32_t max = min + slot_num - 1;
  ORU_LOG(ORU_LOG_INFO, "min slot is %u, slot num is %u, so the respected max slot is %u", min, slot_num, max);
  for (uint32_t i = 0; i < slot_num; ++i) {
    if (slot_array[i] > max) {
      ORU_LOG(ORU_LOG_ERROR, "Find slot num [%u], is bigger than the respected max slot [%u]", slot_array[i], max);
      return 1;
    }
  }
  return 0;
}

// Collects the card's existing slots in table order, adds the lowest free ones for the rest and
// accepts the set if it is consecutive. Otherwise the card's entries are all dropped and a fresh
// run is allocated. A card with more pieces than asked for gets its first need_slot_num slots.
int dm_ssd_alloc_slot_no(char *phy_esn, uint32_t phy_no, uint32_t *slot_array, uint32_t need_slot_num) {
  if (phy_esn == nullptr || slot_array == nullptr || need_slot_num > SSD_OSD_MAX_NUM) return 1;
  uint32_t found = 0;
  {
    DsLocked lock(&g_ssd_list_mutex);
    for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && found < need_slot_num; ++i) {
      ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
      if (strncmp(e.phy_esn, phy_esn, sizeof e.phy_esn) != 0) continue;
      // Cards are recognised by ESN, so one that moved keeps its logical slots and just has its
      // physical slot updated.
      if (e.phy_no != static_cast<int32_t>(phy_no)) {
        ORU_LOG(ORU_LOG_WARN, "ssd meybe change phy slot, esn=%s,new_phy_no=%u,old_phy_no=%d", phy_esn, phy_no,
                e.phy_no);
        e.phy_no = static_cast<int32_t>(phy_no);
      }
      slot_array[found++] = static_cast<uint32_t>(e.slot_no);
      ORU_LOG(ORU_LOG_INFO, "phy_no(%u) found (%u) logical slot", phy_no, found);
      if (found == need_slot_num) ORU_LOG(ORU_LOG_INFO, "phy_no(%u) find (%u) all logical slot num", phy_no, found);
    }
    // Reused pieces need no new entry, so only need - found count against the limit: 62 entries
    // plus 3 new ones make 65 and are refused before anything is appended.
    if (ssd_osd_info_list.ssd_osd_num + need_slot_num - found > SSD_OSD_MAX_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "to be separate(%u) osd num big than (%d)", need_slot_num, SSD_OSD_MAX_NUM);
      return 1;
    }
    for (uint32_t i = found; i < need_slot_num; ++i) {
      uint32_t slot = 0;
      if (dm_ssd_get_avalidable_slot(&ssd_osd_info_list, &slot) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "alloc slot fail");
        return 1;
      }
      slot_array[i] = slot;
      // Appending inside the loop marks the slot as taken, so the next search cannot return it
      // again.
      AppendEntry(phy_esn, phy_no, slot);
    }
    // A card on 65 that gets 64 as its second slot passes, handed back as {65, 64}. With 64 and 66
    // to 79 held by another card it would get 80, fail here and end up with 80 and 81.
    if (dm_ssd_slot_no_check_series(slot_array, need_slot_num) == 0) return 0;
    ORU_LOG(ORU_LOG_INFO, "Due to the slot is not series, so start to clear old info.");
  }
  // The first lock is out of scope by now, as it must be: the release takes the same mutex.
  int ret = dm_ssd_release_slot_no(phy_esn);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to clear ssd slot.");
    return ret;
  }
  DsLocked lock(&g_ssd_list_mutex);
  ORU_LOG(ORU_LOG_INFO, "Due to the slot is not series, so start to realloc slot no.");
  if (dm_ssd_alloc_slot_no_by_need_num(phy_esn, phy_no, slot_array, need_slot_num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to realloc ssd slot.");
    return 1;
  }
  return 0;
}

// The caller's buffer needs 64 bytes, for up to 63 characters and the terminator. It is not
// written when no piece has the slot.
int find_ssd_alloc_esn_by_slot(uint32_t slot_no, char *ssd_alloc_esn) {
  if (ssd_alloc_esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null.");
    return 1;
  }
  DsLocked lock(&g_ssd_list_mutex);
  for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
    const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
    if (e.slot_no != static_cast<int32_t>(slot_no)) continue;
    size_t n = strnlen(e.esn, 63);
    memcpy(ssd_alloc_esn, e.esn, n);
    ssd_alloc_esn[n] = '\0';
    return 0;
  }
  return 1;
}

// Updates entries that allocation or loading already made and adds none; the physical slot
// argument is ignored. A return of 1 can come from the file copies alone, after the table has been
// changed.
int add_ssd_osd_info(char *esn, int, uint16_t slot_no, uint64_t start_location, uint64_t disk_len) {
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input esn  is null.");
    return 1;
  }
  {
    DsLocked lock(&g_ssd_list_mutex);
    for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
      ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
      // Both ESN and slot have to match.
      if (strncmp(e.esn, esn, sizeof e.esn) != 0 || e.slot_no != slot_no) continue;
      e.start_location = start_location;
      e.disk_len = disk_len;
    }
    ORU_LOG(ORU_LOG_INFO,
            "add ssd success ssd_osd_info_list.ssd_osd_num=%d, esn=%s, slot_no=%u, start_location=%llu, disk_len=%llu",
            ssd_osd_info_list.ssd_osd_num, esn, slot_no, static_cast<unsigned long long>(start_location),
            static_cast<unsigned long long>(disk_len));
    ssd_osd_print_disk_info(nullptr);
  }
  // The file copies come after the block, so the table is not locked while they run.
  char monitor[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(monitor, sizeof monitor) != 0 || refresh_file_to_usb(monitor) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb file %s fail", monitor);
    return 1;
  }
  std::string slots = SlotFilePath();
  if (slots.empty() || refresh_file_to_usb(slots.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb %s fail", slots.c_str());
    return 1;
  }
  return 0;
}

// Compacts in place: survivors slide down over the removed entries. Releasing B from A, B, B, C
// moves C from index 3 to 1 and leaves a count of 2. A card without entries also gives 0.
int dm_ssd_release_slot_no(char *phy_esn) {
  if (phy_esn == nullptr) return 1;
  DsLocked lock(&g_ssd_list_mutex);
  int kept = 0;
  for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
    const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
    if (strncmp(e.phy_esn, phy_esn, sizeof e.phy_esn) == 0) continue;
    if (kept != i) ssd_osd_info_list.ssd_osd_info[kept] = e;
    ++kept;
  }
  // Clears the vacated tail so that no old ESN or slot remains behind the new count; it has to run
  // before the count is lowered, since the old count bounds the loop.
  for (int i = kept; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
    memset(&ssd_osd_info_list.ssd_osd_info[i], 0, sizeof(ssd_osd_info_t));
  }
  ssd_osd_info_list.ssd_osd_num = kept;
  return 0;
}

// Works on the file alone; the card's entries in memory go through dm_ssd_release_slot_no.
int release_ssd_no_from_conf(char *phy_esn) {
  if (phy_esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start to release_ssd_no_from_conf, ssd_esn[%s]", phy_esn);
  char handler[ORU_DIR_LEN] = {0};
  // Quoting keeps an ESN such as "CA RD" a single script argument.
  std::string quoted = OruShellQuote(phy_esn);
  if (quoted.empty() || DumpOruScriptHandlerPath(handler, sizeof handler) != 0) return 1;
  std::string cmd = std::string(handler) + " release_ssd_no " + quoted;
  shell_rsp rsp{};
  {
    DsLocked lock(&g_ssd_disk_info_mutex);
    ORU_LOG(ORU_LOG_INFO, "got g_ssd_disk_info_mutex");
    shell_operate(cmd.c_str(), &rsp, kReleaseTimeoutS);
    ORU_LOG(ORU_LOG_INFO, "release g_ssd_disk_info_mutex");
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "release ssd no of %s failed, result=%d", phy_esn, rsp.status);
    return 1;
  }
  // The backup copy is refreshed just after a successful script run, once the script mutex has
  // been released.
  std::string slots = SlotFilePath();
  if (slots.empty() || refresh_file_to_usb(slots.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "release_ssd_no_from_conf fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "end to release_ssd_no_from_conf, ssd_esn[%s]", phy_esn);
  return 0;
}

int load_ssd_data() {
  std::string path = SlotFilePath();
  std::ifstream in(path);
  if (!in.is_open()) {
    // Tells a file that does not exist, which means an empty table, from one that exists but
    // cannot be opened, which is an error and leaves the table untouched.
    if (access(path.c_str(), F_OK) != 0) {
      ORU_LOG(ORU_LOG_INFO, "conf file no exist, file name = %s", path.c_str());
      DsLocked lock(&g_ssd_list_mutex);
      memset(&ssd_osd_info_list, 0, sizeof ssd_osd_info_list);
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "open conf file %s failed", path.c_str());
    return 1;
  }
  DsLocked lock(&g_ssd_list_mutex);
  memset(&ssd_osd_info_list, 0, sizeof ssd_osd_info_list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 1023) line.resize(1023);
    char sn[128] = {0};
    int phy_no = 0, invalid = 0;
    unsigned long slot = 0;
    unsigned long long start = 0, len = 0;
    // The return value counts the fields read. Five are required; slot_invalid is optional, so a
    // line without it counts as valid, and one with the value 1 is skipped below.
    int n = sscanf(line.c_str(), "disk_sn=%127[^@]@phy_no=%10d@slot_no=%10lu@start_location=%19llu@len=%19llu@slot_invalid=%10d",
                   sn, &phy_no, &slot, &start, &len, &invalid);
    if (n < 5) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed- disk_info=%s", line.c_str());
      continue;
    }
    if (n == 6 && invalid == 1) {
      ORU_LOG(ORU_LOG_INFO, "the ssd slot_no is invalid, disk_info=%s", line.c_str());
      continue;
    }
    if (ssd_osd_info_list.ssd_osd_num >= SSD_OSD_MAX_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "system can't support >%d", SSD_OSD_MAX_NUM);
      return 1;
    }
    // Cutting at the last underscore lets the card ESN contain underscores itself: A_B_70 belongs
    // to card A_B.
    const char *cut = strrchr(sn, '_');
    if (cut == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "ssd osd info wrong:%s", sn);
      return 1;
    }
    ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[ssd_osd_info_list.ssd_osd_num++];
    // Source and field are both 128 bytes and sn holds at most 127 characters, so the copy brings
    // its terminator along. The card ESN below gets its terminator from the memset of the table.
    memcpy(e.esn, sn, sizeof e.esn);
    memcpy(e.phy_esn, sn, static_cast<size_t>(cut - sn));
    e.phy_no = phy_no;
    e.slot_no = static_cast<int32_t>(slot);
    e.start_location = start;
    e.disk_len = len;
  }
  return 0;
}
