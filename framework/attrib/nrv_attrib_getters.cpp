// The accessors: members read as they stand, media words turned into codes, sizes into bytes, and the
// switch setters' word mappings.
#include "attrib/nrv_attrib_getters.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/nrv_common.h"
#include "core/nrv_node.h"
#include "nrv_root.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

namespace {

// The list macros in the header also use the names G and P, but as parameters that are replaced
// before the getter bodies expand, so G() and P() in those bodies still reach these two functions.
nrv_global_attrib_config_t &G() { return g_global_attrib_config_items_single; }
nrv_global_pool_attrib_config_t &P() { return g_global_pool_attrib_config_items_single; }

// Null matches no word, so an unset text member takes the same path as an unknown word. The
// comparison is exact: "Open" or "open " with a trailing blank is not "open".
bool is(const char *text, const char *word) { return text != nullptr && strcmp(text, word) == 0; }

// A media word no validation admits: the process cannot go on with a cache it cannot place.
[[noreturn]] void broken_media_word(const char *func, int line) {
  // The function name and line come from the calling getter, so the log points at the word list
  // that was missed and not at this helper.
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Assert Exception(%s) failed, %s:%d:%s", "0", NRV_FRM_SRC_PATH, line, func);
  // Since this never returns, the getters below may end in a call to this function without a
  // return value after it.
  exit(255);
}

// The write-back and EC cache words; -1 for any other.
int cache_code(const char *w) {
  // A word's position is its media code, so the order must stay in step with the cases in wb_bytes
  // and the code list in the header. "ssd_card" sits at index 3 and therefore yields 3.
  static const char *const kWords[] = {"nvdimm", "mem_sim", "nvram", "ssd_card", "ssd_disk", "none"};
  // The bound is written by hand and has to change together with the array.
  for (int i = 0; i < 6; ++i)
    if (is(w, kWords[i])) return i;
  // The miss is left to the caller; both callers here turn it into broken_media_word.
  return -1;
}

// Memory-like media are counted in binary units and SSDs in decimal ones, so the same configured
// number gives different byte counts. The ull suffix keeps the shifts and products in 64 bits.
constexpr nrv_u64 kGiB = 1ull << 30, kMiB = 1ull << 20, kGB = 1000000000ull;

// Size, media size and offset of the write-back cache all pass through here, so they share one
// unit and can be compared or added. The media word is looked up again on each call, and an
// unknown one ends the process.
nrv_u64 wb_bytes(nrv_s32 value) {
  switch (get_writeback_cache_media_type()) {
    case 0:
    case 1:
    case 2:
      // Widening comes before the multiplication, because 4 * 2^30 no longer fits in 32 bits. For
      // "nvdimm" a value of 4 gives 4294967296.
      return static_cast<nrv_u64>(static_cast<nrv_s64>(value)) * kGiB;
    case 3:
    case 4:
      // For "ssd_card" or "ssd_disk" a value of 4 gives 4000000000.
      return static_cast<nrv_u64>(static_cast<nrv_s64>(value)) * kGB;
    // Only code 5, "none", arrives here, since the lookup returns 0 to 5 or does not return. The
    // configured number is then ignored.
    default:
      return 0;
  }
}

// This is the hot cache counterpart of wb_bytes, with no zero case because "none" is not a word
// its lookup accepts.
nrv_u64 hot_bytes(nrv_s32 value) {
  nrv_u32 code = get_hot_cache_media_type();
  // Only "mem" is counted in 2^20 units: 512 gives 536870912 bytes for "mem" and 512000000000 for
  // "ssd_card".
  return static_cast<nrv_u64>(static_cast<nrv_s64>(value)) * (code == 6 ? kMiB : kGB);
}

// "open" 1, "close" 0, anything else other.
nrv_int open_close(const char *text, nrv_int other) { return is(text, "open") ? 1 : is(text, "close") ? 0 : other; }

// These indices are a numbering of their own and not the media codes: 3 is "SATA_DISK" here, while
// get_mainstorage_media_type returns 3 for solid-state media. The last entry serves as the answer
// for any index above 6.
const char *const main_storage_type_str[8] = {"HDD", "SSD", "SAS_DISK", "SATA_DISK", "SSD_DISK", "SSD_CARD", "None", "UNKNOWN"};

}  // namespace

// Builds one getter for each line of NRV_GLOBAL_GETTERS. The cast settles the difference between
// the member's stored type and the type promised to callers.
#define NRV_G_GETTER_(fn, member, type) \
  type fn(void) { return static_cast<type>(G().member); }
#define NRV_P_GETTER_(fn, member, type) \
  type fn(void) { return static_cast<type>(P().member); }
// The value is read once into v, so the logged and the returned number are the same. Eight-byte
// types print with %lld and smaller ones with %d. The member name is pasted into the format, as in
// "global pool attrib real value:osd_io_depth=%d.". A double would also be eight bytes and lose
// its fraction in the log, so this list should hold integers only.
#define NRV_L_GETTER_(fn, member, type)                                                                     \
  type fn(void) {                                                                                          \
    type v = static_cast<type>(P().member);                                                                \
    if constexpr (sizeof(type) == 8)                                                                       \
      NRV_FRM_LOG(NRV_FRM_DEBUG, "global pool attrib real value:" #member "=%lld.", static_cast<long long>(v)); \
    else                                                                                                   \
      NRV_FRM_LOG(NRV_FRM_DEBUG, "global pool attrib real value:" #member "=%d.", static_cast<int>(v));     \
    return v;                                                                                              \
  }
// These three expansions define the functions that the header declares from the same lists, so a
// getter is added or removed in the list and not here.
NRV_GLOBAL_GETTERS(NRV_G_GETTER_)
NRV_POOL_GETTERS(NRV_P_GETTER_)
NRV_POOL_LOGGING_GETTERS(NRV_L_GETTER_)

nrv_s32 nrv_get_double_write_size(void) {
  // Each call writes an info line, whereas the getters built from the logging list write at debug
  // level.
  NRV_FRM_LOG(NRV_FRM_INFO, "double_write_size :%d", P().double_write_size);
  return P().double_write_size;
}

// This and the next five getters hand out the text held by the process mirror without copying it,
// so a caller sees later changes to that text.
char *get_net_dev_name(void) { return g_proc_global_attrib.net_dev_name; }
char *get_net_physical(void) { return g_proc_global_attrib.net_physical; }
char *get_net_be_physical(void) { return g_proc_global_attrib.net_be_physical; }
char *get_network_info(void) { return g_proc_global_attrib.network_info; }
char *get_be_network_info(void) { return g_proc_global_attrib.be_network_info; }
char *get_roce_flow_type(void) { return g_proc_global_attrib.roce_flow_type; }
nrv_s32 get_rdma_grh_flag(void) { return g_proc_global_attrib.rdma_grh_flag; }
nrv_s32 get_rdma_service_level(void) {
  // The osd_idx in this line is a constant 0 and does not tell instances apart.
  NRV_FRM_LOG(NRV_FRM_INFO, "global rdma_service_level:osd_idx(%u), rdma_service_level=%d.", 0u,
              g_proc_global_attrib.rdma_service_level);
  return g_proc_global_attrib.rdma_service_level;
}
nrv_u32 get_enable_sub_health_monitor(void) { return static_cast<nrv_u32>(g_proc_global_attrib.enable_sub_health_monitor); }
nrv_u32 get_sub_health_check_period(void) { return static_cast<nrv_u32>(g_proc_global_attrib.sub_health_check_period); }
// The value is stored as given and without a log line; the getter casts it to unsigned when it is
// read back.
void set_enable_sub_health_monitor(nrv_int check_switch) { g_proc_global_attrib.enable_sub_health_monitor = check_switch; }
void set_sub_health_check_period(nrv_int check_period) { g_proc_global_attrib.sub_health_check_period = check_period; }
char *get_tcp_congestion_algorithm(void) {
  // The node type is asked on each call, and the two texts live in separate records, so a change
  // to one does not show in the other.
  return nrv_node_get_node_type() == 1 ? g_proc_global_pool_attrib.tcp_congestion_algorithm : G().tcp_congestion_algorithm;
}
// This overwrites the member in the global record itself, so the configured value is not kept
// anywhere here.
void set_vbs_ahead_prefetch_len(nrv_u32 len) { G().vbs_ahead_prefetch_len = len; }

nrv_bool get_writeback_cache_bool_switch(void) { return is(P().writeback_cache_switch, "open") ? 1 : 0; }

nrv_bool is_all_hdd_disk_with_eccache_ecpool(void) {
  const char *media = P().media_type;
  // Both spellings of the policy count as erasure coding.
  bool ec = is(P().redundancy_policy, "erasure_code") || is(P().redundancy_policy, "ec");
  bool hdd = is(media, "hdd") || is(media, "sas_disk") || is(media, "sata_disk");
  // All four conditions must hold. "ec", "sata_disk", "none" and "hdd" give 1; with "ssd_card" as
  // the write-back word the result is 0.
  return ec && hdd && is(P().writeback_cache_media_type, "none") && is(P().eccache_media_type, "hdd") ? 1 : 0;
}

nrv_u32 get_writeback_cache_media_type(void) {
  // The code is kept signed until the miss has been ruled out, because -1 cast to nrv_u32 would
  // look like a very large media code.
  int code = cache_code(P().writeback_cache_media_type);
  if (code < 0) broken_media_word(__func__, __LINE__);
  return static_cast<nrv_u32>(code);
}

nrv_u32 get_eccache_media_type(void) {
  // This test has to come first: "hdd" is not among the cache words, so without it such a pool
  // would end the process below. The pool is reported with the code of "ssd_disk".
  if (is_all_hdd_disk_with_eccache_ecpool()) return 4;
  int code = cache_code(P().eccache_media_type);
  if (code < 0) broken_media_word(__func__, __LINE__);
  return static_cast<nrv_u32>(code);
}

nrv_u32 get_hot_cache_media_type(void) {
  // The lookup is separate from cache_code because the hot cache accepts "mem" and rejects
  // "nvdimm", "mem_sim", "nvram" and "none".
  const char *w = P().hot_cache_media_type;
  if (is(w, "mem")) return 6;
  if (is(w, "ssd_card")) return 3;
  if (is(w, "ssd_disk")) return 4;
  broken_media_word(__func__, __LINE__);
}

nrv_u32 get_mainstorage_media_type(void) {
  const char *w = P().media_type;
  // The three spinning-disk words share one code, so callers cannot tell SAS from SATA by it.
  if (is(w, "hdd") || is(w, "sas_disk") || is(w, "sata_disk")) return 7;
  // "ssd_disk" gives 3 here but 4 in the cache getters, so codes from the two sides should not be
  // compared for this word.
  if (is(w, "ssd") || is(w, "ssd_card") || is(w, "ssd_disk")) return 3;
  broken_media_word(__func__, __LINE__);
}

// Codes 0 and 1, "nvdimm" and "mem_sim", give 0; everything from "nvram" to "none" gives 1.
nrv_u32 get_metadata_media_type(void) { return get_writeback_cache_media_type() <= 1 ? 0 : 1; }

nrv_u64 get_writeback_cache_media_size(void) { return wb_bytes(P().writeback_cache_media_size); }
nrv_u64 get_writeback_cache_offset(void) { return wb_bytes(P().writeback_cache_offset); }
nrv_u64 get_writeback_cache_size(void) { return wb_bytes(P().writeback_cache_size); }
nrv_u64 get_hot_cache_size(void) { return hot_bytes(P().hot_cache_size); }
nrv_u64 get_hot_cache_offset(void) { return hot_bytes(P().hot_cache_offset); }

nrv_s32 get_max_volume_snap_num_per_pool(void) {
  // One-pool mode replaces the configured limit altogether, even when that limit is higher.
  return nrv_check_one_pool_mode() ? 65000 : G().max_volume_snap_num_per_pool;
}
nrv_s32 get_max_encrypted_volume_num(void) {
  return nrv_check_one_pool_mode() ? 65000 : static_cast<nrv_s32>(G().max_encrypted_volume_num);
}
nrv_s32 get_max_osd_num_per_server(void) { return 128; }

nrv_s32 nrv_get_osd_crb_fc_effect(void) {
  switch (nrv_get_osd_crb_fc_level()) {
    case OSD_CRB_SPEED_HIGH:
      return nrv_get_osd_crb_fc_effect_high();
    case OSD_CRB_SPEED_MIDDLE:
      return nrv_get_osd_crb_fc_effect_middle();
    default:
      // The low effect also covers OSD_CRB_SPEED_STOP and any other value outside high and middle.
      return nrv_get_osd_crb_fc_effect_low();
  }
}

nrv_bool nrv_get_plog_tail_cache_switch(void) { return is(P().plog_tail_cache_switch, "open") ? 1 : 0; }

// The parameter is unsigned, so a negative number passed in becomes a large one and also ends at
// index 7. Index 6 gives "None" and 9 gives "UNKNOWN".
const char *get_main_storage_str(nrv_u32 type) { return main_storage_type_str[type <= 6 ? type : 7]; }

nrv_bool nrv_mock_for_disk_sector(void) {
  // Other node types return before the file system is touched.
  if (nrv_node_get_node_type() != 1) return 0;
  std::string path = nrv_rooted("/opt/nubix/persistence_layer/osd/conf/4ksector");
  FILE *fp = nullptr;
  SAFE_FOPEN_FUNC(&fp, path.c_str(), "r");
  // Only a successful open counts; the content is not read. A file that exists but cannot be
  // opened for reading gives 0 as well.
  if (fp == nullptr) return 0;
  fclose(fp);
  return 1;
}

// Defines each switch with its initial value, which is what the getters return until a setter has
// run.
#define NRV_SWITCH_DEF_(var, init) std::atomic<nrv_int> var{init};
NRV_SWITCHES(NRV_SWITCH_DEF_)

// Setters from a pool member: "open" 1, else 0, after their line.
#define NRV_OPEN_SETTER_(fn, member, var, line)      \
  void fn(void) {                                    \
    NRV_FRM_LOG(NRV_FRM_INFO, line, P().member);     \
    var = is(P().member, "open") ? 1 : 0;            \
  }
NRV_OPEN_SETTER_(nrv_set_support_trim_switch, p_support_trim, g_p_support_trim_single, "support_trim_switch :%s")
NRV_OPEN_SETTER_(nrv_set_bbu_trim_switch, p_bbu_trim, g_p_bbu_trim_single, "bbu_trim_switch :%s")
NRV_OPEN_SETTER_(nrv_set_support_bbu_mem_switch, bbu_mem_switch, g_bbu_mem_switch_single, "support_bbu_mem_switch :%s")
NRV_OPEN_SETTER_(nrv_set_frontend_instance_switch, front_instance_switch, g_front_inst_switch_single,
                 "support front_inst_switch :%s")
NRV_OPEN_SETTER_(nrv_set_global_4k_dif_switch, global_4k_dif_switch, g_osd_4k_dif_switch_single,
                 "support g_osd_4k_dif_switch :%s")
NRV_OPEN_SETTER_(nrv_set_plog_meta_8k_write_switch, plog_meta_8k_write_switch, g_plog_meta_8k_write_switch_single,
                 "support g_plog_meta_8k_write_switch :%s")
NRV_OPEN_SETTER_(nrv_set_ssd_cache_4k_dif_switch, ssd_cache_4k_dif_switch, g_ssd_cache_4k_dif_switch_single,
                 "support g_ssd_cache_4k_dif_switch :%s")
NRV_OPEN_SETTER_(nrv_set_read_repair_switch, read_repair_switch, g_read_repair_switch_single, "read_repair_switch :%s")
NRV_OPEN_SETTER_(nrv_set_crc_cache_switch, crc_cache_switch, g_crc_cache_switch_single, "crc_cache_switch :%s")

void nrv_set_periodic_flush_meta_switch(void) {
  NRV_FRM_LOG(NRV_FRM_INFO, "periodic_flush_meta_switch :%s", P().periodic_flush_meta_switch);
  // The fallback is 1, unlike the open setters above: only the exact word "close" turns this
  // switch off.
  g_periodic_flush_meta_switch_single = open_close(P().periodic_flush_meta_switch, 1);
}

// Setters from an argument: "open" 1, "close" 0, anything else other.
#define NRV_WORD_SETTER_(fn, var, line, other) \
  void fn(const char *word) {                  \
    NRV_FRM_LOG(NRV_FRM_INFO, line, word);     \
    var = open_close(word, other);             \
  }
// The last argument is the result for an unknown word. It replaces the current value, so a
// misspelled word is not a request to leave the switch alone.
NRV_WORD_SETTER_(nrv_set_osd_crb_switch, g_osd_crb_switch_single, "set osd_crb_switch :%s", 0)
NRV_WORD_SETTER_(nrv_set_osd_crb_dynamic_fc_switch, g_osd_crb_dynamic_fc_switch_single,
                 "set osd_crb_dynamic_fc_switch :%s", 0)
NRV_WORD_SETTER_(nrv_set_force_wb_switch, g_force_wb_switch_single, "set force_wb_switch :%s", 0)
NRV_WORD_SETTER_(nrv_set_double_write_switch, g_double_write_switch_single, "set double_write_switch :%s", 0)
NRV_WORD_SETTER_(nrv_set_rwcache_transf_switch, g_rwcache_transf_switch_single, "set rwcache_transf_switch :%s", 1)
NRV_WORD_SETTER_(nrv_set_diff_switch, g_diff_switch_single, "set diff_switch :%s", 0)

void nrv_set_osd_crb_fc_level(const char *level) {
  NRV_FRM_LOG(NRV_FRM_INFO, "set osd crb fc level :%s", level);
  // Any word besides "high" and "low" selects the middle level, which is also the initial one.
  g_osd_crb_fc_level_single = is(level, "high") ? OSD_CRB_SPEED_HIGH : is(level, "low") ? OSD_CRB_SPEED_LOW : OSD_CRB_SPEED_MIDDLE;
}

void nrv_set_server_hardware_type(const char *hardware) {
  NRV_FRM_LOG(NRV_FRM_INFO, "set server_hardware_type :%s", hardware);
  g_server_hardware_type_single = is(hardware, "morvel")   ? P_SERVER_HARDWARE_MORVEL
                                  : is(hardware, "tavirn") ? P_SERVER_HARDWARE_TAVIRN
                                                           : P_SERVER_HARDWARE_DEFAULT;
}

void nrv_set_plog_cache_switch(const char *plogcache_switch) {
  NRV_FRM_LOG(NRV_FRM_INFO, "set plogcache_switch :%s", plogcache_switch);
  // The two caches exclude each other, since one variable holds the choice; any other word closes
  // the plog cache.
  g_plog_cache_switch_single = is(plogcache_switch, "bbucache")   ? P_PLOG_CACHE_SWITCH_SUPPORT_BBU
                               : is(plogcache_switch, "ssdcache") ? P_PLOG_CACHE_SWITCH_SUPPORT_SSD
                                                                  : P_PLOG_CACHE_SWITCH_CLOSE;
}

void nrv_set_emerg_cap_assign_status(const char *assign_status) {
  NRV_FRM_LOG(NRV_FRM_INFO, "set emerg cap assign status :%s", assign_status);
  // The fallback is assignment to both, not the reserved state.
  g_emerg_cap_assign_status_single = is(assign_status, "cap_reserve")   ? P_EXTR_EMERG_CAP_RESERVED
                                     : is(assign_status, "cap_for_crb") ? P_EXTR_EMERG_CAP_ASSIGN_TO_CRB
                                     : is(assign_status, "cap_for_gc")  ? P_EXTR_EMERG_CAP_ASSIGN_TO_GC
                                                                        : P_EXTR_EMERG_CAP_ASSIGN_TO_BOTH;
}

void nrv_set_osd_fast_path_switch(nrv_s32 osd_fast_path_switch) {
  NRV_FRM_LOG(NRV_FRM_INFO, "set osd_fast_path_switch :%u", static_cast<unsigned>(osd_fast_path_switch));
  // Only exactly 1 turns the fast path on; 2 or -1 gives 0.
  g_osd_fast_path_switch_single = osd_fast_path_switch == 1 ? 1 : 0;
}

// Copies the pool value into the switch, so a later change of the pool record has no effect until
// this runs again. Reading through the getter also writes its debug line.
void nrv_set_vdb_block_size_pow(void) { g_vdb_block_size_pow_single = static_cast<nrv_int>(get_vdb_block_size_pow()); }
void nrv_set_crc_unit_size(void) { g_crc_unit_size_single = static_cast<nrv_int>(P().unit_crc_size); }

nrv_int nrv_set_flash_cache_flush_min_size(nrv_s32 flush_size) {
  NRV_FRM_LOG(NRV_FRM_INFO, "set flash_cache_flush_min_size: %d", flush_size);
  // Both ends are allowed: 5 and 1024 are stored, 4 and 1025 are refused and the old value stays.
  if (flush_size < 5 || flush_size > 1024) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "set flash_cache_flush_min_size error: %d, should in range[%d, %d]", flush_size, 5, 1024);
    return -1;
  }
  g_flash_cache_flush_min_size_single = flush_size;
  return 0;
}

// Each getter from here on reads its atomic once. Two calls are two separate loads, so a setter
// may run between them and the pair need not belong together.
nrv_int nrv_get_support_trim_switch(void) { return g_p_support_trim_single; }
nrv_int nrv_get_bbu_trim_switch(void) { return g_p_bbu_trim_single; }
nrv_int nrv_get_support_bbu_mem_switch(void) { return g_bbu_mem_switch_single; }
nrv_int nrv_get_frontend_instance_switch(void) { return g_front_inst_switch_single; }
nrv_int nrv_get_global_4k_dif_switch(void) { return g_osd_4k_dif_switch_single; }
nrv_int nrv_get_plog_meta_8k_write_switch(void) { return g_plog_meta_8k_write_switch_single; }
nrv_int nrv_get_ssd_cache_4k_dif_switch(void) { return g_ssd_cache_4k_dif_switch_single; }
nrv_int nrv_get_read_repair_switch(void) { return g_read_repair_switch_single; }
// The stored cache switch is masked, not cleared, so it takes effect again as soon as the CRC
// switch is non-zero. The explicit load gives both arms of the conditional a plain integer type.
nrv_int nrv_get_crc_cache_switch(void) { return nrv_get_crc_switch() != 0 ? g_crc_cache_switch_single.load() : 0; }
nrv_bool nrv_get_periodic_flush_meta_switch(void) { return g_periodic_flush_meta_switch_single; }
nrv_int nrv_get_osd_crb_switch(void) { return g_osd_crb_switch_single; }
nrv_int nrv_get_osd_crb_fc_level(void) { return g_osd_crb_fc_level_single; }
nrv_int nrv_get_osd_crb_dynamic_fc_switch(void) { return g_osd_crb_dynamic_fc_switch_single; }
nrv_int nrv_get_force_wb_switch(void) { return g_force_wb_switch_single; }
nrv_int nrv_get_double_write_switch(void) { return g_double_write_switch_single; }
nrv_int nrv_get_rwcache_transf_switch(void) { return g_rwcache_transf_switch_single; }
nrv_int nrv_get_diff_switch(void) { return g_diff_switch_single; }
nrv_int nrv_get_server_hardware_type(void) { return g_server_hardware_type_single; }
nrv_int nrv_get_plog_cache_switch(void) { return g_plog_cache_switch_single; }
nrv_int nrv_get_emerg_cap_assign_status(void) { return g_emerg_cap_assign_status_single; }
nrv_bool nrv_get_osd_fast_path_switch(void) { return g_osd_fast_path_switch_single; }
nrv_u32 nrv_get_vdb_block_size_pow(void) { return static_cast<nrv_u32>(g_vdb_block_size_pow_single.load()); }
nrv_u32 nrv_get_crc_unit_size(void) { return static_cast<nrv_u32>(g_crc_unit_size_single.load()); }
nrv_s32 nrv_get_flash_cache_flush_min_size(void) { return g_flash_cache_flush_min_size_single; }
// The four CRC values from here on are not in NRV_SWITCHES, and no setter in this group writes
// them.
nrv_int nrv_get_crc_switch(void) { return g_crc_switch_single; }
nrv_int nrv_get_crc_write_switch(void) { return g_crc_switch_write_single; }
nrv_int nrv_get_crc_read_switch(void) { return g_crc_switch_read_single; }
nrv_bool nrv_get_crc_sample_flag(void) { return g_crc_sample_falg_single; }

}  // namespace nrv_frm
