// String helpers, injection-character checks and the request parameter record check.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "safemem.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// string_upper_to_lower converts at most this many characters and drops the rest while still
// returning 0, so a 40-character input gives 32 characters and a NUL.
constexpr int kCaseCopyLimit = 32;

// 1 (logged) when the text holds a shell metacharacter, or a line feed where that counts too.
int injection_check(const char *text, bool line_feed) {
  const char *hit = text;
  while (*hit != '\0' && !OruIsShellMetachar(*hit) && !(line_feed && *hit == '\n')) ++hit;
  if (*hit == '\0') return 0;
  // The text passes through nrv_mask_secret_fields because a command line may carry a password and
  // this line goes to the log.
  ORU_LOG(ORU_LOG_ERROR, "command [%s] contains injection char 0x%02x", nrv_mask_secret_fields(text).c_str(),
          (unsigned char)*hit);
  return 1;
}

}  // namespace

// Cuts trailing characters found in trimlist and returns the index of the last one kept, not a
// length: "ab  " with trimlist " " becomes "ab" and gives 1. Text trimmed away entirely gives -1,
// while null or empty input gives 0, the same as a single kept character. A null trimlist cuts
// nothing and returns the last index.
int agent_rtrim(char *str, size_t strSize, const char *trimlist) {
  if (str == nullptr || strSize == 0 || str[0] == '\0') return 0;
  // Starting before the NUL matters: strchr also finds the terminator, so a NUL at str[i] would
  // match any trimlist.
  int i = (int)strnlen(str, strSize) - 1;
  if (trimlist == nullptr) return i;
  for (; i >= 0; --i) {
    if (strchr(trimlist, str[i]) == nullptr) break;
    str[i] = '\0';
  }
  return i;
}

void agent_ltrim(char *str, size_t strSize, const char *trimlist) {
  if (str == nullptr || strSize == 0 || str[0] == '\0') return;
  // Ends the text within the buffer so that strlen and strspn can't run past it. strSize must
  // therefore be the real buffer size, and text that fills the buffer loses its last character.
  str[strSize - 1] = '\0';
  if (trimlist == nullptr) return;
  size_t len = strlen(str);
  size_t skip = strspn(str, trimlist);
  if (skip == 0) return;
  // The extra byte moves the NUL along: "  ab" has len 4 and skip 2, so 3 bytes move. When
  // everything is trimmed only the NUL moves, which leaves an empty string.
  memmove(str, str + skip, len - skip + 1);
}

int string_upper_to_lower(const char *up_string, char *low_string, int lowStrSize) {
  if (up_string == nullptr || low_string == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "up_string or low_string is null.");
    return -1;
  }
  int len = (int)strlen(up_string);
  // The check goes by the whole input, not by the part that is copied: 40 characters need a
  // lowStrSize of 41.
  if (lowStrSize < len + 1) {
    ORU_LOG(ORU_LOG_ERROR, "low_string size(%d) not big enough to accept up_string(len: %d).", lowStrSize, len);
    return -1;
  }
  int n = len < kCaseCopyLimit ? len : kCaseCopyLimit;
  // The cast matters for bytes above 127, as tolower is undefined for negative values other than
  // EOF.
  for (int i = 0; i < n; ++i) low_string[i] = (char)tolower((unsigned char)up_string[i]);
  low_string[n] = '\0';
  ORU_LOG(ORU_LOG_DEBUG, "string_upper_to_lower: up_string=%s, low_string=%s", up_string, low_string);
  return 0;
}

// Unlike string_upper_to_lower, input that doesn't fit is cut and still returns 0: "abcdef" with
// upSize 4 gives "ABC".
int string_lower_to_upper(const char *low_string, char *up_string, int upSize) {
  if (low_string == nullptr || up_string == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "low_string or up_string is null.");
    return -1;
  }
  if (upSize <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "up_string size(%d) invalid.", upSize);
    return -1;
  }
  int i = 0;
  for (; i < upSize - 1 && low_string[i] != '\0'; ++i) up_string[i] = (char)toupper((unsigned char)low_string[i]);
  up_string[i] = '\0';
  ORU_LOG(ORU_LOG_DEBUG, "string_lower_to_upper: low_string=%s, up_string=%s", low_string, up_string);
  return 0;
}

char **pre_handle_explode(char sep, const char *str, int *size) {
  if (size == nullptr) return nullptr;
  *size = 0;
  if (str == nullptr || str[0] == '\0') return nullptr;
  int seps = OruCountCharInString(str, sep);
  // One slot more than there are separators: "a,,b" has two and needs three fields. This count
  // must agree with the way explode cuts, since explode stores without checking a bound.
  char **array = (char **)calloc((size_t)seps + 1, sizeof(char *));
  if (array == nullptr) ORU_LOG(ORU_LOG_ERROR, "calloc ret failed.");
  return array;
}

// count is the number of filled entries, such as the size explode hands back; both the fields and
// the array are freed.
void FreePointArray(char **array, int count) {
  if (array == nullptr) return;
  for (int i = 0; i < count; ++i) free(array[i]);
  free(array);
}

// Splits str into separately allocated fields and keeps empty ones: "a,,b" gives "a", "" and "b"
// with *size 3. The caller releases the result with FreePointArray. Null or empty text and a
// failed allocation give nullptr with *size 0.
char **explode(char sep, const char *str, int *size) {
  char **array = pre_handle_explode(sep, str, size);
  if (array == nullptr) return nullptr;
  int count = 0;
  // Starting at -1 puts the first field at index 0, as if a separator stood before the text.
  long last = -1;
  for (long i = 0;; ++i) {
    if (str[i] != sep && str[i] != '\0') continue;
    // A field runs from last + 1 to i - 1; the block has room for its NUL.
    size_t field_len = (size_t)(i - last - 1);
    char *field = (char *)calloc(field_len + 1, 1);
    if (field == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "calloc ret failed.");
      FreePointArray(array, count);
      *size = 0;
      return nullptr;
    }
    if (memcpy_s(field, field_len + 1, str + last + 1, field_len) != EOK) {
      ORU_LOG(ORU_LOG_ERROR, "get explode string memcpy_s failed!");
      // This field isn't in the array yet, so FreePointArray wouldn't reach it.
      free(field);
      FreePointArray(array, count);
      *size = 0;
      return nullptr;
    }
    array[count++] = field;
    // Tested only after the field is stored, so the last field counts too: "a," gives "a" and "".
    if (str[i] == '\0') break;
    last = i;
  }
  *size = count;
  return array;
}

// Cuts src in place and fills dest with pointers into it, so src must outlive them and nothing in
// dest is to be freed. separator is a set of characters and runs of them count as one: "a,,b"
// gives two tokens, where explode gives three fields. dest needs a slot for each token. Bad
// arguments leave *num as it was.
void split(char *src, const char *separator, char **dest, int *num) {
  if (src == nullptr || separator == nullptr || src[0] == '\0' || separator[0] == '\0' || dest == nullptr ||
      num == nullptr) {
    return;
  }
  int count = 0;
  char *save = nullptr;
  for (char *tok = strtok_r(src, separator, &save); tok != nullptr; tok = strtok_r(nullptr, separator, &save)) {
    dest[count++] = tok;
  }
  *num = count;
}

int replase_chars_in_string(char *str, const char *charset, char target_char) {
  if (str == nullptr || charset == nullptr) return 0;
  // Going on from p + 1 ends the loop even when target_char is itself in charset.
  for (char *p = strpbrk(str, charset); p != nullptr; p = strpbrk(p + 1, charset)) *p = target_char;
  return 0;
}

int OruCountCharInString(const char *str, char character) {
  if (str == nullptr) return 0;
  int count = 0;
  for (; *str != '\0'; ++str) {
    if (*str == character) ++count;
  }
  return count;
}

int command_parameter_check(const char *command_parameter) {
  if (command_parameter == nullptr) return 0;
  return injection_check(command_parameter, true);
}

// Scans for itself instead of calling injection_check, which would log the value; only the
// offending character is shown.
int OruSecretParameterCheck(const char *value) {
  if (value == nullptr) return 0;
  const char *hit = value;
  while (*hit != '\0' && !OruIsShellMetachar(*hit) && *hit != '\n') ++hit;
  if (*hit == '\0') return 0;
  ORU_LOG(ORU_LOG_ERROR, "secret value contains injection char 0x%02x", (unsigned char)*hit);
  return 1;
}

bool OruKeyIsSecret(const char *key, size_t key_len) {
  if (key == nullptr || key_len == 0) return false;
  return nrv_secret_name(std::string_view(key, strnlen(key, key_len)));
}

// A line feed is accepted here, unlike in command_parameter_check.
int config_file_parameter_check(const char *command_parameter) {
  if (command_parameter == nullptr || command_parameter[0] == '\0') return 0;
  return injection_check(command_parameter, false);
}

// Walks the records and changes them in place: keys and values get a closing NUL, and with
// byte_order_change_flg 1 each length is turned to host order. Pass 1 only once per buffer, as a
// second pass would swap the lengths back on a little-endian machine. After a failure the earlier
// records stay converted.
int norvane_agent_check_parameter(nrv_u32 param_len, parameter *params, nrv_u32 byte_order_change_flg) {
  if (params == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "params is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "parameter_len:%d", (int)param_len);
  if (param_len < PARAMETER_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "params total length(%u) error!", param_len);
    return 1;
  }
  char *base = (char *)params;
  nrv_u32 offset = 0;
  // Records are packed back to back, so value_len is read and written through memcpy.
  while ((nrv_u64)offset + PARAMETER_HEAD_LEN <= param_len) {
    char *key = base + offset;
    char *len_field = key + PARAMETER_KEY_LEN;
    key[PARAMETER_KEY_LEN - 1] = '\0';
    nrv_u16 value_len;
    memcpy(&value_len, len_field, sizeof(value_len));
    if (byte_order_change_flg == 1) {
      // On a little-endian machine the bytes 00 05 read as 1280 and become 5.
      value_len = ntohs(value_len);
      memcpy(len_field, &value_len, sizeof(value_len));
    }
    // The loop condition guarantees a whole head, so the subtraction can't wrap. A zero length
    // must be refused, or the NUL below would land in front of the value.
    if (value_len == 0 || value_len > param_len - offset - PARAMETER_HEAD_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "key(%s)'s value len(%u) error!", key, (unsigned)value_len);
      return 1;
    }
    char *value = key + PARAMETER_HEAD_LEN;
    value[value_len - 1] = '\0';
    // The value of a password or key-management setting is never shown.
    ORU_LOG(ORU_LOG_INFO, "parameter:key=%s,value_len=%d,value=%s", key, (int)value_len,
            OruKeyIsSecret(key, PARAMETER_KEY_LEN) ? "*****" : value);
    offset += PARAMETER_HEAD_LEN + value_len;
  }
  return 0;
}

int check_input_para(const void *p_req, const void *p_rsp) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para (%s) is null", "p_req");
    return 1;
  }
  if (p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para (%s) is null", "p_rsp");
    return 1;
  }
  return 0;
}

// Copies the part of osd_sn before its last underscore, or all of it when there is none:
// "ABC_12_3" gives "ABC_12". Returns 1 when an argument is unusable or the result doesn't fit.
int get_ssd_real_sn(const char *osd_sn, char *real_sn, unsigned int realSnSize) {
  constexpr size_t kSnFieldLen = 64;
  if (real_sn == nullptr || realSnSize == 0) {
    ORU_LOG(ORU_LOG_ERROR, "the real_sn is null");
    return 1;
  }
  // The zeros supply the terminating NUL, since the copies below don't write one.
  memset(real_sn, 0, realSnSize);
  if (osd_sn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "the osd_sn is null");
    return 1;
  }
  // The serial field need not be terminated within its 64 bytes.
  size_t len = strnlen(osd_sn, kSnFieldLen);
  const char *underscore = nullptr;
  for (size_t i = 0; i < len; ++i) {
    if (osd_sn[i] == '_') underscore = osd_sn + i;
  }
  // The copy must leave room for the terminating NUL: a serial that fills the whole destination
  // would otherwise be handed on unterminated.
  if (underscore != nullptr) {
    size_t prefix_len = (size_t)(underscore - osd_sn);
    if (prefix_len >= realSnSize || memcpy_s(real_sn, realSnSize, osd_sn, prefix_len) != EOK) {
      ORU_LOG(ORU_LOG_ERROR, "memcpy_s error");
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "osd_sn is: %.64s, real_sn is:%s ", osd_sn, real_sn);
    return 0;
  }
  if (len >= realSnSize || memcpy_s(real_sn, realSnSize, osd_sn, len) != EOK) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "not ssd card:%.64s", osd_sn);
  return 0;
}
