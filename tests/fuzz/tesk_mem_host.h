// An in-memory host for the key-management component in fuzz targets: files kept by name in memory,
// no-op locks (one thread), a fixed random source and the C library's clock. Starts the component as
// master over a fresh store with one registered, active key in domain 1.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "tesk/tesk_api.h"
#include "tesk/tesk_ksf.h"

namespace tesk_fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline std::map<std::string, std::vector<uint8_t>> &Files() {
  static std::map<std::string, std::vector<uint8_t>> files;
  return files;
}

// An open file works on its own copy, as a C stream buffers: what it wrote reaches the stored file at a
// flush or at close.
struct MemFile {
  std::vector<uint8_t> *data;
  std::vector<uint8_t> work;
  size_t pos;
  bool dirty;
};

inline void *MemOpen(const char *path, int mode) {
  auto &files = Files();
  auto it = files.find(path);
  if (it == files.end()) {
    if (mode == TESK_FILE_READ_BINARY) return nullptr;
    it = files.emplace(path, std::vector<uint8_t>()).first;
  }
  return new MemFile{&it->second, it->second, 0, false};
}
inline int MemFlush(void *h) {
  auto *f = static_cast<MemFile *>(h);
  if (f == nullptr) return -1;
  if (f->dirty) *f->data = f->work;
  f->dirty = false;
  return 0;
}
inline int MemClose(void *h) {
  int r = MemFlush(h);
  delete static_cast<MemFile *>(h);
  return r;
}
inline bool MemRead(void *buf, size_t n, void *h) {
  auto *f = static_cast<MemFile *>(h);
  if (f->pos > f->work.size() || f->work.size() - f->pos < n) return false;
  memcpy(buf, f->work.data() + f->pos, n);
  f->pos += n;
  return true;
}
inline bool MemWrite(const void *buf, size_t n, void *h) {
  auto *f = static_cast<MemFile *>(h);
  if (f->work.size() < f->pos + n) f->work.resize(f->pos + n);
  memcpy(f->work.data() + f->pos, buf, n);
  f->pos += n;
  f->dirty = true;
  return true;
}
inline int MemRemove(const char *path) { return Files().erase(path) == 1 ? 0 : -1; }
inline long MemTell(void *h) { return static_cast<long>(static_cast<MemFile *>(h)->pos); }
inline long MemSeek(void *h, long off, int origin) {
  auto *f = static_cast<MemFile *>(h);
  long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(f->pos) : static_cast<long>(f->work.size());
  if (base + off < 0) return -1;
  f->pos = static_cast<size_t>(base + off);
  return static_cast<long>(f->pos);
}
inline int MemEof(void *h, int *atEnd) {
  *atEnd = static_cast<MemFile *>(h)->pos >= static_cast<MemFile *>(h)->work.size();
  return 0;
}
inline int MemErrno(void *) { return EIO; }
inline bool MemExist(const char *path) { return Files().count(path) == 1; }

inline bool CreateLock(void **h) {
  static int token;
  *h = &token;
  return true;
}
inline void DestroyLock(void *) {}
inline void Lock(void *) {}
inline bool FixedRandom(uint8_t *b, size_t n) {
  memset(b, 0x5C, n);
  return true;
}
inline bool UtcTime(const time_t *t, struct tm *out) { return gmtime_r(t, out) != nullptr; }

inline const uint8_t kKey[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// The component running as master over "primary" and "standby" in memory; true once done.
inline bool Start() {
  UlsecFileCallbacks files{MemOpen, MemClose, MemRead, MemWrite, MemFlush, MemRemove,
                           MemTell, MemSeek,  MemEof,  MemErrno, MemExist};
  UlsecLockCallbacks locks{CreateLock, DestroyLock, Lock, Lock};
  UlsecProcLockCallbacks procLocks{CreateLock, DestroyLock, Lock, Lock};
  UlsecRngCallbacks rng{FixedRandom, nullptr, nullptr};
  UlsecTimeCallbacks time{UtcTime};
  check(UlsecSetFileCallbacks(&files) == 0 && UlsecSetThreadLockCallbacks(&locks) == 0 &&
        UlsecSetProcLockCallbacks(&procLocks) == 0 && UlsecSetRngCallbacks(&rng) == 0 &&
        UlsecSetTimeCallbacks(&time) == 0);
  const uint8_t constant[32] = {7};
  check(UlsecSetRmkConstant(constant, sizeof(constant)) == 0);
  g_teskDefaultRkCfg.rmkIter = 1;
  check(UlsecInitializeLock() == 0);
  char primary[] = "primary", standby[] = "standby";
  TeskKsfName names{{primary, standby}};
  check(TeskInitializeEx(TESK_ROLE_MASTER, &names, 0, 0, true) == 0);
  check(TeskRegisterMkEx(1, 1, kKey, sizeof(kKey)) == 0);
  check(TeskActivateMk(1, 1) == 0);
  return true;
}

}  // namespace tesk_fuzz
