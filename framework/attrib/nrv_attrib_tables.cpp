// The two records, their tables and defaults, expanded from the attribute lists; the CRC modes and the
// sector state.
#include "attrib/nrv_attrib_tables.h"

#include <pthread.h>
#include <string.h>

#include <functional>
#include <iterator>
#include <limits>
#include <type_traits>

#include "attrib/nrv_attrib_dmp.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

#define NRV_ATTRIB_TEXT(s) const_cast<char *>(s)

nrv_global_attrib_config_t g_global_attrib_config_items_single;
nrv_global_pool_attrib_config_t g_global_pool_attrib_config_items_single;

#define NRV_ATTRIB_ROW_(rec, member, name, setter, cb) \
  {#name, setter, cb, static_cast<nrv_s32>(offsetof(rec, member))},
#define NRV_G_ROW_(type, member, dflt, name, setter, cb, ...) \
  NRV_ATTRIB_ROW_(nrv_global_attrib_config_t, member, name, setter, cb)
#define NRV_G_ALIAS_(member, name, setter, cb) NRV_ATTRIB_ROW_(nrv_global_attrib_config_t, member, name, setter, cb)
#define NRV_P_ROW_(type, member, dflt, name, setter, cb, ...) \
  NRV_ATTRIB_ROW_(nrv_global_pool_attrib_config_t, member, name, setter, cb)
#define NRV_P_ALIAS_(member, name, setter, cb) \
  NRV_ATTRIB_ROW_(nrv_global_pool_attrib_config_t, member, name, setter, cb)

nrv_attrib_config_table_t g_global_attrib_config_table[NRV_GLOBAL_ATTRIB_ROWS + 1] = {
    NRV_GLOBAL_ATTRIB_LIST(NRV_ATTRIB_NO_FIELD_, NRV_G_ROW_, NRV_G_ROW_, NRV_G_ALIAS_){nullptr, nullptr, nullptr, 0},
};
nrv_attrib_config_table_t g_global_pool_attrib_config_table[NRV_POOL_ATTRIB_ROWS + 1] = {
    NRV_POOL_ATTRIB_LIST(NRV_ATTRIB_NO_FIELD_, NRV_P_ROW_, NRV_P_ROW_, NRV_P_ALIAS_){nullptr, nullptr, nullptr, 0},
};

namespace {

// An integer member's type: its maximum and size (size 0: no integer member).
struct MemberLimits {
  __int128 hi;
  size_t size;
};
template <typename T>
constexpr MemberLimits limits_of() {
  if constexpr (std::is_integral_v<T>) {
    return {std::numeric_limits<T>::max(), sizeof(T)};
  } else {
    return {0, 0};
  }
}

// One entry per table row, in the tables' order.
#define NRV_G_LIMIT_(type, member, ...) limits_of<decltype(nrv_global_attrib_config_t::member)>(),
#define NRV_P_LIMIT_(type, member, ...) limits_of<decltype(nrv_global_pool_attrib_config_t::member)>(),
#define NRV_G_ALIAS_LIMIT_(member, ...) NRV_G_LIMIT_(, member)
#define NRV_P_ALIAS_LIMIT_(member, ...) NRV_P_LIMIT_(, member)
constexpr MemberLimits kGlobalRowLimits[] = {
    NRV_GLOBAL_ATTRIB_LIST(NRV_ATTRIB_NO_FIELD_, NRV_G_LIMIT_, NRV_G_LIMIT_, NRV_G_ALIAS_LIMIT_)};
constexpr MemberLimits kPoolRowLimits[] = {
    NRV_POOL_ATTRIB_LIST(NRV_ATTRIB_NO_FIELD_, NRV_P_LIMIT_, NRV_P_LIMIT_, NRV_P_ALIAS_LIMIT_)};
static_assert(std::size(kGlobalRowLimits) == NRV_GLOBAL_ATTRIB_ROWS);
static_assert(std::size(kPoolRowLimits) == NRV_POOL_ATTRIB_ROWS);

const MemberLimits *row_limits(const nrv_attrib_config_table_t *row) {
  const std::less<const nrv_attrib_config_table_t *> before;
  const nrv_attrib_config_table_t *g = g_global_attrib_config_table, *p = g_global_pool_attrib_config_table;
  if (!before(row, g) && before(row, g + NRV_GLOBAL_ATTRIB_ROWS)) return &kGlobalRowLimits[row - g];
  if (!before(row, p) && before(row, p + NRV_POOL_ATTRIB_ROWS)) return &kPoolRowLimits[row - p];
  return nullptr;
}

}  // namespace

bool nrv_attrib_row_number_range(const nrv_attrib_config_table_t *row, __int128 *lo, __int128 *hi) {
  const MemberLimits *m = row != nullptr ? row_limits(row) : nullptr;
  if (m == nullptr || m->size == 0) return false;
  const size_t width = row->set_func == nrv_attrib_set_number_s16   ? 2
                       : row->set_func == nrv_attrib_set_number_s32 ? 4
                       : row->set_func == nrv_attrib_set_number_s64 ? 8
                                                                    : 0;
  if (width == 0 || m->size > width) return false;
  *lo = -(static_cast<__int128>(1) << (8 * m->size - 1));
  *hi = m->hi;
  return true;
}

nrv_proc_global_attrib_config_t g_proc_global_attrib;
nrv_proc_global_pool_attrib_config_t g_proc_global_pool_attrib = {NRV_ATTRIB_TEXT("default_ca")};

namespace {

pthread_once_t g_proc_global_once = PTHREAD_ONCE_INIT;

}  // namespace

void nrv_proc_global_attrib_init_once(void) {
  nrv_proc_global_attrib_config_t &m = g_proc_global_attrib;
  m.net_dev_name = NRV_ATTRIB_TEXT("default_all_ib_dev");
  m.net_physical = NRV_ATTRIB_TEXT("tcp");
  m.net_be_physical = NRV_ATTRIB_TEXT("");
  m.enable_sub_health_monitor = 1;
  m.sub_health_check_period = 10;
  m.storage_fe_ip_family = NRV_ATTRIB_TEXT("ipv4");
  m.network_info = NRV_ATTRIB_TEXT("PARAM_NOT_CONFIGRED");
  m.be_network_info = NRV_ATTRIB_TEXT("PARAM_NOT_CONFIGRED");
  m.rdma_service_level = 3;
  m.roce_flow_type = NRV_ATTRIB_TEXT("none");
  m.rdma_grh_flag = 0;
}

#define NRV_ATTRIB_DEFAULT_(type, member, dflt, ...) cfg.member = dflt;

void nrv_global_attrib_init(void) {
  pthread_once(&g_proc_global_once, nrv_proc_global_attrib_init_once);
  nrv_global_attrib_config_t &cfg = g_global_attrib_config_items_single;
  NRV_GLOBAL_ATTRIB_LIST(NRV_ATTRIB_DEFAULT_, NRV_ATTRIB_DEFAULT_, NRV_ATTRIB_DEFAULT_, NRV_ATTRIB_NO_FIELD_)
  NRV_FRM_LOG(NRV_FRM_DEBUG, "global attrib default value:max_concurrent_req=%d.", cfg.max_concurrent_req);
}

void nrv_global_pool_attrib_init(void) {
  nrv_global_pool_attrib_config_t &cfg = g_global_pool_attrib_config_items_single;
  NRV_POOL_ATTRIB_LIST(NRV_ATTRIB_DEFAULT_, NRV_ATTRIB_DEFAULT_, NRV_ATTRIB_DEFAULT_, NRV_ATTRIB_NO_FIELD_)
}

nrv_attrib_config_table_t *nrv_get_g_attrib_cfg_table(void) { return g_global_attrib_config_table; }
nrv_attrib_config_table_t *nrv_get_g_p_attrib_cfg_table(void) { return g_global_pool_attrib_config_table; }
nrv_proc_global_attrib_config_t *nrv_get_proc_global_attrib(void) { return &g_proc_global_attrib; }
nrv_proc_global_pool_attrib_config_t *nrv_get_proc_global_pool_attrib(void) { return &g_proc_global_pool_attrib; }

nrv_bool nrv_check_one_pool_mode(void) {
  return static_cast<nrv_s32>(g_global_attrib_config_items_single.multy_pool_feature_pool_num) <= 2 ? 1 : 0;
}

void nrv_global_attrib_str_proc(nrv_u32 print_buf_len, nrv_u32 *item_len, const char *item_buf,
                                nrv_u32 *print_separators, nrv_u32 *cur_separator, char *print_buf) {
  if (item_len == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para item_len = NULL");
    return;
  }
  if (item_buf == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para item_buf = NULL");
    return;
  }
  if (print_separators == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para print_separators = NULL");
    return;
  }
  if (cur_separator == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para cur_separator = NULL");
    return;
  }
  if (print_buf == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para print_buf = NULL");
    return;
  }
  constexpr nrv_u32 kPrintMax = 4000, kChunk = 256, kLastSeparator = 1468;
  nrv_u32 n = static_cast<nrv_u32>(strnlen(item_buf, kPrintMax));
  nrv_u32 c = *cur_separator;
  if (*item_len + n <= kChunk) {
    *item_len += n;
  } else if (c > kLastSeparator) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cur_separator = %d", static_cast<int>(c));
    return;
  } else {
    print_separators[c] = *item_len;
    *item_len = n;
    ++c;
  }
  // Never past the caller's buffer, whatever its size.
  nrv_u32 bound = print_buf_len < kPrintMax ? print_buf_len : kPrintMax;
  nrv_u32 used = static_cast<nrv_u32>(strnlen(print_buf, bound));
  if (n + 1 <= bound - used) nrv_strncat_s(print_buf, bound, item_buf, kPrintMax - 1);
  *cur_separator = c;
}

const crc_config_t g_crc_config_arr[NRV_CRC_MODE_NUM] = {
    {PLOG_CRC_SWITCH_CLOSE, "close", CRC_SWITCH_LEVEL_CLOSE, CRC_SWITCH_LEVEL_CLOSE, 0},
    {PLOG_CRC_SWITCH_WRITE_OPEN_SAMPLE, "write_open_sample", CRC_SWITCH_LEVEL_OPEN_PARTIAL, CRC_SWITCH_LEVEL_CLOSE, 1},
    {PLOG_CRC_SWITCH_WRITE_OPEN_FULL, "write_open_full", CRC_SWITCH_LEVEL_OPEN_PARTIAL, CRC_SWITCH_LEVEL_CLOSE, 0},
    {PLOG_CRC_SWITCH_WRITE_AND_READ_OPEN_SAMPLE, "write_and_read_open_sample", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_OPEN_PARTIAL, 1},
    {PLOG_CRC_SWITCH_WRITE_AND_READ_OPEN_FULL, "write_and_read_open_full", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_OPEN_PARTIAL, 0},
    {CRC_SWITCH_W_O_A_R_O_A_FULL, "write_open_all_read_open_all_full", CRC_SWITCH_LEVEL_OPEN_ALL,
     CRC_SWITCH_LEVEL_OPEN_ALL, 0},
    {CRC_SWITCH_W_O_A_R_O_P_FULL, "write_open_all_read_open_prt_full", CRC_SWITCH_LEVEL_OPEN_ALL,
     CRC_SWITCH_LEVEL_OPEN_PARTIAL, 0},
    {CRC_SWITCH_W_O_A_R_C_D_FULL, "write_open_all_read_close_dft_full", CRC_SWITCH_LEVEL_OPEN_ALL,
     CRC_SWITCH_LEVEL_CLOSE, 0},
    {CRC_SWITCH_W_O_P_R_O_A_FULL, "write_open_prt_read_open_all_full", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_OPEN_ALL, 0},
    {CRC_SWITCH_W_O_P_R_O_P_FULL, "write_open_prt_read_open_prt_full", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_OPEN_PARTIAL, 0},
    {CRC_SWITCH_W_O_P_R_C_D_FULL, "write_open_prt_read_close_dft_full", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_CLOSE, 0},
    {CRC_SWITCH_W_O_A_R_O_A_SAMP, "write_open_all_read_open_all_sample", CRC_SWITCH_LEVEL_OPEN_ALL,
     CRC_SWITCH_LEVEL_OPEN_ALL, 1},
    {CRC_SWITCH_W_O_A_R_O_P_SAMP, "write_open_all_read_open_prt_sample", CRC_SWITCH_LEVEL_OPEN_ALL,
     CRC_SWITCH_LEVEL_OPEN_PARTIAL, 1},
    {CRC_SWITCH_W_O_A_R_C_D_SAMP, "write_open_all_read_close_dft_sample", CRC_SWITCH_LEVEL_OPEN_ALL,
     CRC_SWITCH_LEVEL_CLOSE, 1},
    {CRC_SWITCH_W_O_P_R_O_A_SAMP, "write_open_prt_read_open_all_sample", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_OPEN_ALL, 1},
    {CRC_SWITCH_W_O_P_R_O_P_SAMP, "write_open_prt_read_open_prt_sample", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_OPEN_PARTIAL, 1},
    {CRC_SWITCH_W_O_P_R_C_D_SAMP, "write_open_prt_read_close_dft_sample", CRC_SWITCH_LEVEL_OPEN_PARTIAL,
     CRC_SWITCH_LEVEL_CLOSE, 1},
    {CRC_SWITCH_CLOSE_AFTER_OPEN, "close_after_open", CRC_SWITCH_LEVEL_CLOSE, CRC_SWITCH_LEVEL_CLOSE, 0},
};

crc_switch_level_t g_crc_switch_write_single = CRC_SWITCH_LEVEL_CLOSE;
crc_switch_level_t g_crc_switch_read_single = CRC_SWITCH_LEVEL_CLOSE;
nrv_bool g_crc_sample_falg_single = 0;
crc_switch_status_e g_crc_switch_single = PLOG_CRC_SWITCH_CLOSE;

namespace {

const crc_config_t *crc_mode(const char *text) {
  if (text == nullptr) return nullptr;  // a pool without crc_switch names no mode
  for (const crc_config_t &m : g_crc_config_arr)
    if (strcmp(m.str, text) == 0) return &m;
  return nullptr;
}

}  // namespace

nrv_s32 crc_attr_post_config(void) {
  const crc_config_t *m = crc_mode(g_global_pool_attrib_config_items_single.crc_switch);
  if (m != nullptr) {
    g_crc_switch_write_single = m->w_switch;
    g_crc_switch_read_single = m->r_switch;
    g_crc_sample_falg_single = m->sample_flag;
  }
  if (g_crc_switch_write_single == CRC_SWITCH_LEVEL_CLOSE)
    g_crc_switch_single = PLOG_CRC_SWITCH_CLOSE;
  else
    g_crc_switch_single =
        g_crc_switch_read_single != CRC_SWITCH_LEVEL_CLOSE ? PLOG_CRC_SWITCH_WRITE_AND_READ_OPEN : PLOG_CRC_SWITCH_WRITE_OPEN;
  return m != nullptr ? 0 : -1;
}

nrv_s32 nrv_get_crc_id_by_str(const char *crc_swith_str) {
  const crc_config_t *m = crc_mode(crc_swith_str);
  return m != nullptr ? m->id : 0;
}

nrv_u32 g_sector_size_single = 4096;
nrv_u32 g_sector_shift_single = 12;
void nrv_set_g_sector_size(nrv_u32 size) { g_sector_size_single = size; }
void nrv_set_g_sector_shift(nrv_u32 shift) { g_sector_shift_single = shift; }

}  // namespace nrv_frm
