/*
 * Judges disks by joining two sources on the ESN: the media scan, which knows vendor, model and
 * type, and the handle script, which knows which ESNs belong to OSDs. agent_check_media_white_list
 * runs the steps in a fixed order, since get_cache_disk_list turns bare ESNs into full entries and
 * judge skips an entry that was not filled. The main storage and cache rules write into one alarm
 * list, main storage first because that step resets the count. The approved entries come from the
 * global g_disk_white_list, which is only read here.
 */
#include "media_white_list.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "config/oru_time_out.h"
#include "disk/dido_media.h"
#include "script_line.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr size_t kEsnValueLen = 8321;
constexpr int kEsnTimeout = 600;
constexpr int kCacheEsnTimeout = 60;
constexpr uint32_t kIoBlock = 15;

bool is_ssd(uint8_t t) {
  return t == DIDO_MEDIA_TYPE_PCIE_SSD || t == DIDO_MEDIA_TYPE_SAS_SSD || t == DIDO_MEDIA_TYPE_SATA_SSD ||
         t == DIDO_MEDIA_TYPE_NVME_SSD;
}

// Not the opposite of is_ssd: SAS and SATA SSDs are in both sets, while PCIe and NVMe SSDs are
// never asked for a cache device.
bool has_cache(uint8_t t) {
  return t == DIDO_MEDIA_TYPE_SAS_SSD || t == DIDO_MEDIA_TYPE_SATA_SSD || t == DIDO_MEDIA_TYPE_SAS_HDD ||
         t == DIDO_MEDIA_TYPE_SATA_HDD || t == DIDO_MEDIA_TYPE_M2_SATA;
}

// A fixed text field as a string (a writer may fill every byte).
template <size_t N>
std::string text(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Compares the needle at each start position of hay, ignoring case. An empty needle is found in
// any hay, so callers must rule it out first where that matters.
bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

// The disk's model must be contained in the entry's model, not the other way round: an entry
// "XS1920-FAST" approves a disk reporting "XS1920", but an entry "BX-400" does not approve
// "BX-4000".
bool approved(const pool_disk_info_t &d) {
  std::string model = text(d.disk_model);
  // The count is bounded by the array size as well, so an oversized disk_white_list_num cannot
  // lead the loop past the table.
  for (int i = 0; i < g_disk_white_list.disk_white_list_num && i < DISK_WHITE_LIST_MAX; ++i) {
    const disk_white_list_info_t &w = g_disk_white_list.disk_white_list_info[i];
    // The comparison stops at the terminator of either string, so vendors must match in full, not
    // just by prefix.
    if (strncasecmp(w.vendor, d.disk_vendor, sizeof(d.disk_vendor)) != 0) continue;
    if (contains_nocase(text(w.model), model)) return true;
  }
  return false;
}

// Leaves disk_esn alone, since that is the key the caller has just matched on. Longer media texts
// are cut to the size of the entry's fields.
void fill_from_media(pool_disk_info_t &d, const dido_media_intf_t &m) {
  snprintf(d.disk_name, sizeof(d.disk_name), "%s", text(m.name).c_str());
  d.disk_slot_id = static_cast<int>(m.phy_slot);
  d.disk_type = m.type;
  // This mark lets judge look at the entry; without it the disk is passed over.
  d.disk_status = 1;
  snprintf(d.disk_vendor, sizeof(d.disk_vendor), "%s", text(m.vendor).c_str());
  snprintf(d.disk_model, sizeof(d.disk_model), "%s", text(m.model).c_str());
}

// The rule over one list into the alarm list; false once the alarm list is full.
void judge(const pool_disk_list_t &in, pool_disk_list_t *alarm, bool main_storage) {
  for (int i = 0; i < in.disk_num && i < POOL_DISK_LIST_MAX; ++i) {
    const pool_disk_info_t &d = in.disk_info[i];
    if (d.disk_status != 1) continue;
    if (main_storage) ORU_LOG(ORU_LOG_DEBUG, "osd_esn_list->disk_info[%d].disk_vendor=%s", i, d.disk_vendor);
    if (strncasecmp(d.disk_vendor, OWN_DISK_VENDOR, sizeof(d.disk_vendor)) == 0) continue;
    if (alarm->disk_num >= POOL_DISK_LIST_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "white alarm num=%d exceed max disk num", alarm->disk_num);
      return;
    }
    if (!is_ssd(d.disk_type)) continue;
    if (main_storage) {
      ORU_LOG(ORU_LOG_DEBUG, "osd_esn_list->disk_info[%d].disk_esn=%s", i, d.disk_esn);
      ORU_LOG(ORU_LOG_DEBUG, "osd_esn_list->disk_info[%d].disk_vendor=%s", i, d.disk_vendor);
      ORU_LOG(ORU_LOG_DEBUG, "osd_esn_list->disk_info[%d].disk_model=%s", i, d.disk_model);
    }
    // The empty model has to be caught before approved runs, because an empty text is contained in
    // every entry of the vendor and would count as approved.
    if (d.disk_vendor[0] == '\0' || d.disk_model[0] == '\0' || !approved(d)) {
      alarm->disk_info[alarm->disk_num++] = d;
    }
  }
}

}  // namespace

// Looks only at the first esn_num entries, so a list can be searched while it is being built and
// before its disk_num is set.
bool remove_repeat(const char *esn, pool_disk_list_t *esn_list, int esn_num) {
  for (int i = 0; i < esn_num && i < POOL_DISK_LIST_MAX; ++i) {
    if (strncmp(esn_list->disk_info[i].disk_esn, esn, sizeof(esn_list->disk_info[i].disk_esn)) == 0) return true;
  }
  return false;
}

// cache_esn must hold 64 bytes; it is written only on success. A command that cannot be built and
// a non-zero script status both give 1.
int get_cache_esn_info(const char *media_type, const char *device, unsigned long start_block, char *cache_esn) {
  if (media_type == nullptr || device == nullptr || cache_esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter null.");
    return 1;
  }
  std::string cmd =
      script_line("norvane_agent_handle.sh", {"get_cache_esn", media_type, device, std::to_string(start_block)});
  if (cmd.empty()) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kCacheEsnTimeout);
  if (rsp.status != 0) return 1;
  snprintf(cache_esn, 64, "%.63s", rsp.value);
  return 0;
}

int get_all_disk_info(dido_media_intf_req_t *dm_disk_info, int *disk_num) {
  std::unique_ptr<dido_media_query_all_req_t> req(new (std::nothrow) dido_media_query_all_req_t());
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to malloc for new query_all.");
    return 1;
  }
  // num carries the capacity into the scan and the number of media found out of it.
  req->num = DIDO_MAX_MEDIA_NUM;
  if (ioctl_scan_media(req.get(), false) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan disk fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get media num is : %d", req->num);
  // Clamps the reported number to 0..DIDO_MAX_MEDIA_NUM before it is used as a loop bound and
  // handed to the caller.
  int n = req->num < 0 ? 0 : (req->num > DIDO_MAX_MEDIA_NUM ? DIDO_MAX_MEDIA_NUM : req->num);
  for (int i = 0; i < n; ++i) {
    const dido_media_intf_t &m = req->m[i];
    dm_disk_info->p_media_info[i] = m;
    ORU_LOG(ORU_LOG_DEBUG, "disk:esn=%s,slot=%d,vendor=%s model=%s type=%d,health=0x%x", text(m.esn).c_str(),
            static_cast<int>(m.phy_slot), text(m.vendor).c_str(), text(m.model).c_str(), m.type, m.hw_status);
  }
  *disk_num = n;
  return 0;
}

// Splits the script's answer at each '@' and drops the part after the last '_' of an item.
// "NV1_0@H1_1@H1_2@NV2_x_0@TAIL" gives NV1, H1 and NV2_x: H1 repeats, and TAIL has no closing '@'.
int get_pool_osd_disk_esn(pool_disk_list_t *osd_esn_list) {
  std::unique_ptr<char[]> value(new (std::nothrow) char[kEsnValueLen]());
  if (!value) {
    ORU_LOG(ORU_LOG_ERROR, "malloc error");
    return 1;
  }
  std::string cmd = script_line("norvane_agent_handle.sh", {"get_osd_esn_in_monitor_file"});
  // Starts as a failure, so an empty command, which skips the call, ends in the error branch too.
  nrv_s32 status = 1;
  if (!cmd.empty()) shell_operate_with_size(cmd.c_str(), &status, value.get(), kEsnValueLen, kEsnTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_pool_osd_disk_esn fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get all osd esn info=%s", value.get());
  std::string_view rest(value.get());
  int n = 0;
  for (size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@')) {
    std::string_view item = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    // The last '_' is used because an ESN may hold underscores itself; an item without one is
    // taken whole.
    size_t cut = item.rfind('_');
    if (cut != std::string_view::npos) item = item.substr(0, cut);
    // Cut to what disk_esn can store before the repeat check, so that the comparison sees the same
    // text as the stored entry.
    std::string esn(item.substr(0, sizeof(osd_esn_list->disk_info[0].disk_esn) - 1));
    // Repeats are skipped before the limit is tested, so a repeat arriving at a full list does not
    // end the loop with an error.
    if (remove_repeat(esn.c_str(), osd_esn_list, n)) continue;
    if (n >= POOL_DISK_LIST_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "osd esn too much");
      break;
    }
    snprintf(osd_esn_list->disk_info[n].disk_esn, sizeof(osd_esn_list->disk_info[n].disk_esn), "%s", esn.c_str());
    ++n;
  }
  osd_esn_list->disk_num = n;
  ORU_LOG(ORU_LOG_DEBUG, "osd_esn_list->disk_num=%d", n);
  for (int i = 0; i < n; ++i) ORU_LOG(ORU_LOG_DEBUG, "osd_esn_list->osd_esn[%d]=%s", i, osd_esn_list->disk_info[i].disk_esn);
  return 0;
}

// Works in two passes: the first fills the OSD entries and gathers distinct cache ESNs, the second
// looks those ESNs up in the same media. An ESN without a medium keeps the disk_status it came
// with, so the lists should arrive zeroed.
void get_cache_disk_list(pool_disk_list_t *osd_esn_list, pool_disk_list_t *cache_esn_list,
                         dido_media_intf_req_t *dm_disk_info, int disk_num) {
  int c = 0;
  for (int i = 0; i < osd_esn_list->disk_num && i < POOL_DISK_LIST_MAX; ++i) {
    pool_disk_info_t &d = osd_esn_list->disk_info[i];
    for (int k = 0; k < disk_num; ++k) {
      const dido_media_intf_t &m = dm_disk_info->p_media_info[k];
      if (strncmp(text(m.esn).c_str(), d.disk_esn, sizeof(d.disk_esn)) != 0) continue;
      // Filled before the cache checks, because the OSD disk itself must be judged even when it
      // has no cache device or the lookup fails.
      fill_from_media(d, m);
      if (!has_cache(m.type)) break;
      // A disk in this state is not queried for its cache, so the script is not run on its device.
      if (m.hw_status == kIoBlock) {
        ORU_LOG(ORU_LOG_ERROR, "%s disk is io block", ("/dev/" + text(m.name)).c_str());
        break;
      }
      char esn[64] = {0};
      // The order matters: a full list avoids running the script, and esn holds a value for the
      // repeat check only after the lookup succeeded. Several OSD disks may share one cache
      // device, which is then listed once.
      if (c >= POOL_DISK_LIST_MAX || get_cache_esn_info("hdd", ("/dev/" + text(m.name)).c_str(), 0, esn) != 0 ||
          remove_repeat(esn, cache_esn_list, c)) {
        break;
      }
      snprintf(cache_esn_list->disk_info[c].disk_esn, sizeof(cache_esn_list->disk_info[c].disk_esn), "%s", esn);
      ORU_LOG(ORU_LOG_DEBUG, "cache_esn_list->disk_info[%d].disk_esn=%s", c, esn);
      ++c;
      break;
    }
  }
  // Set before the second pass and also when nothing was found, so the count is valid for the
  // cache rule.
  cache_esn_list->disk_num = c;
  ORU_LOG(ORU_LOG_DEBUG, "cache_esn_list->disk_num=%d", c);
  for (int i = 0; i < c; ++i) {
    pool_disk_info_t &d = cache_esn_list->disk_info[i];
    for (int k = 0; k < disk_num; ++k) {
      const dido_media_intf_t &m = dm_disk_info->p_media_info[k];
      if (strncmp(text(m.esn).c_str(), d.disk_esn, sizeof(d.disk_esn)) != 0) continue;
      fill_from_media(d, m);
      ORU_LOG(ORU_LOG_DEBUG, "cache_esn_list->disk_info[%d].disk_esn=%s", i, d.disk_esn);
      ORU_LOG(ORU_LOG_DEBUG, "cache_esn_list->disk_info[%d].disk_vendor=%s", i, d.disk_vendor);
      ORU_LOG(ORU_LOG_DEBUG, "cache_esn_list->disk_info[%d].disk_model=%s", i, d.disk_model);
    }
  }
}

void check_mainstorage_white_list(pool_disk_list_t *osd_esn_list, pool_disk_list_t *osd_alarm_list) {
  osd_alarm_list->disk_num = 0;
  judge(*osd_esn_list, osd_alarm_list, true);
}

// Leaves the count as it is, so it must run after check_mainstorage_white_list or on a list whose
// disk_num is already 0.
void check_cache_white_list(pool_disk_list_t *cache_esn_list, pool_disk_list_t *cache_alarm_list) {
  judge(*cache_esn_list, cache_alarm_list, false);
}

void send_white_list_alarm(pool_disk_list_t *, int) {}

// The lists are value-initialised on the heap, which gives every entry disk_status 0 until a
// medium is matched to it. Unapproved disks do not change the result, which stays 0.
int agent_check_media_white_list() {
  auto osd = std::make_unique<pool_disk_list_t>();
  auto cache = std::make_unique<pool_disk_list_t>();
  auto alarm = std::make_unique<pool_disk_list_t>();
  std::unique_ptr<dido_media_intf_req_t> media(new (std::nothrow) dido_media_intf_req_t());
  if (!media) return 1;
  int disk_num = 0;
  if (get_all_disk_info(media.get(), &disk_num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get all disk info failure");
    return 1;
  }
  if (get_pool_osd_disk_esn(osd.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get all disk esn error");
    return 1;
  }
  get_cache_disk_list(osd.get(), cache.get(), media.get(), disk_num);
  check_mainstorage_white_list(osd.get(), alarm.get());
  check_cache_white_list(cache.get(), alarm.get());
  ORU_LOG(ORU_LOG_DEBUG, "send_alarm_list.disk_num=%d", alarm->disk_num);
  for (int i = 0; i < alarm->disk_num; ++i) {
    const pool_disk_info_t &d = alarm->disk_info[i];
    ORU_LOG(ORU_LOG_INFO, "disk not in white list: esn=%s, vendor=%s, model=%s", d.disk_esn, d.disk_vendor,
            d.disk_model);
  }
  send_white_list_alarm(alarm.get(), alarm->disk_num > 0 ? 0 : 1);
  return 0;
}
