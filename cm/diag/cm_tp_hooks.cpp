// The hooks of the CM fault-injection points.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cm_tp.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "tvax_sys.h"
#include "tvax_time.h"
#include "tvuc.h"

namespace {

constexpr s32 kMallocFail = -101;
constexpr u32 kMsDefault = 1500;
constexpr u32 kPauseSeconds = 60;
constexpr u64 kSleep20MsEvery = 6;
constexpr u64 kSleep20MsUs = 120000;
constexpr size_t kIgnoreListMax = 128;
constexpr size_t kServiceIdText = 16;

std::atomic<u64> g_sleep20ms_count{0};

// The parameter as text, terminated within its block whatever the library left there.
struct ParamText {
  explicit ParamText(const HALIX_TRACEP_PARAM_S *param) {
    const size_t n = param == nullptr ? 0 : strnlen(param->achParamData, sizeof(param->achParamData));
    if (n > 0) memcpy(text, param->achParamData, n);
    text[n] = '\0';
  }
  char text[sizeof(HALIX_TRACEP_PARAM_S::achParamData) + 1];
};

// The "%u" reading: empty text gives the default, text not beginning with a number gives 0.
u32 param_u32(const HALIX_TRACEP_PARAM_S *param, u32 dflt) {
  ParamText p(param);
  u32 v = 0;
  if (sscanf(p.text, "%u", &v) == EOF) return dflt;
  return v;
}

template <typename T>
T *next_ptr(va_list ap) {
  return static_cast<T *>(va_arg(ap, void *));
}

// Sleeps without the big lock, closing the caller's hold and opening a new one as every lock section does.
void sleep_ms_unlocked(u32 ms, const char *func, u32 line) {
  static CM_LOG_LIMIT_S lim = CM_LOG_LIMIT_INIT(CM_LOG_COMMON_INTERVAL, CM_LOG_COMMON_RATE);
  cm_big_lock_leave(func, line, &lim);
  tvax_msleep(ms);
  cm_big_lock_enter(func, line, &lim);
}

}  // namespace

void cm_tpCommonHook(HALIX_TRACEP_PARAM_S *, ...) {}

#define CM_TP_WRITE_HOOK(hook_name, type, value_expr) \
  void hook_name(HALIX_TRACEP_PARAM_S *param, ...) {   \
    va_list ap;                                        \
    va_start(ap, param);                               \
    type *out = next_ptr<type>(ap);                    \
    va_end(ap);                                        \
    (void)param;                                       \
    if (out != nullptr) *out = (value_expr);           \
  }

CM_TP_WRITE_HOOK(cm_tpRetErrorHook, s32, -1)
CM_TP_WRITE_HOOK(cm_tpRetMallocFailHook, s32, kMallocFail)
CM_TP_WRITE_HOOK(cm_tpRetZeroHook, s32, 0)
CM_TP_WRITE_HOOK(cm_tpRetErrorHookAccordingParam, s32, atoi(ParamText(param).text))
CM_TP_WRITE_HOOK(cm_tpRetNullHook, void *, nullptr)
CM_TP_WRITE_HOOK(cm_tpFillZeroHook, u64, 0)
CM_TP_WRITE_HOOK(cm_tpSetSoftwareVersionHook, u64, tvax_str_tou64(ParamText(param).text))

void cm_tpRetConditionNullHook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  const s32 cond = va_arg(ap, s32);
  void **out = next_ptr<void *>(ap);
  va_end(ap);
  if (cond != 0 && out != nullptr) *out = nullptr;
}

void cm_tpModifyMsgSendTimeRand(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  u64 *out = next_ptr<u64>(ap);
  va_end(ap);
  if (out == nullptr) return;
  // 500 to 999 ms before now, varying with the clock's microseconds.
  const u64 now = cm_get_cur_time();
  *out = now - (now % 500) * 1000 - 500000;
}

void cm_tpSleepHook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  const u32 second = va_arg(ap, u32);
  va_end(ap);
  CM_LOG(CM_LOG_INFO, "begin to sleep %u s", second);
  tvax_usleep(static_cast<u64>(second) * 1000000ull);
  CM_LOG(CM_LOG_INFO, "end sleep %u s", second);
}

void cm_tpSleepHookAccordingParam(HALIX_TRACEP_PARAM_S *param, ...) {
  // The product is an unsigned 32-bit one, as the places of other components expect of this hook.
  const u32 us = static_cast<u32>(atoi(ParamText(param).text)) * 1000000u;
  CM_LOG(CM_LOG_INFO, "cm_thread sleep start.");
  tvax_usleep(us);
  CM_LOG(CM_LOG_INFO, "cm_thread sleep stop.");
}

void cm_tpSleepHook20Ms(HALIX_TRACEP_PARAM_S *, ...) {
  if (g_sleep20ms_count.fetch_add(1) % kSleep20MsEvery == 0) tvax_usleep(kSleep20MsUs);
}

void cm_tpSleepXMillisecondHook(HALIX_TRACEP_PARAM_S *param, ...) {
  const u32 ms = param_u32(param, kMsDefault);
  CM_LOG(CM_LOG_INFO, "cm_thread sleep (%u)ms start.", ms);
  tvax_msleep(ms);
  CM_LOG(CM_LOG_INFO, "cm_thread sleep stop.");
}

void cm_tpSleepXMillisecondNoLockHook(HALIX_TRACEP_PARAM_S *param, ...) {
  const u32 ms = param_u32(param, kMsDefault);
  CM_LOG(CM_LOG_INFO, "cm_thread sleep (%u)ms start.", ms);
  sleep_ms_unlocked(ms, __func__, __LINE__);
  CM_LOG(CM_LOG_INFO, "cm_thread sleep stop.");
}

void cm_tpConditionPause(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  const char *ds_name = va_arg(ap, const char *);
  va_end(ap);
  if (ds_name == nullptr) return;  // a place without a name
  ParamText p(param);
  if (strncmp(p.text, ds_name, strlen(ds_name)) == 0) tvax_usleep(kPauseSeconds * 1000000ull);
}

void cm_tpSetSndNoOutOrderHook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  cm_msg_head_s *head = next_ptr<cm_msg_head_s>(ap);
  va_end(ap);
  if (head == nullptr || head->opCode != CM_MSG_TYPE_ROLE_SWITCH_TO_SLAVE) return;
  head->sndNo = 0;
  CM_LOG(CM_LOG_INFO, "set sndNo=0, success");
}

void cm_tpIgnoreMsg(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  s32 *ret = next_ptr<s32>(ap);
  const tvuc_eid_t src = va_arg(ap, tvuc_eid_t);
  va_end(ap);
  if (ret == nullptr) return;
  char id[kServiceIdText] = {0};
  snprintf(id, sizeof(id), "%u", tvuc_get_serviceid_from_eid(src, "cm_tpIgnoreMsg"));
  char list[kIgnoreListMax] = {0};
  snprintf(list, sizeof(list), "%s", ParamText(param).text);
  char *save = nullptr;
  for (char *entry = strtok_r(list, ",", &save); entry != nullptr; entry = strtok_r(nullptr, ",", &save)) {
    if (strncmp(entry, id, kServiceIdText) == 0) {
      *ret = -1;
      return;
    }
  }
}

void cm_tpAdapterRetryDoubleHook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  cm_tp_send_retry_fn send_retry = va_arg(ap, cm_tp_send_retry_fn);
  cm_msg_retry_param_s *retry = next_ptr<cm_msg_retry_param_s>(ap);
  va_end(ap);
  if (send_retry != nullptr) send_retry(retry);
}
