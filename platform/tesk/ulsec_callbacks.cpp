// The host's callback table: registration by groups and the wrappers with their neutral answers.
#include "ulsec.h"

#include <stdlib.h>
#include <string.h>

namespace {

void *DefaultMalloc(size_t size) { return malloc(size); }
void DefaultFree(void *p) { free(p); }
int DefaultMemCmp(const void *a, const void *b, size_t size) { return memcmp(a, b, size); }

template <typename Group>
uint32_t ZeroItems(const Group &g) {
  static_assert(sizeof(Group) % sizeof(void *) == 0);
  void *slots[sizeof(Group) / sizeof(void *)];
  memcpy(slots, &g, sizeof(Group));
  return GetZeroItemCount(slots, sizeof(Group) / sizeof(void *));
}

}  // namespace

UlsecCallbacks g_regCallbacks = {{DefaultMalloc, DefaultFree, DefaultMemCmp}, {}, {}, {}, {}, {}, {}};
int g_cbbFuncRegState = 0;

void UlsecResetCallbacks(void) {
  g_regCallbacks = UlsecCallbacks{{DefaultMalloc, DefaultFree, DefaultMemCmp}, {}, {}, {}, {}, {}, {}};
  g_cbbFuncRegState = 0;
}

uint32_t GetZeroItemCount(const void *const *pointers, uint32_t count) {
  uint32_t zeros = 0;
  for (uint32_t i = 0; i < count; ++i) zeros += pointers[i] == nullptr ? 1 : 0;
  return zeros;
}

uint32_t UlsecSetMemCallbacks(const UlsecMemCallbacks *cb) {
  if (cb == nullptr) return ULSEC_ERR_INVALID_ARG;
  uint32_t zeros = ZeroItems(*cb);
  if (zeros == 3) return ULSEC_SUCCESS;  // the host keeps the C library's
  if (zeros != 0) return ULSEC_ERR_INVALID_ARG;
  g_regCallbacks.mem = *cb;
  return ULSEC_SUCCESS;
}

#define ULSEC_SET_WHOLE_GROUP(fn, Type, member)                  \
  uint32_t fn(const Type *cb) {                                  \
    if (cb == nullptr || ZeroItems(*cb) != 0) return ULSEC_ERR_INVALID_ARG; \
    g_regCallbacks.member = *cb;                                 \
    return ULSEC_SUCCESS;                                        \
  }
ULSEC_SET_WHOLE_GROUP(UlsecSetFileCallbacks, UlsecFileCallbacks, file)
ULSEC_SET_WHOLE_GROUP(UlsecSetThreadLockCallbacks, UlsecLockCallbacks, lock)
ULSEC_SET_WHOLE_GROUP(UlsecSetProcLockCallbacks, UlsecProcLockCallbacks, procLock)
ULSEC_SET_WHOLE_GROUP(UlsecSetBasicRelyCallbacks, UlsecBasicRelyCallbacks, basicRely)
#undef ULSEC_SET_WHOLE_GROUP

uint32_t UlsecSetRngCallbacks(const UlsecRngCallbacks *cb) {
  if (cb == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (cb->getRandomNum == nullptr && (cb->getEntropy == nullptr || cb->cleanupEntropy == nullptr)) {
    return ULSEC_ERR_INVALID_ARG;
  }
  g_regCallbacks.rng = *cb;
  return ULSEC_SUCCESS;
}

uint32_t UlsecSetTimeCallbacks(const UlsecTimeCallbacks *cb) {
  if (cb == nullptr || cb->gmTimeSafe == nullptr) return ULSEC_ERR_INVALID_ARG;
  g_regCallbacks.time = *cb;
  return ULSEC_SUCCESS;
}

uint32_t UlsecRegFuncEx(const UlsecCallbacks *table) {
  g_cbbFuncRegState = 0;
  if (table == nullptr) return ULSEC_ERR_INVALID_ARG;
  uint32_t rc;
  if ((rc = UlsecSetMemCallbacks(&table->mem)) != ULSEC_SUCCESS) return rc;
  if ((rc = UlsecSetFileCallbacks(&table->file)) != ULSEC_SUCCESS) return rc;
  if ((rc = UlsecSetBasicRelyCallbacks(&table->basicRely)) != ULSEC_SUCCESS) return rc;
  if ((rc = UlsecSetThreadLockCallbacks(&table->lock)) != ULSEC_SUCCESS) return rc;
  if ((rc = UlsecSetProcLockCallbacks(&table->procLock)) != ULSEC_SUCCESS) return rc;
  if ((rc = UlsecSetRngCallbacks(&table->rng)) != ULSEC_SUCCESS) return rc;
  if ((rc = UlsecSetTimeCallbacks(&table->time)) != ULSEC_SUCCESS) return rc;
  g_cbbFuncRegState = 1;
  return ULSEC_SUCCESS;
}

bool UlsecIsRngSupplied(void) { return g_regCallbacks.rng.getRandomNum != nullptr; }

// ---- Wrappers. ----
void *UlsecMalloc(size_t size) { return g_regCallbacks.mem.memAlloc ? g_regCallbacks.mem.memAlloc(size) : nullptr; }
void UlsecFree(void *p) {
  if (p != nullptr && g_regCallbacks.mem.memFree) g_regCallbacks.mem.memFree(p);
}
int UlsecMemCmp(const void *a, const void *b, size_t size) {
  return g_regCallbacks.mem.memCmp ? g_regCallbacks.mem.memCmp(a, b, size) : -1;
}

static const UlsecFileCallbacks &F() { return g_regCallbacks.file; }
void *UlsecFopen(const char *path, int mode) { return F().fileOpen ? F().fileOpen(path, mode) : nullptr; }
int UlsecFclose(void *h) { return F().fileClose ? F().fileClose(h) : -1; }
bool UlsecFread(void *b, size_t n, void *h) { return F().fileRead ? F().fileRead(b, n, h) : false; }
bool UlsecFwrite(const void *b, size_t n, void *h) { return F().fileWrite ? F().fileWrite(b, n, h) : false; }
int UlsecFflush(void *h) { return F().fileFlush ? F().fileFlush(h) : -1; }
int UlsecFremove(const char *path) { return F().fileRemove ? F().fileRemove(path) : -1; }
long UlsecFtell(void *h) { return F().fileTell ? F().fileTell(h) : -1; }
long UlsecFseek(void *h, long offset, int origin) { return F().fileSeek ? F().fileSeek(h, offset, origin) : -1; }
int UlsecFeof(void *h, int *atEnd) { return (F().fileEof && atEnd != nullptr) ? F().fileEof(h, atEnd) : -1; }
int UlsecFerrno(void *h) { return F().fileErrno ? F().fileErrno(h) : -1; }
int UlsecFexist(const char *path, bool *exists) {
  if (!F().fileExist || exists == nullptr) return 1;
  *exists = F().fileExist(path);
  return 0;
}
bool UlsecFileExist(const char *path) {
  bool exists = false;
  return UlsecFexist(path, &exists) == 0 && exists;
}

uint32_t UlsecCreateThreadLock(void **handle) {
  if (handle == nullptr || !g_regCallbacks.lock.createLock) return 1;
  return g_regCallbacks.lock.createLock(handle) ? 0 : 1;
}
uint32_t UlsecCreateProcLock(void **handle) {
  if (handle == nullptr || !g_regCallbacks.procLock.createProcLock) return 1;
  return g_regCallbacks.procLock.createProcLock(handle) ? 0 : 1;
}
void UlsecDestroyThreadLock(void **handle) {
  if (handle == nullptr || *handle == nullptr) return;
  if (g_regCallbacks.lock.destroyLock) g_regCallbacks.lock.destroyLock(*handle);
  *handle = nullptr;
}
void UlsecDestroyProcLock(void **handle) {
  if (handle == nullptr || *handle == nullptr) return;
  if (g_regCallbacks.procLock.destroyProcLock) g_regCallbacks.procLock.destroyProcLock(*handle);
  *handle = nullptr;
}
void UlsecThreadLock(void *h) {
  if (h != nullptr && g_regCallbacks.lock.lock) g_regCallbacks.lock.lock(h);
}
void UlsecThreadUnlock(void *h) {
  if (h != nullptr && g_regCallbacks.lock.unlock) g_regCallbacks.lock.unlock(h);
}
void UlsecProcLock(void *h) {
  if (h != nullptr && g_regCallbacks.procLock.procLock) g_regCallbacks.procLock.procLock(h);
}
void UlsecProcUnlock(void *h) {
  if (h != nullptr && g_regCallbacks.procLock.procUnlock) g_regCallbacks.procLock.procUnlock(h);
}

void UlsecWriteLog(int level, const char *module, const char *file, int line, const char *text) {
  if (g_regCallbacks.basicRely.writeLog) g_regCallbacks.basicRely.writeLog(level, module, file, line, text);
}
void UlsecNotify(uint32_t code, const void *data, size_t size) {
  if (g_regCallbacks.basicRely.notify) g_regCallbacks.basicRely.notify(code, data, size);
}
void UlsecDoEvents(void) {
  if (g_regCallbacks.basicRely.doEvents) g_regCallbacks.basicRely.doEvents();
}

bool UlsecGetRandomNumber(uint8_t *b, size_t n) {
  return g_regCallbacks.rng.getRandomNum ? g_regCallbacks.rng.getRandomNum(b, n) : false;
}
bool UlsecGetEntropy(uint8_t **b, size_t n) {
  return g_regCallbacks.rng.getEntropy ? g_regCallbacks.rng.getEntropy(b, n) : false;
}
void UlsecCleanupEntropy(uint8_t *b, size_t n) {
  if (g_regCallbacks.rng.cleanupEntropy) g_regCallbacks.rng.cleanupEntropy(b, n);
}
bool UlsecGmTime(const time_t *t, struct tm *out) {
  return g_regCallbacks.time.gmTimeSafe ? g_regCallbacks.time.gmTimeSafe(t, out) : false;
}
