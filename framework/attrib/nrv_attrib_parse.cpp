// The typed set functions and their text tests. Members are written through memcpy: a row's offset
// need not be aligned for the width its function writes.
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include "attrib/nrv_attrib.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

namespace {

// Turns configuration texts into values inside records that are known only by a base address and a
// byte offset. The number, double and boolean functions first check the pointers, then the form of
// the text, and write only when every test passes, so a refusal returns -1 and leaves the member
// alone. Text functions bind the caller's pointer, cut the text into a fixed buffer, or allocate a
// copy. The last function finds an attribute's table row by name.
char *member(void *config, nrv_s32 offset) { return static_cast<char *>(config) + offset; }

// The type of v alone decides how many bytes are written, which is why callers cast to the exact
// width before calling.
template <typename T>
void put(void *config, nrv_s32 offset, T v) {
  memcpy(member(config, offset), &v, sizeof v);
}

// Stands first in its callers' conditions, so that the tests after it can read the text without
// checking for null.
bool args_ok(void *config, const char *text) {
  if (config != nullptr && text != nullptr) return true;
  NRV_FRM_LOG(NRV_FRM_ERROR, "illegal parameters: config[%p], text[%p].", config, static_cast<const void *>(text));
  return false;
}

// Copies at most cap - 1 characters into dst and ends it; 0 or -1.
nrv_int copy_cut(char *dst, size_t cap, const char *text) {
  // The count is limited to cap - 1 beforehand, so a long text is cut and not refused: 200
  // characters with a cap of 128 leave 127 and the terminator.
  int ret = nrv_strncpy_s(dst, cap, text, strnlen(text, cap - 1));
  if (ret != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "function nrv_strncpy_s() error,retval:%d.", ret);
    return -1;
  }
  dst[cap - 1] = '\0';
  return 0;
}

// The value of an accepted number text when a number function of bits bits writes it as it is, for a
// signed or an unsigned member; else the refusal's line.
bool number_within(const char *text, int bits, __int128 *value) {
  // The range joins the signed minimum and the unsigned maximum, as the member's signedness is not
  // known here: 16 bits accept -32768 to 65535. The 128-bit type keeps the shift by 64 valid.
  const __int128 lo = -(static_cast<__int128>(1) << (bits - 1));
  const __int128 hi = (static_cast<__int128>(1) << bits) - 1;
  if (nrv_attrib_number_value(text, value) && *value >= lo && *value <= hi) return true;
  NRV_FRM_LOG(NRV_FRM_ERROR, "number out of range (text: %s).", text);
  return false;
}

}  // namespace

// Writes no log line and leaves *value alone when it returns false. A lone "-" has no digits to
// add and gives 0.
bool nrv_attrib_number_value(const char *text, __int128 *value) {
  if (text == nullptr || text[0] == '\0') return false;
  const bool negative = text[0] == '-';
  // Past 2^64 no member holds the number: stop there, so that the sum stays far inside 128 bits.
  constexpr __int128 kBeyond = static_cast<__int128>(1) << 64;
  __int128 v = 0;
  for (size_t i = negative ? 1 : 0; text[i] != '\0'; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Since v is at most 2^64 before each step, the next product stays below 2^68. Exactly 2^64
    // passes here and is refused after the loop.
    if (v > kBeyond) return false;
  }
  if (negative) v = -v;
  if (v < -(static_cast<__int128>(1) << 63) || v >= kBeyond) return false;
  *value = v;
  return true;
}

// Tests characters only, not the range. Empty text fails on its terminator, and the false ok then
// stops the loop from reading index 1, which would lie past the end. A lone "-" passes.
nrv_bool nrv_attrib_is_number(const char *text) {
  bool ok = text[0] == '-' || (text[0] >= '0' && text[0] <= '9');
  for (size_t i = 1; ok && text[i] != '\0'; ++i) ok = text[i] >= '0' && text[i] <= '9';
  if (!ok) NRV_FRM_LOG(NRV_FRM_ERROR, "illegal number (text: %s).", text);
  return ok ? 1 : 0;
}

nrv_bool nrv_attrib_is_double(const char *text) {
  size_t len = strlen(text);
  // A final newline gets its own log line before the pattern is tried.
  if (len > 0 && text[len - 1] == '\n') {
    NRV_FRM_LOG(NRV_FRM_ERROR, "The end of %s includes '\n' !", text);
    return 0;
  }
  regex_t re;
  // Digits are required on both sides of the point, with no sign or exponent: "0.25" matches,
  // while "1", "-1.5" and "1.5e3" do not.
  int rc = regcomp(&re, "^[0-9]+[.][0-9]+$", REG_EXTENDED);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "regcomp fail (%d)!", rc);
    return 0;
  }
  regmatch_t match[10];
  rc = regexec(&re, text, 10, match, 0);
  nrv_bool ok = 0;
  if (rc == 0) {
    ok = 1;
  } else if (rc == REG_NOMATCH) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal double number(text: %s)\n", text);
  } else {
    char err[128];
    regerror(rc, &re, err, sizeof err);
    NRV_FRM_LOG(NRV_FRM_ERROR, "err:%s\n", err);
  }
  // All outcomes of regexec meet here, so the compiled pattern is released on each path after a
  // successful regcomp.
  regfree(&re);
  return ok;
}

nrv_bool nrv_attrib_is_boolean(const char *text) {
  if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) return 1;
  NRV_FRM_LOG(NRV_FRM_ERROR, "illegal boolean (text: %s).", text);
  return 0;
}

// Each writes the number's bit pattern of its width: a signed member reads back a negative number, an
// unsigned one a number above the signed maximum.
nrv_int nrv_attrib_set_number_s32(void *config, nrv_s32 offset, char *text) {
  __int128 v = 0;
  // The order matters: the null check protects the text tests, and evaluation stops at the first
  // refusal, so one refusal logs one line.
  if (!args_ok(config, text) || !nrv_attrib_is_number(text) || !number_within(text, 32, &v)) return -1;
  // The cast wraps modulo 2^32: -12 is stored as 4294967284, which a signed member reads as -12.
  put(config, offset, static_cast<nrv_u32>(v));
  return 0;
}

// Writes two bytes whatever the member's declared width, so with a one-byte member the following
// byte is written too.
nrv_int nrv_attrib_set_number_s16(void *config, nrv_s32 offset, char *text) {
  __int128 v = 0;
  if (!args_ok(config, text) || !nrv_attrib_is_number(text) || !number_within(text, 16, &v)) return -1;
  put(config, offset, static_cast<nrv_u16>(v));
  return 0;
}

nrv_int nrv_attrib_set_number_s64(void *config, nrv_s32 offset, char *text) {
  __int128 v = 0;
  if (!args_ok(config, text) || !nrv_attrib_is_number(text) || !number_within(text, 64, &v)) return -1;
  put(config, offset, static_cast<nrv_u64>(v));
  return 0;
}

nrv_int nrv_attrib_set_number_double(void *config, nrv_s32 offset, char *text) {
  if (!args_ok(config, text) || !nrv_attrib_is_double(text)) return -1;
  // No end pointer is needed, because the pattern has already covered the whole text.
  put(config, offset, strtod(text, nullptr));
  return 0;
}

nrv_int nrv_attrib_set_boolean(void *config, nrv_s32 offset, char *text) {
  if (!args_ok(config, text) || !nrv_attrib_is_boolean(text)) return -1;
  // Looking at the first letter is enough once the text is known to be exactly "true" or "false".
  // The member must have room for an nrv_s32.
  put(config, offset, static_cast<nrv_s32>(text[0] == 't' ? 1 : 0));
  return 0;
}

// Stores the pointer itself, so the text must outlive every use of the member. A pointer stored
// earlier is overwritten, not freed.
nrv_int nrv_attrib_set_string(void *config, nrv_s32 offset, char *text) {
  if (!args_ok(config, text)) return -1;
  put(config, offset, text);
  return 0;
}

// The member is the character array itself and needs 128 bytes. Neither pointer is checked here,
// so both must be valid.
nrv_int nrv_attrib_cpy_string(void *config, nrv_s32 offset, char *text) {
  return copy_cut(member(config, offset), 128, text);
}

// Here the member holds a pointer to the buffer, unlike the array variants. It must already point
// to at least 64 bytes.
nrv_int nrv_attrib_cpy_string_max_len_64(void *config, nrv_s32 offset, char *text) {
  char *buf;
  memcpy(&buf, member(config, offset), sizeof buf);
  return copy_cut(buf, 64, text);
}

nrv_int nrv_attrib_cpy_url_string(void *config, nrv_s32 offset, char *text) {
  return copy_cut(member(config, offset), 512, text);
}

// Gives the 32-bit function the four-argument form that the mirror items call; the length is not
// used.
nrv_int nrv_attrib_set_s32_wrapper(void *config, nrv_s32 offset, char *text, nrv_s32) {
  return nrv_attrib_set_number_s32(config, offset, text);
}

nrv_int nrv_attrib_malloc_string(void *config, nrv_s32 offset, char *text, nrv_s32 len) {
  if (!args_ok(config, text)) return -1;
  if (len < 0) len = 0;
  char *copy = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
  if (copy == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "malloc failed.");
    return -1;
  }
  // The full text length is passed against a buffer of len + 1, so a text longer than len is
  // refused, not cut. The member is written only after the copy succeeds.
  int ret = nrv_strncpy_s(copy, static_cast<size_t>(len) + 1, text, strlen(text));
  if (ret != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "function strcpy_s() error,retval:%d.", ret);
    free(copy);
    return -1;
  }
  put(config, offset, copy);  // the record's for the life of the process
  return 0;
}

// Returns a pointer into the module's own table, not a copy. A name without a row gives null and
// no log line.
nrv_attrib_config_table_t *nrv_attrib_config_table_reference_by_name(nrv_module_t *module, const char *name) {
  if (module == nullptr || name == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param: module[%p], name[%p].", static_cast<void *>(module),
                static_cast<const void *>(name));
    return nullptr;
  }
  // strnlen stops at the limit, so an overlong name is never scanned to its end.
  if (strnlen(name, NRV_ATTRIB_NAME_MAX) >= NRV_ATTRIB_NAME_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "attrib name [%s] len overflow [%d].", name, static_cast<int>(NRV_ATTRIB_NAME_MAX - 1));
    return nullptr;
  }
  if (module->attrib_config_table == nullptr) return nullptr;
  // The table has no stored length; a row with a null name must end it.
  for (nrv_attrib_config_table_t *row = module->attrib_config_table; row->name != nullptr; ++row) {
    if (strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

}  // namespace nrv_frm
