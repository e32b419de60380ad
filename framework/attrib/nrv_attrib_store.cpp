// Sections and slots of the attribute store, the start-up assignment and the run-time replacement,
// the reload register and the cluster serial number.
#include "attrib/nrv_attrib_store.h"

#include <string.h>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_instance_mem.h"
#include "core/nrv_str_util.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"
#include "utility/oru_list.h"

namespace nrv_frm {

nrv_attrib_manager_t g_nrv_attrib_manager_single;
char g_nrv_attrib_line_single[NRV_ATTRIB_LINE_LEN];
char g_nrv_attrib_section_single[NRV_ATTRIB_SECTION_NAME_LEN];
char g_nrv_attrib_name_single[NRV_ATTRIB_NAME_MAX];
char g_nrv_attrib_value_single[NRV_ATTRIB_LONG_VALUE_LEN];
nrv_u64 g_mid_reload_register_table_single = 0;
nrv_global_cluster_sn_attrib_t g_cluster_sn_attrib = {0, "NULL"};

// Defined with the mirrors.
nrv_int nrv_attrib_mirrors_prepare(void);
void nrv_attrib_mirrors_offer(const nrv_module_t *module, const char *name, char *value);

namespace {

const char *const kLongValued[] = {"mdc_be_url_2",        "mdc_url_2",        "osd_mdc_be_url_2",
                                   "osd_mdc_url_2",       "client_mdc_be_url_2", "client_mdc_url_2",
                                   "vbs_mdc_be_url_2",    "vbs_mdc_url_2",    "g_kms_ip_list"};

const nrv_u8 kDefaultReloadMids[] = {3, 4, 5, 6, 8, 9, 10, 13, 14, 16, 20, 25, 26, 28, 29, 30, 31, 32, 35, 48, 60, 61};

// The size of the value buffer of an attribute of that name.
size_t value_buffer_size(const char *name) {
  for (const char *n : kLongValued)
    if (strcmp(n, name) == 0) return NRV_ATTRIB_LONG_VALUE_LEN;
  return NRV_ATTRIB_VALUE_LEN;
}

nrv_u32 cluster_id_of_global(void) { return static_cast<nrv_u32>(g_global_attrib_config_items_single.cluster_id); }

void setup_pseudo_module(nrv_module_t *m, nrv_u8 mid, const char *name, void *config,
                         nrv_attrib_config_table_t *table) {
  m->name = name;
  m->config = config;
  m->attrib_config_table = table;
  m->mid = mid;
}

// Gives slot index a buffer fit for name and copies value into it; the failure's line logged.
nrv_int fill_slot(nrv_attrib_section_t *section, nrv_u32 index, const char *name, const char *value) {
  if (nrv_attrib_value_malloc(name, section, index) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Alloc value failed, value = %s.", value);
    return -1;
  }
  size_t len = strlen(value);
  int ret = nrv_strncpy_s(section->attrib_items[index].value, value_buffer_size(name), value, len);
  if (ret != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "function nrv_strncpy_s error, retval:%d", ret);
    return -1;
  }
  return 0;
}

// The checks both stores make before a row is looked up: arguments, a free slot, name and value within
// their limits (both trimmed in place). False after the failure's line.
bool item_fits(nrv_attrib_section_t *section, nrv_module_t *module, char *name, char *value, bool dynamic) {
  if (section == nullptr || module == nullptr || name == nullptr || value == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param: module[%p], name[%p], value[%p].", static_cast<void *>(module),
                static_cast<void *>(name), static_cast<void *>(value));
    return false;
  }
  if (section->items_num >= NRV_ATTRIB_NUM_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "attrib num [%d] overflow [%d].", static_cast<int>(section->items_num),
                static_cast<int>(NRV_ATTRIB_NUM_MAX));
    return false;
  }
  nrv_strtrim(name);
  if (strlen(name) >= NRV_ATTRIB_NAME_MAX) {
    if (dynamic)
      NRV_FRM_LOG(NRV_FRM_ERROR, "attrib (%s) name overflow.", name);
    else
      NRV_FRM_LOG(NRV_FRM_ERROR, "attrib (%s) name overflow, module(%u, %s).", name, nrv_attrib_module_mid(module),
                  module->name);
    return false;
  }
  nrv_strtrim(value);
  if (strlen(value) >= value_buffer_size(name)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "attrib (%s) value overflow, module(%u, %s).", name, nrv_attrib_module_mid(module),
                module->name);
    return false;
  }
  return true;
}

}  // namespace

nrv_u8 nrv_attrib_module_mid(const nrv_module_t *module) {
  if (module >= g_nrv_module_single && module < g_nrv_module_single + NRV_MODULE_NUM)
    return static_cast<nrv_u8>(module - g_nrv_module_single);
  return module->mid;
}

nrv_int nrv_attrib_manager_init(void) {
  g_nrv_attrib_manager_single.section_num = 0;
  list_init_head(&g_nrv_attrib_manager_single.sections_list);
  return 0;
}

void nrv_attrib_set_mid_default_register_table(void) {
  for (nrv_u8 mid : kDefaultReloadMids) g_mid_reload_register_table_single |= 1ull << mid;
}

void nrv_attrib_insert_mid_register_table(nrv_u8 mid) {
  if (mid > 63) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mid more than 63");
    return;
  }
  g_mid_reload_register_table_single |= 1ull << mid;
}

nrv_bool nrv_attrib_is_ignored_mid(nrv_u8 mid) {
  if (mid > 63) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mid more than 63");
    return 1;
  }
  if ((g_mid_reload_register_table_single & (1ull << mid)) == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ignored [%d]", mid);
    return 1;
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "can not ignored [%d]", mid);
  return 0;
}

nrv_int nrv_attrib_init(void) {
  memset(g_nrv_attrib_line_single, 0, sizeof g_nrv_attrib_line_single);
  memset(g_nrv_attrib_section_single, 0, sizeof g_nrv_attrib_section_single);
  memset(g_nrv_attrib_name_single, 0, sizeof g_nrv_attrib_name_single);
  memset(g_nrv_attrib_value_single, 0, sizeof g_nrv_attrib_value_single);
  nrv_attrib_manager_init();
  setup_pseudo_module(&g_global_cfg_module_single, NRV_MID_GLOBAL_CFG, "NRV_GLOBAL", &g_global_attrib_config_items_single,
                      g_global_attrib_config_table);
  setup_pseudo_module(&g_global_pool_cfg_module_single, NRV_MID_POOL_CFG, "NRV_POOL",
                      &g_global_pool_attrib_config_items_single, g_global_pool_attrib_config_table);
  nrv_global_attrib_init();
  nrv_global_pool_attrib_init();
  nrv_attrib_set_mid_default_register_table();
  nrv_frm_set_cluster_id_hook(cluster_id_of_global);
  return nrv_attrib_mirrors_prepare();
}

nrv_attrib_section_t *nrv_attrib_section_get(nrv_u8 mid) {
  list_head_t *head = &g_nrv_attrib_manager_single.sections_list;
  if (head->next == nullptr) return nullptr;  // before nrv_attrib_init
  for (list_head_t *n = head->next; n != head; n = n->next) {
    auto *s = reinterpret_cast<nrv_attrib_section_t *>(reinterpret_cast<char *>(n) -
                                                       offsetof(nrv_attrib_section_t, section_link));
    if (s->mid == mid) return s;
  }
  return nullptr;
}

nrv_attrib_section_t *nrv_attrib_section_create_and_get(nrv_u8 mid) {
  nrv_module_t *module = nrv_module_reference_by_mid(mid);
  nrv_attrib_section_t *s = nrv_attrib_section_get(mid);
  if (s != nullptr) return s;
  size_t name_len = module != nullptr && module->name != nullptr ? strlen(module->name) : 0;
  if (module != nullptr && module->name != nullptr && name_len < NRV_ATTRIB_SECTION_NAME_LEN) {
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv attrib find in manager failed, need create, mid(%u).", mid);
    s = static_cast<nrv_attrib_section_t *>(nrv_multi_instance_malloc(sizeof(nrv_attrib_section_t)));
    if (s != nullptr) {
      memset(s, 0, sizeof *s);
      memcpy(s->name, module->name, name_len);
      s->mid = mid;
      list_add_tail(&s->section_link, &g_nrv_attrib_manager_single.sections_list);
      g_nrv_attrib_manager_single.section_num++;
      NRV_FRM_LOG(NRV_FRM_INFO, "Nrv attrib create, module(%u, %s), section_num(%lu).", mid, s->name,
                  static_cast<unsigned long>(g_nrv_attrib_manager_single.section_num));
      return s;
    }
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv attrib tvmm malloc failed, mid(%u), length(%lu), name_length(%lu).", mid,
              static_cast<unsigned long>(sizeof(nrv_attrib_section_t)), static_cast<unsigned long>(name_len));
  return nullptr;
}

nrv_int nrv_attrib_value_malloc(const char *config_name, nrv_attrib_section_t *section, nrv_u32 index) {
  nrv_attrib_t &slot = section->attrib_items[index];
  size_t want = value_buffer_size(config_name);
  // A slot reused after a refused run-time value may hold a buffer sized for another name.
  size_t have = slot.value == nullptr || slot.attrib_config_table == nullptr
                    ? 0
                    : value_buffer_size(slot.attrib_config_table->name);
  if (slot.value != nullptr && have >= want) return 0;
  void *buf = nrv_multi_instance_realloc_no_copy(slot.value, want);
  if (buf == nullptr) {
    slot.value = nullptr;
    return -1;
  }
  memset(buf, 0, want);
  slot.value = static_cast<char *>(buf);
  return 0;
}

nrv_int nrv_attrib_add_info(nrv_attrib_section_t *section, nrv_module_t *module, char *name, char *value) {
  if (!item_fits(section, module, name, value, false)) return -1;
  NRV_FRM_LOG(NRV_FRM_DEBUG, "Nrv attrib start, module(%u, %s), name(%s), value(%s).", nrv_attrib_module_mid(module), module->name,
              name, value);
  nrv_attrib_config_table_t *row = nrv_attrib_config_table_reference_by_name(module, name);
  if (row == nullptr) {
    NRV_FRM_LOG(NRV_FRM_DEBUG, "Attrib (%s) doesn't exist in config table, module(%u, %s).", name, nrv_attrib_module_mid(module),
                module->name);
    return 0;
  }
  nrv_u32 index = section->items_num;
  if (fill_slot(section, index, name, value) != 0) return -1;
  section->attrib_items[index].module = module;
  section->attrib_items[index].attrib_config_table = row;
  section->items_num++;
  NRV_FRM_LOG(NRV_FRM_DEBUG, "Nrv attrib end, module(%u, %s), name(%s), value(%s), num(%lu).", nrv_attrib_module_mid(module),
              module->name, name, value, static_cast<unsigned long>(section->items_num));
  return 0;
}

nrv_int nrv_attrib_dyn_add_info(nrv_attrib_section_t *section, nrv_module_t *module, char *name, char *value) {
  if (!item_fits(section, module, name, value, true)) return -1;
  nrv_attrib_config_table_t *row = nrv_attrib_config_table_reference_by_name(module, name);
  if (row == nullptr) {
    NRV_FRM_LOG(NRV_FRM_INFO, "Attrib (%s) doesn't exist in config table, module(%u, %s).", name, nrv_attrib_module_mid(module),
                module->name);
    return 0;
  }
  for (nrv_u32 i = 0; i < section->items_num; ++i) {
    nrv_attrib_t &slot = section->attrib_items[i];
    if (slot.attrib_config_table == nullptr || strcmp(slot.attrib_config_table->name, name) != 0) continue;
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv attrib dyn, module(%s), name(%s), value(%s)", module->name, name, value);
    return fill_slot(section, i, name, value);
  }
  nrv_u32 index = section->items_num;
  nrv_attrib_t &slot = section->attrib_items[index];
  if (fill_slot(section, index, name, value) != 0) return -1;
  slot.module = module;
  slot.attrib_config_table = row;
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv attrib dyn, module_name(%s), name(%s), value(%s)", module->name, name, value);
  if (nrv_attrib_row_set(module, row, slot.value) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv set_func failed(%s, %s).", row->name, slot.value);
    return -1;
  }
  section->items_num++;
  return 0;
}

nrv_int nrv_attrib_row_set(nrv_module_t *module, const nrv_attrib_config_table_t *row, char *text) {
  __int128 lo = 0, hi = 0, v = 0;
  if (nrv_attrib_row_number_range(row, &lo, &hi) && nrv_attrib_number_value(text, &v) && (v < lo || v > hi)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "attrib (%s) value (%s) out of range, min value=%lld, max value=%llu.", row->name,
                text, static_cast<long long>(lo), static_cast<unsigned long long>(hi));
    return -1;
  }
  return row->set_func(module->config, row->offset, text);
}

nrv_int nrv_attrib_assign_to_module(void) {
  for (nrv_u32 mid = 0; mid <= NRV_MID_POOL_CFG; ++mid) {
    nrv_attrib_section_t *section = nrv_attrib_section_get(static_cast<nrv_u8>(mid));
    if (section == nullptr) continue;
    for (nrv_u32 i = 0; i < section->items_num; ++i) {
      nrv_attrib_t &slot = section->attrib_items[i];
      nrv_attrib_config_table_t *row = slot.attrib_config_table;
      if (nrv_attrib_row_set(slot.module, row, slot.value) != 0) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "set_func failed (attrib=%s, value=%s).", row->name, slot.value);
        return -1;
      }
      nrv_attrib_mirrors_offer(slot.module, row->name, slot.value);
    }
  }
  return 0;
}

void nrv_global_cluster_sn_attrib_set(const char *name, const char *value) {
  if (name == nullptr || value == nullptr || strcmp(name, "g_cluster_sn") != 0) return;
  int expected = 0;
  if (!__atomic_compare_exchange_n(&g_cluster_sn_attrib.read_flag, &expected, 1, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    return;
  size_t len = strlen(value);
  if (len >= sizeof g_cluster_sn_attrib.cluster_sn) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv global cluster set sn failed.");
    return;  // the serial number keeps what it held
  }
  memcpy(g_cluster_sn_attrib.cluster_sn, value, len + 1);
}

}  // namespace nrv_frm
