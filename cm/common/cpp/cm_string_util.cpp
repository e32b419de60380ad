// String helpers: splitting, names, permanent texts, the growable string and the token scanners.
#include "cm_string_util.h"

#include <string.h>

#include <new>

#include "common/cm_hash.h"
#include "common/cm_mem.h"

namespace torvo {
namespace cm {
namespace common {

namespace {

// Splits texts, keeps permanent copies of them, grows a C-style string and scans for tokens. The
// two public split functions share one template, and the metadata-domain helper builds on the
// split. Permanent copies come from a single manager that is created under one lock and searched
// under another. The growable string keeps its terminator out of used_len and writes it only when
// the text is asked for.
template <typename Vec>
void split_into(const char *str, const char *split, Vec *array) {
  if (str == nullptr || split == nullptr || split[0] == '\0' || array == nullptr) return;
  const size_t step = strlen(split);
  const char *pos = str;
  for (const char *hit = strstr(pos, split); hit != nullptr; hit = strstr(pos, split)) {
    array->emplace_back(pos, static_cast<size_t>(hit - pos));
    // Continues after the whole separator, so matches do not overlap: "a---b" by "--" gives "a"
    // and "-b".
    pos = hit + step;
  }
  // The rest is added even when empty, so n separators give n + 1 pieces.
  array->emplace_back(pos);
}

}  // namespace

void cm_split_string(const char *str, const char *split, torvo::vector<torvo::string> *array) {
  split_into(str, split, array);
}

void cm_split_string(const char *str, const char *split, std::vector<std::string> *array) {
  split_into(str, split, array);
}

torvo::string get_mdomain_parent(const torvo::string &mdomain) {
  torvo::vector<torvo::string> pieces;
  cm_split_string(mdomain.c_str(), "--", &pieces);
  // "root" gives one piece and "a--b--c" three, so both return an empty string.
  return pieces.size() == 2 ? pieces[0] : torvo::string();
}

CmPermanentStringMgr *CmPermanentStringMgr::get_instance() {
  static cm_spin_lock creation;
  static CmPermanentStringMgr *instance = nullptr;
  cm_spinlock_guard guard(creation);
  // When memory is short the pointer stays null and the next call tries again.
  if (instance == nullptr) instance = new (std::nothrow) CmPermanentStringMgr();
  return instance;
}

const char *CmPermanentStringMgr::trans_to_permanent_string(const torvo::string &str) {
  cm_spinlock_guard guard(lock_);
  try {
    auto it = string_map_.find(str);
    if (it != string_map_.end()) return it->second->c_str();
    // The characters handed out belong to this heap string, which is neither changed nor freed
    // later, so they stay valid after the lock is released.
    auto *copy = new torvo::string(str);
    string_map_.emplace(str, copy);
    return copy->c_str();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace common
}  // namespace cm
}  // namespace torvo

using torvo::cm::common::CmPermanentStringMgr;

const char *cm_get_permanent_string(const char *str) {
  if (str == nullptr) return nullptr;
  CmPermanentStringMgr *mgr = CmPermanentStringMgr::get_instance();
  if (mgr == nullptr) return nullptr;
  // The temporary string is built before the manager's own try block is entered, so its failure
  // has to be caught here.
  try {
    return mgr->trans_to_permanent_string(torvo::string(str));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

uint32 cm_encode_string(const char *str, uint64 length) { return cm_hash_func(str, static_cast<u32>(length), 0); }

void cm_string_construct(CM_STRING_S *s) {
  if (s == nullptr) return;
  s->buffer = nullptr;
  s->buffer_len = 0;
  s->used_len = 0;
}

// Resetting the fields after the free lets the string be destructed again or filled anew.
void cm_string_destruct(CM_STRING_S *s) {
  if (s == nullptr) return;
  if (s->buffer != nullptr) __cm_mem_free_lv(__func__, __LINE__, s->buffer);
  s->buffer = nullptr;
  s->buffer_len = 0;
  s->used_len = 0;
}

int32 cm_string_push_back(CM_STRING_S *s, char ch) {
  if (s == nullptr) return 0;
  constexpr uint32 kStep = 16;
  if (s->buffer == nullptr) {
    s->buffer = static_cast<char *>(__cm_mem_malloc_lv(__func__, __LINE__, kStep));
    if (s->buffer == nullptr) return 0;
    s->buffer_len = kStep;
  } else if (s->used_len + 1 >= s->buffer_len) {
    // Grows while one byte is still free: with 15 characters in 16 bytes, 15 + 1 reaches the limit
    // and the buffer becomes 32. The terminator therefore always has room. If this allocation
    // fails, the old buffer and text are untouched.
    auto *grown = static_cast<char *>(__cm_mem_malloc_lv(__func__, __LINE__, s->buffer_len + kStep));
    if (grown == nullptr) return 0;
    memcpy(grown, s->buffer, s->buffer_len);
    __cm_mem_free_lv(__func__, __LINE__, s->buffer);
    s->buffer = grown;
    s->buffer_len += kStep;
  }
  s->buffer[s->used_len++] = ch;
  return 1;
}

int32 cm_string_append(CM_STRING_S *s, const char *cstr) {
  if (s == nullptr || cstr == nullptr) return 0;
  for (const char *p = cstr; *p != '\0'; ++p) {
    if (cm_string_push_back(s, *p) == 0) {
      // Also drops text that was there before the call; the buffer is kept for reuse.
      s->used_len = 0;
      return 0;
    }
  }
  return 1;
}

const char *cm_string_to_cstr(CM_STRING_S *s) {
  if (s == nullptr || s->buffer == nullptr) return nullptr;
  // The pointer returned is good until a push moves the buffer or the string is destructed.
  s->buffer[s->used_len] = '\0';
  return s->buffer;
}

void cm_string_clear(CM_STRING_S *s) {
  if (s != nullptr) s->used_len = 0;
}

int32 cm_string_empty(CM_STRING_S *s) { return s == nullptr || s->used_len == 0 ? 1 : 0; }

char *get_str_by_token(char *start, char *target, int32 len, char token) {
  if (start == nullptr || target == nullptr || len < 1) return nullptr;
  int32 n = 0;
  char *p = start;
  while (*p != '\0' && *p != token && n < len - 1) target[n++] = *p++;
  // With "abc:def", token ':' and len 8 the target is "abc" and the result points at the ':',
  // which the caller must step over to go on.
  target[n] = '\0';
  return p;
}

char *get_str_by_reverse_token(char *start, char *target, int32 len, char token) {
  if (start == nullptr || target == nullptr || len < 1) return nullptr;
  const char *last = strrchr(start, token);
  const size_t span = last != nullptr ? static_cast<size_t>(last - start) : strlen(start);
  // For "a/b/c" and '/' the span is 3, giving "a/b"; with len 3 it is cut to 2, giving "a/" and a
  // result of start + 2.
  const size_t n = span < static_cast<size_t>(len - 1) ? span : static_cast<size_t>(len - 1);
  memcpy(target, start, n);
  target[n] = '\0';
  return start + n;
}
