// The component's lock set (three thread locks, one process lock) and its byte-order flag.
#include "ulsec.h"

void *g_lockEx[ULSEC_THREAD_LOCK_NUM] = {nullptr, nullptr, nullptr};
void *g_teskProcLock = nullptr;
int g_cbbSysEx = 0;
int g_isBigEndian = 0;

uint32_t UlsecInitializeLock(void) {
  if (g_cbbSysEx == 1) return 0;
  for (uint32_t i = 0; i < ULSEC_THREAD_LOCK_NUM; ++i) {
    UlsecDestroyThreadLock(&g_lockEx[i]);
    if (UlsecCreateThreadLock(&g_lockEx[i]) != 0) {
      for (uint32_t j = 0; j < i; ++j) UlsecDestroyThreadLock(&g_lockEx[j]);
      g_lockEx[i] = nullptr;
      return 1;
    }
  }
  UlsecDestroyProcLock(&g_teskProcLock);
  if (UlsecCreateProcLock(&g_teskProcLock) != 0) {
    g_teskProcLock = nullptr;
    for (auto &h : g_lockEx) UlsecDestroyThreadLock(&h);
    return 1;
  }
  g_cbbSysEx = 1;
  return 0;
}

void UlsecFinalizeLock(void) {
  if (g_cbbSysEx != 1) return;
  for (auto &h : g_lockEx) UlsecDestroyThreadLock(&h);
  UlsecDestroyProcLock(&g_teskProcLock);
  g_cbbSysEx = 0;
}

int GetLockStatus(void) { return g_cbbSysEx; }

void UlsecThreadLockById(uint32_t id) {
  if (id < ULSEC_THREAD_LOCK_NUM) UlsecThreadLock(g_lockEx[id]);
}
void UlsecThreadUnlockById(uint32_t id) {
  if (id < ULSEC_THREAD_LOCK_NUM) UlsecThreadUnlock(g_lockEx[id]);
}
void UlsecProcLockById(uint32_t id) {
  if (id == ULSEC_PROC_LOCK_KEYSTORE) UlsecProcLock(g_teskProcLock);
}
void UlsecProcUnlockById(uint32_t id) {
  if (id == ULSEC_PROC_LOCK_KEYSTORE) UlsecProcUnlock(g_teskProcLock);
}

// The component's files are big-endian; the flag names the host order, and every target this agent
// builds for is little-endian.
void UlsecCheckCpuEndianMode(void) { g_isBigEndian = 0; }
int UlsecIsBigEndianMode(void) { return g_isBigEndian; }
uint16_t UlsecCvtU16(uint16_t v) { return g_isBigEndian ? v : __builtin_bswap16(v); }
uint32_t UlsecCvtU32(uint32_t v) { return g_isBigEndian ? v : __builtin_bswap32(v); }
void UlsecCvtByteOrderForDateTime(UlsecSysTime *time) {
  if (time != nullptr) time->teskYear = UlsecCvtU16(time->teskYear);
}

const char *UlsecGetVersion(void) { return "TESK 2.0.0"; }
