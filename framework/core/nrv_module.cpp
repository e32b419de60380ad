// The module registry and its registration API.
#include "core/nrv_module.h"

#include <string.h>

#include "core/nrv_task.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

// Keeps one table slot per module id, which registration calls fill with function pointers and
// settings and which lookups hand out by name or by id. Function registrations share one checking
// path that refuses to overwrite a filled slot, whereas the plain settings mostly take the latest
// value. A slot can be filled before its module is enabled, but the lookups return it only while
// it is enabled. Two further records outside the table stand for the global and the pool
// configuration and have no such condition. Clearing the table drops the registrations made so
// far, so it has to come before them.
nrv_module_t g_nrv_module_single[NRV_MODULE_NUM];
nrv_module_t g_global_cfg_module_single;
nrv_module_t g_global_pool_cfg_module_single;

namespace {

// The refusals every registration makes, in this order: a mid above 200 (mid_text), a missing mandatory
// function (null_text), a slot already filled (taken); only then does store write. A refusal stores
// nothing.
template <typename Taken, typename Store>
nrv_int register_checked(nrv_u8 mid, bool functions_given, const char *mid_text, const char *null_text, Taken taken,
                         Store store) {
  // This test has to precede the table access below: an nrv_u8 can carry up to 255, so a mid of
  // 201 must be turned away before it is used as an index.
  if (mid > NRV_MODULE_MAX_MID) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "%s (mid=%u).", mid_text, static_cast<unsigned>(mid));
    return -1;
  }
  if (!functions_given) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "%s (mid=%u).", null_text, static_cast<unsigned>(mid));
    return -1;
  }
  nrv_module_t &m = g_nrv_module_single[mid];
  // The caller decides what counts as filled, which lets a registration of two functions treat
  // them as one unit.
  if (taken(m)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "already registered (mid=%u).", static_cast<unsigned>(mid));
    return -1;
  }
  store(m);
  return 0;
}

// One function into one slot.
template <typename F, typename Slot>
nrv_int register_once(nrv_u8 mid, F fn, Slot slot, const char *mid_text, const char *null_text) {
  // One accessor serves both the test and the write, since slot returns a reference to the field.
  // Capturing it by reference is enough because register_checked runs both lambdas before it
  // returns.
  return register_checked(
      mid, fn != nullptr, mid_text, null_text, [&slot](nrv_module_t &m) { return slot(m) != nullptr; },
      [&slot, fn](nrv_module_t &m) { slot(m) = fn; });
}

constexpr const char *kIllegalMid = "illegal mid";
constexpr const char *kIllegalParam = "illegal param";
constexpr const char *kCalcNull = "calc_func is NULL";
constexpr const char *kCalcCannotBeNull = "calc_func cannot be NULL";

}  // namespace

nrv_int nrv_module_register_base_info(nrv_u8 mid, nrv_init_module_t init_func, nrv_msg_entry_t entry_func) {
  // Both functions are required and either one already present blocks the call, so the pair is
  // stored together or not at all.
  return register_checked(
      mid, init_func != nullptr && entry_func != nullptr, kIllegalParam, kIllegalParam,
      [](nrv_module_t &m) { return m.init_func != nullptr || m.entry_func != nullptr; },
      [=](nrv_module_t &m) {
        m.init_func = init_func;
        m.entry_func = entry_func;
      });
}

nrv_int nrv_module_register_msg_cmdtype(nrv_u8 mid, nrv_msg_cmdtype_t msg_cmdtype_func) {
  // The explicit reference return type is needed here and in the accessors below: without it the
  // lambda would return a copy of the pointer, and the assignment in register_once would not reach
  // the table.
  return register_once(
      mid, msg_cmdtype_func, [](nrv_module_t &m) -> nrv_msg_cmdtype_t & { return m.msg_cmdtype_func; },
      kIllegalParam, kIllegalParam);
}

nrv_int nrv_module_register_config_info(nrv_u8 mid, nrv_create_config_t config_create_func,
                                        nrv_config_post_t config_post_func) {
  // Only the create function is mandatory. A null config_post_func is accepted, but it cannot be
  // supplied by a second call, because the create function already marks the slot as taken.
  return register_checked(
      mid, config_create_func != nullptr, kIllegalMid, "config_create_func is NULL",
      [](nrv_module_t &m) { return m.config_create_func != nullptr || m.config_post_func != nullptr; },
      [=](nrv_module_t &m) {
        m.config_create_func = config_create_func;
        m.config_post_func = config_post_func;
      });
}

nrv_int nrv_module_register_heap_info(nrv_u8 mid, nrv_calc_heap_size_t calc_func) {
  return register_once(
      mid, calc_func, [](nrv_module_t &m) -> nrv_calc_heap_size_t & { return m.heap.calc_func; }, kIllegalMid,
      kCalcNull);
}

nrv_int nrv_module_register_nvram_info(nrv_u8 mid, nrv_calc_nvram_size_t calc_func) {
  return register_once(
      mid, calc_func, [](nrv_module_t &m) -> nrv_calc_nvram_size_t & { return m.nvram.calc_func; }, kIllegalMid,
      kCalcCannotBeNull);
}

// Each memfmt function has its own slot, so a module can register the full and the simple variant
// independently and in either order.
nrv_int nrv_module_register_fmt_info(nrv_u8 mid, nrv_set_fmt_info set_fmt_func) {
  return register_once(
      mid, set_fmt_func, [](nrv_module_t &m) -> nrv_set_fmt_info & { return m.memfmt.set_fmt_func; }, kIllegalMid,
      kCalcNull);
}

nrv_int nrv_module_register_simple_fmt_info(nrv_u8 mid, nrv_set_fmt_info set_simple_fmt_func) {
  return register_once(
      mid, set_simple_fmt_func, [](nrv_module_t &m) -> nrv_set_fmt_info & { return m.memfmt.set_simple_fmt_func; },
      kIllegalMid, kCalcNull);
}

nrv_int nrv_module_register_bs_info(nrv_u8 mid, nrv_set_bs_info set_bs_func) {
  return register_once(
      mid, set_bs_func, [](nrv_module_t &m) -> nrv_set_bs_info & { return m.memfmt.set_bs_func; }, kIllegalMid,
      kCalcNull);
}

nrv_int nrv_module_register_pool_info(nrv_u8 mid, nrv_set_pool_info set_pool_func) {
  return register_once(
      mid, set_pool_func, [](nrv_module_t &m) -> nrv_set_pool_info & { return m.memfmt.set_pool_func; },
      kIllegalMid, kCalcCannotBeNull);
}

nrv_int nrv_module_register_io_depth(nrv_u8 mid, nrv_get_io_depth_func_t get_io_depth_func) {
  return register_once(
      mid, get_io_depth_func, [](nrv_module_t &m) -> nrv_get_io_depth_func_t & { return m.get_io_depth_func; },
      kIllegalMid, kCalcNull);
}

nrv_int nrv_module_register_task_info(nrv_u8 mid, const char *task_name, nrv_int priority, nrv_u64 run_cpu_mask,
                                      nrv_task_routine_t routine_func, void *arg) {
  if (mid > NRV_MODULE_MAX_MID || task_name == nullptr || routine_func == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param (mid=%u).", static_cast<unsigned>(mid));
    return -1;
  }
  // Task data goes to the task module and nothing is written to the module table, so the
  // already-registered check used above does not apply here; a refusal by the task module is
  // passed on as -1.
  if (nrv_task_register_info(mid, task_name, priority, run_cpu_mask, routine_func, arg) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "nrv_task_register_info failed.");
    return -1;
  }
  return 0;
}

// Function pointers, names, thread counts and enable flags all go back to zero, which the checks
// above read as free slots. The two configuration records outside the table are left as they are.
nrv_int nrv_module_init(void) {
  (void)nrv_inner_memset_s(g_nrv_module_single, sizeof(g_nrv_module_single), 0, sizeof(g_nrv_module_single));
  return 0;
}

nrv_int nrv_enable_module(nrv_u8 mid, const char *name, nrv_attrib_config_table_t *attrib_config_table) {
  if (mid > NRV_MODULE_MAX_MID) return -1;
  nrv_module_t &m = g_nrv_module_single[mid];
  // A null name or table keeps the earlier value, so a disabled module can be enabled again with
  // just its mid. Only the pointer is stored, so the string must stay valid for as long as lookups
  // by name may compare it.
  if (name != nullptr) m.name = name;
  if (attrib_config_table != nullptr) m.attrib_config_table = attrib_config_table;
  m.enable = 1;
  return 0;
}

nrv_int nrv_disable_module(nrv_u8 mid) {
  if (mid > NRV_MODULE_MAX_MID) return -1;
  // Only the flag is cleared. The registered functions stay, so registering them again is still
  // refused, while enabling the module makes the same slot visible again.
  g_nrv_module_single[mid].enable = 0;
  return 0;
}

// An out-of-range mid reads as not enabled, so callers need no range check of their own.
nrv_bool nrv_module_is_enabled(nrv_u8 mid) { return mid > NRV_MODULE_MAX_MID ? 0 : g_nrv_module_single[mid].enable; }

nrv_int nrv_module_enable_network(nrv_u8 mid, nrv_u8 use_rdma, nrv_u32 max_conn) {
  if (mid > NRV_MODULE_MAX_MID) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal mid (mid=%u).", static_cast<unsigned>(mid));
    return -1;
  }
  nrv_module_t &m = g_nrv_module_single[mid];
  // There is no check for an earlier call: a repeated one replaces both the RDMA choice and the
  // connection limit.
  m.is_network = 1;
  m.network_use_rdma = use_rdma;
  m.max_conn = max_conn;
  return 0;
}

nrv_int nrv_module_set_thread_nums(nrv_u8 mid, nrv_u32 thr_nums) {
  // The limit itself is refused too: the largest accepted count is NRV_MODULE_THR_NUMS_MAX - 1.
  if (mid > NRV_MODULE_MAX_MID || thr_nums >= NRV_MODULE_THR_NUMS_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "failed to check input param (mid=%u) max_mid(%u) thr_nums(%u) max_thr(%u).",
                static_cast<unsigned>(mid), NRV_MODULE_MAX_MID, thr_nums, NRV_MODULE_THR_NUMS_MAX);
    return -1;
  }
  nrv_module_t &m = g_nrv_module_single[mid];
  // Zero doubles as the mark for not set. After a call with 0 a later call with 4 still succeeds,
  // and from then on a call with 8 is refused.
  if (m.thr_nums != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "already registered (mid=%u).", static_cast<unsigned>(mid));
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "IO thread info : mid = %u thr_nums = %u.", static_cast<unsigned>(mid), thr_nums);
  m.thr_nums = thr_nums;
  return 0;
}

nrv_int nrv_module_set_path_module(nrv_u8 mid, nrv_u32 path_module) {
  if (mid > NRV_MODULE_MAX_MID || path_module >= NRV_MODULE_PATH_MODE_NUM) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "failed to check input param (mid=%u) max_mid(%u) path_modele(%u) path_cnt(%u).",
                static_cast<unsigned>(mid), NRV_MODULE_MAX_MID, path_module, NRV_MODULE_PATH_MODE_NUM);
    return -1;
  }
  // Unlike the thread count, the path mode may be set again, and the last valid value stays.
  g_nrv_module_single[mid].path_mode = path_module;
  return 0;
}

nrv_int nrv_module_update_nvram_size(nrv_u8 mid, nrv_u64 size) {
  // The range check is an assertion here, so the return value reports no failure. Only the size
  // changes; the registered nvram calc_func is untouched.
  NRV_ASSERT(mid < NRV_MID_NR);
  g_nrv_module_single[mid].nvram.size = size;
  return 0;
}

nrv_module_t *nrv_module_reference_by_name(const char *name) {
  if (name == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return nullptr;
  }
  // strnlen stops at the limit, so an overlong or unterminated name is not read past
  // NRV_MODULE_NAME_LEN bytes. A name must be shorter than that limit to be looked up.
  if (strnlen(name, NRV_MODULE_NAME_LEN) >= NRV_MODULE_NAME_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "module name overflow.");
    return nullptr;
  }
  // The scan runs in mid order and the first enabled match wins, so of two enabled modules with
  // the same name the lower mid is returned. The table also comes before the two reserved names,
  // which are tried only when no enabled module matches.
  for (nrv_module_t &m : g_nrv_module_single) {
    if (m.enable && m.name != nullptr && strcmp(m.name, name) == 0) return &m;
  }
  if (strcmp(name, "NRV_GLOBAL") == 0) return &g_global_cfg_module_single;
  if (strcmp(name, "NRV_POOL") == 0) return &g_global_pool_cfg_module_single;
  NRV_FRM_LOG(NRV_FRM_DEBUG, "module [%s] not found.", name);
  return nullptr;
}

nrv_module_t *nrv_module_reference_by_mid(nrv_u8 mid) {
  // The two configuration ids are resolved before the range and enable tests, so their records are
  // returned whatever their enable flag says.
  if (mid == NRV_MID_GLOBAL_CFG) return &g_global_cfg_module_single;
  if (mid == NRV_MID_POOL_CFG) return &g_global_pool_cfg_module_single;
  // The range test must stay on the left, as it guards the index that follows. A disabled module
  // gives the same null and error line as an id out of range.
  if (mid <= NRV_MODULE_MAX_MID && g_nrv_module_single[mid].enable) return &g_nrv_module_single[mid];
  NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv module(%u) not found.", static_cast<unsigned>(mid));
  return nullptr;
}

}  // namespace nrv_frm
