// String helpers of the CM classes and procedural code: splitting, the parent of a metadata-domain
// name, process-lifetime copies of texts, a growable string in CM LV memory and two token scanners.
#pragma once

#include <string>
#include <vector>

#include "cm_allocator.h"
#include "cm_lock.h"
#include "common/cm_types.h"

namespace torvo {
namespace cm {
namespace common {

// Appends the pieces of str between occurrences of split (non-empty): "a--b" by "--" gives a, b;
// "a--" gives a and ""; "" gives one empty piece; a null str nothing.
void cm_split_string(const char *str, const char *split, torvo::vector<torvo::string> *array);
void cm_split_string(const char *str, const char *split, std::vector<std::string> *array);
// "root--md1" -> "root"; anything that does not split into exactly two pieces by "--" -> "".
torvo::string get_mdomain_parent(const torvo::string &mdomain);

// Copies of texts kept until the process ends, one per distinct text. One per process, made on first
// use, never destroyed; every call serialised on its spin lock.
class CmPermanentStringMgr {
 public:
  static CmPermanentStringMgr *get_instance();
  // The stored copy's characters; null when memory is short.
  const char *trans_to_permanent_string(const torvo::string &str);

 private:
  CmPermanentStringMgr() = default;
  torvo::map<torvo::string, torvo::string *> string_map_;
  cm_spin_lock lock_;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo

// A growable character string in CM LV memory: grows by 16 bytes and keeps room for its terminator.
typedef struct tagCM_STRING_S {
  char *buffer;  // null until the first character
  uint32 buffer_len;
  uint32 used_len;  // characters, terminator not counted
} CM_STRING_S;

const char *cm_get_permanent_string(const char *str);  // null for null
uint32 cm_encode_string(const char *str, uint64 length);  // the CM string hash of length bytes

// All accept a null string and then do nothing (or report failure / empty).
void cm_string_construct(CM_STRING_S *s);
void cm_string_destruct(CM_STRING_S *s);
int32 cm_string_push_back(CM_STRING_S *s, char ch);  // 1 appended, 0 not (no memory)
// 1 when all of cstr was appended; 0 for a null cstr or a failed push, which empties the whole string.
int32 cm_string_append(CM_STRING_S *s, const char *cstr);
const char *cm_string_to_cstr(CM_STRING_S *s);  // terminated; null while there is no buffer
void cm_string_clear(CM_STRING_S *s);
int32 cm_string_empty(CM_STRING_S *s);

// Copies from start into target (len bytes) up to token, the text's end or len - 1 characters, and
// terminates it; the position in start where copying stopped (the token when found). Null for a null
// start or target, or a len below 1.
char *get_str_by_token(char *start, char *target, int32 len, char token);
// The same up to the last token in start (the whole text when there is none).
char *get_str_by_reverse_token(char *start, char *target, int32 len, char token);
