// The task table and the registration of module tasks.
#include "core/nrv_task.h"

#include <string.h>

#include "core/nrv_task_internal.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

// Holds all registered tasks in one fixed table that fills from the front; g_nrv_task_nums_single
// is both the number of complete records and the index of the next one. A registration passes from
// nrv_task_register_info, which checks the arguments, to nrv_task_add_info, which fills the next
// record, and to nrv_task_attach_module, which links it into its module. The count rises only
// after all of that succeeded. nrv_task_init must run first, as it clears the table and sets up
// the running count that task threads use. Records contain an initialised mutex and condition, so
// they must stay where they are.
nrv_task_t g_nrv_tasks_single[NRV_TASK_NUM_MAX];
nrv_u32 g_nrv_task_nums_single = 0;

namespace {

// The mutex is initialised statically, so it can be locked before any set-up has run; inited turns
// 1 once and stays so.
typedef struct nrv_multi_auto_init {
  pthread_mutex_t initLock;
  int inited;
} nrv_multi_auto_init_t;

nrv_multi_auto_init_t s_nrv_task_auto_init_single = {PTHREAD_MUTEX_INITIALIZER, 0};

}  // namespace

nrv_int nrv_task_init(void) {
  // The acquire load pairs with the release store below: a caller that sees 1 also sees the
  // finished table without taking the lock.
  if (__atomic_load_n(&s_nrv_task_auto_init_single.inited, __ATOMIC_ACQUIRE) == 1) return 0;
  NRV_MUTEX_LOCK(&s_nrv_task_auto_init_single.initLock);
  // Tested again under the lock, because two threads can both pass the first test, and a second
  // clearing would wipe tasks already registered.
  if (s_nrv_task_auto_init_single.inited != 1) {
    (void)nrv_inner_memset_s(g_nrv_tasks_single, sizeof(g_nrv_tasks_single), 0, sizeof(g_nrv_tasks_single));
    g_nrv_task_nums_single = 0;
    // Zero is a real-time priority class, so the cleared records need -1 to mean inherited
    // scheduling.
    for (nrv_task_t &t : g_nrv_tasks_single) {
      t.priority = NRV_TASK_PRIORITY_NONE;
      t.run_cpu_mask = NRV_TASK_CPU_MASK_ALL;
    }
    // Has to precede the store of inited, since a task thread locks the running count as soon as
    // it starts.
    nrv_task_run_count_init();
    __atomic_store_n(&s_nrv_task_auto_init_single.inited, 1, __ATOMIC_RELEASE);
  }
  NRV_MUTEX_UNLOCK(&s_nrv_task_auto_init_single.initLock);
  return 0;
}

// The id is checked before it indexes the module array: an nrv_u8 can hold 255, but the highest id
// is 200.
nrv_int nrv_task_register_info(nrv_u8 mid, const char *task_name, nrv_int priority, nrv_u64 run_cpu_mask,
                               nrv_task_routine_t routine_func, void *arg) {
  if (mid > NRV_MODULE_MAX_MID || task_name == nullptr || routine_func == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  const size_t len = nrv_strlen(task_name);
  // Leaves room for the terminator in the 32-byte buffer: 31 characters pass, 32 do not.
  if (len == 0 || len >= NRV_TASK_NAME_BUF_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal task name (mid=%u).", static_cast<unsigned>(mid));
    return -1;
  }
  if (nrv_task_add_info(&g_nrv_module_single[mid], task_name, static_cast<nrv_u32>(len), priority, run_cpu_mask,
                        routine_func, arg) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "add task info failed (mid=%u).", static_cast<unsigned>(mid));
    return -1;
  }
  return 0;
}

nrv_int nrv_task_add_info(nrv_module_t *module, const char *task_name, nrv_u32 task_name_len, nrv_int priority,
                          nrv_u64 run_cpu_mask, nrv_task_routine_t routine_func, void *arg) {
  if (module == nullptr || task_name == nullptr || routine_func == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "nrv_task_add_info: illegal param.");
    return -1;
  }
  if (g_nrv_task_nums_single >= NRV_TASK_NUM_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "task num overflow (mid=%u).", static_cast<unsigned>(module->mid));
    return -1;
  }
  nrv_task_t *task = &g_nrv_tasks_single[g_nrv_task_nums_single];
  // A routine in the record beyond the count is the mark of a registration that failed after
  // filling it.
  if (task->routine_func != nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "tainted pointer.");
    return -1;
  }
  // Until routine_func is set, a failure leaves the record free for the next registration, which
  // overwrites these fields.
  task->module = module;
  if (task_name_len >= NRV_TASK_NAME_BUF_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "task_name_len[%u] is greater or equal to NRV_TASK_NAME_BUF_LEN[%u]", task_name_len,
                NRV_TASK_NAME_BUF_LEN);
    return -1;
  }
  const int ret = nrv_inner_strncpy_s(task->name, sizeof(task->name), task_name, task_name_len);
  if (ret != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR:[%d],nrv_inner_strncpy_s ", ret);
    return -1;
  }
  task->name[task_name_len] = '\0';
  task->priority = priority;
  task->run_cpu_mask = run_cpu_mask;
  task->routine_func = routine_func;
  task->arg = arg;
  // From here a failure leaves the record occupied: it is never reused, and later registrations stop at
  // it ("tainted pointer.").
  pthread_condattr_t cond_attr;
  bool ready = pthread_condattr_init(&cond_attr) == 0;
  if (ready) {
    // nrv_task_suspend computes its deadlines on the monotonic clock, so the condition must
    // measure on the same clock.
    ready = pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&task->cond, &cond_attr) == 0;
    pthread_condattr_destroy(&cond_attr);
  }
  if (ready && pthread_mutex_init(&task->mutex, nullptr) != 0) {
    pthread_cond_destroy(&task->cond);
    ready = false;
  }
  if (!ready) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "init cond mutex failed, mid = %u", static_cast<unsigned>(module->mid));
    return -1;
  }
  // Comes after the name is filled in, because attaching compares it with the names of the
  // module's other tasks.
  if (nrv_task_attach_module(module, task) != 0) {
    pthread_mutex_destroy(&task->mutex);
    pthread_cond_destroy(&task->cond);
    NRV_FRM_LOG(NRV_FRM_ERROR, "nrv_task_attach_module failed.");
    return -1;
  }
  // Raising the count is the last step, so records below it are always complete.
  task->task_state = NRV_TASK_SUSPENDING;
  ++g_nrv_task_nums_single;
  return 0;
}

// Remembers the first empty slot but scans on to the end, since a task of the same name may sit
// behind a gap. Nothing in the module changes unless the whole scan succeeds.
nrv_int nrv_task_attach_module(nrv_module_t *module, nrv_task_t *task) {
  if (module == nullptr || task == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  if (module->task_num >= NRV_MODULE_TASK_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "task num overflow (mid=%u).", static_cast<unsigned>(module->mid));
    return -1;
  }
  nrv_task_t **free_slot = nullptr;
  // The loop variable is a reference, so the address kept in free_slot is that of the module's
  // array element and not of a copy.
  for (nrv_task_t *&slot : module->task) {
    if (slot == nullptr) {
      if (free_slot == nullptr) free_slot = &slot;
    } else if (nrv_strcmp(slot->name, task->name) == 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "dup name or routine (mid=%u).", static_cast<unsigned>(module->mid));
      return -1;
    }
  }
  if (free_slot == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "task num overflow (mid=%u).", static_cast<unsigned>(module->mid));
    return -1;
  }
  *free_slot = task;
  ++module->task_num;
  return 0;
}

}  // namespace nrv_frm
