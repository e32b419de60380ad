// Start and stop of the engine by the CM modules that use it, and its default memory and timer adapters.
#include <stdio.h>

#include <atomic>

#include "cm_fsm.h"
#include "cm_log.h"
#include "cm_mem.h"
#include "cm_thread.h"

u32 g_fsm_module_flag;
bool g_fsm_start_flag;
tvax_pthread_t g_cm_fsm_tid;

namespace {

constexpr u32 kFsmTimerNameLen = 48;

s32 cm_fsm_m_init_phase0(void) {
  s32 ret = fsmRegMemFunc(cm_fsm_mem_alloc, cm_fsm_mem_free);
  if (ret != 0) return ret;
  return fsmRegTimerFunc(cm_timer_create_for_fsm, cm_timer_delete_for_fsm);
}

s32 fsmInitFrame(void) {
  CM_LOG(CM_LOG_INFO, "FSM: Fsm begin to init.");
  fsmInitSwitchStateQueue();
  fsmInitInstanceArray();
  if (fsmRegEvent() != 0) {
    CM_LOG(CM_LOG_ERR, "FSM: Failed to reg event.");
    return -1;
  }
  if (fsmInitHt() != 0) {
    CM_LOG(CM_LOG_ERR, "FSM: Failed to init Ht.");
    return -1;
  }
  if (fsmBinarySemaInit(&g_fsmSchedSema) != 0) {
    fsmFinitHt();
    return -1;
  }
  __atomic_store_n(&g_fsmSchedFlag, true, __ATOMIC_RELEASE);
  CM_LOG(CM_LOG_INFO, "FSM: Fsm init succeeded.");
  return 0;
}

void fsmExitFrame(void) {
  CM_LOG(CM_LOG_INFO, "FSM: Fsm exit.");
  // Under the big lock, so that no post is half way between its flag check and its queueing.
  CM_BIG_LOCK();
  __atomic_store_n(&g_fsmSchedFlag, false, __ATOMIC_RELEASE);
  CM_BIG_UNLOCK();
  fsmBinarySemaPost(&g_fsmSchedSema);
}

s32 cm_fsm_m_entry(void *) {
  (void)fsmSched();
  return 0;
}

}  // namespace

void cm_fsm_set_module_flag(u32 module_type) { tvax_set_bit(module_type, &g_fsm_module_flag); }
void cm_fsm_clear_module_flag(u32 module_type) { tvax_clear_bit(module_type, &g_fsm_module_flag); }

namespace {
std::atomic<s32> g_fsm_fail_next_start{0};
}  // namespace

void cm_fsm_test_fail_next_start(s32 ret) { g_fsm_fail_next_start.store(ret); }

s32 cm_fsm_init(u32 module_type) {
  if (module_type >= CM_FSM_MODULE_TYPE_BUTT) {
    CM_LOG(CM_LOG_ERR, "FSM: invalid module type (%u).", module_type);
    return -1;
  }
  if (!g_fsm_start_flag) {
    if (const s32 fail = g_fsm_fail_next_start.exchange(0); fail != 0) return fail;
  }
  cm_fsm_set_module_flag(module_type);
  if (g_fsm_start_flag) return 0;
  s32 ret = cm_fsm_m_init_phase0();
  if (ret != 0) return ret;
  if (fsmInitFrame() != 0) return -1;
  ret = cm_pthreadCreate(&g_cm_fsm_tid, cm_fsm_m_entry, nullptr, CM_THREAD_CREATE_WITH_DEFAULT_SIZE);
  if (ret != 0) {
    fsmExitFrame();
    CM_BIG_LOCK();
    fsmClearAllInstanceIntf();
    CM_BIG_UNLOCK();
    fsmFinitHt();
    tvax_sem_destroy(&g_fsmSchedSema.sema);
    return ret;
  }
  g_fsm_start_flag = true;
  return 0;
}

void cm_fsm_finit(u32 module_type) {
  if (!g_fsm_start_flag || module_type >= CM_FSM_MODULE_TYPE_BUTT) return;
  cm_fsm_clear_module_flag(module_type);
  if (__atomic_load_n(&g_fsm_module_flag, __ATOMIC_ACQUIRE) != 0) return;
  g_fsm_start_flag = false;
  fsmExitFrame();
  (void)tvax_thrd_join(g_cm_fsm_tid, nullptr);
}

void *cm_fsm_mem_alloc(u32 size) { return cm_mem_malloc_lv(size); }

void cm_fsm_mem_free(void *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

int32 cm_timer_create_for_fsm(u64 timeout, CM_TIMER_HANDLER handler, int32 isLoop, CM_TIMER_S *timer, void *ctx) {
  char name[kFsmTimerNameLen];
  (void)snprintf(name, sizeof(name), "CMFSM_%p", ctx);
  return cm_timer_create(timer, name, handler, ctx, isLoop != 0 ? 1u : CM_TIMER_ONE_SHOT, timeout);
}

int32 cm_timer_delete_for_fsm(CM_TIMER_S *timer) {
  cm_timer_delete(timer);
  return 0;
}
