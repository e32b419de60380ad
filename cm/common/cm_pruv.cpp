// The shared start and stop of the notification library.
#include "cm_log.h"
#include "cm_setup.h"
#include "cm_tracepoint.h"
#include "pruv.h"
#include "tvax_atomic.h"

u32 g_cm_pruv_module_flag;
s32 g_cm_pruv_start_flag;

void cm_pruv_set_module_flag(u32 module_type) { tvax_set_bit(module_type, &g_cm_pruv_module_flag); }
void cm_pruv_clear_module_flag(u32 module_type) { tvax_clear_bit(module_type, &g_cm_pruv_module_flag); }

s32 cm_pruv_common_init(u32 user_type) {
  cm_pruv_set_module_flag(user_type);
  if (g_cm_pruv_start_flag != 0) return 0;
  const s32 ret = pruv_init();
  if (ret != PRUV_OK && ret != PRUV_ERROR_DOUBLE_INIT) {
    CM_LOG(CM_LOG_ERR, "pruv_init failed.");
    return -1;
  }
  g_cm_pruv_start_flag = 1;
  return 0;
}

s32 cm_comm_pruv_finit(u32 user_type) {
  if (g_cm_pruv_start_flag == 0) return 0;
  cm_pruv_clear_module_flag(user_type);
  if (__atomic_load_n(&g_cm_pruv_module_flag, __ATOMIC_ACQUIRE) != 0) return 0;
  g_cm_pruv_start_flag = 0;
  s32 ret = 0;
  if (!CM_TRACEPOINT("CM_CLIENT_FINI_PRUV_FAIL_392_1", CM_TP_QUIET, &ret)) ret = pruv_fini();
  if (ret != 0) CM_LOG(CM_LOG_ERR, "pruv_fini failed ret=%d", ret);
  return ret;
}
