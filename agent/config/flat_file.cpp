// Flat key=value files: the reader matches a key at the start of a line, and so does the writer
// (a Sunday search finds candidates; only one at a line start followed by '=' counts), so that a key
// named inside a comment, another key or a value is never the one rewritten.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "conf_internal.h"
#include "config/oru_conf_file.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr int kNameMax = 1024;
constexpr int kPoundNameMax = 256;
constexpr int kValueMax = 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool is_parameter_name_sensitive(const char *p_name) {
  if (p_name == nullptr) return false;
  return strcmp(p_name, "password") == 0 || strcmp(p_name, "passwd") == 0;
}

bool oru_conf_key_is_secret(const char *key, int key_len) {
  return key_len > 0 && OruKeyIsSecret(key, static_cast<size_t>(key_len));
}

char *nrv_strltrim_uvo(char *s, int MaxLength) {
  if (s == nullptr) return s;
  size_t len = strlen(s);
  if (MaxLength >= 0 && len >= static_cast<size_t>(MaxLength)) {
    ORU_LOG(ORU_LOG_ERROR, "buff_len=%zu is  greater than max length=%d", len, MaxLength);
  }
  size_t i = 0;
  while (i < len && is_space(s[i])) ++i;
  if (i > 0) memmove(s, s + i, len - i + 1);
  return s;
}

int get_conf_var(const char *p_path, const char *p_name, char **p_value) {
  if (p_path == nullptr || p_name == nullptr || p_value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_conf_var input para is NULL");
    return 1;
  }
  FILE *fp = fopen(p_path, "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, p_path);
    ORU_LOG(ORU_LOG_DEBUG, "Open conf file error, file name = %s", p_path);
    return 1;
  }
  size_t name_len = strnlen(p_name, kNameMax);
  char line[1024];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    if (strncmp(line, p_name, name_len) != 0 || line[name_len] != '=') continue;
    char *val = line + name_len + 1;
    size_t n = 0;
    while (val[n] != '\0' && !is_space(val[n]) && val[n] != '#') ++n;
    fclose(fp);
    char *copy = strndup(val, n);
    if (copy == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get parameter %s is NULL", p_name);
      return 1;
    }
    if (is_parameter_name_sensitive(p_name) || oru_conf_key_is_secret(p_name, static_cast<int>(name_len))) {
      ORU_LOG(ORU_LOG_DEBUG, "get parameter sucessfully,%s=*****", p_name);
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "get parameter sucessfully,%s=%s", p_name, copy);
    }
    *p_value = copy;
    return 0;
  }
  fclose(fp);
  ORU_LOG(ORU_LOG_DEBUG, "parameter %s is NULL in %s", p_name, p_path);
  return 1;
}

int GetConfVarWithPound(const char *pPath, const char *pName, char **pValue) {
  if (pPath == nullptr || pName == nullptr || pValue == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_conf_var input para is NULL");
    return 1;
  }
  FILE *fp = fopen(pPath, "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, pPath);
    ORU_LOG(ORU_LOG_ERROR, "Open conf file error, file name = %s", pPath);
    return 1;
  }
  size_t name_len = strnlen(pName, kPoundNameMax);
  char line[256];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    if (strncmp(line, pName, name_len) != 0 || line[name_len] != '=') continue;
    char *val = line + name_len + 1;
    size_t n = strlen(val);
    if (n > 0 && val[n - 1] == '\n') --n;
    fclose(fp);
    char *copy = strndup(val, n);
    if (copy == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "Get value copy of [%s] is NULL", pName);
      return 1;
    }
    if (is_parameter_name_sensitive(pName) || oru_conf_key_is_secret(pName, static_cast<int>(name_len))) {
      ORU_LOG(ORU_LOG_DEBUG, "get value successfully,%s=****", pName);
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "get value successfully,%s=%s", pName, copy);
    }
    *pValue = copy;
    return 0;
  }
  fclose(fp);
  ORU_LOG(ORU_LOG_DEBUG, "key[%s] is not existed in file[%s].", pName, pPath);
  return 1;
}

int *set_step(const char *pattern_str) {
  if (pattern_str == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_step para error.");
    return nullptr;
  }
  int *step = static_cast<int *>(malloc(256 * sizeof(int)));
  if (step == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_step malloc fail.");
    return nullptr;
  }
  int m = static_cast<int>(strnlen(pattern_str, kNameMax));
  for (int i = 0; i < 256; ++i) step[i] = m + 1;
  for (int i = 0; i < m; ++i) step[static_cast<unsigned char>(pattern_str[i])] = m - i;
  return step;
}

int sunday_search(const char *match_str, const char *pattern_str) {
  if (match_str == nullptr || pattern_str == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "sunday_search input is null.");
    return -1;
  }
  int n = static_cast<int>(strnlen(match_str, MAX_FILE_SIZE));
  int m = static_cast<int>(strnlen(pattern_str, kNameMax));
  int *step = set_step(pattern_str);
  if (step == nullptr) return -1;
  int a = 0;
  int result = -1;
  while (a < n) {
    int j = 0;
    while (j < m && a + j < n && match_str[a + j] == pattern_str[j]) ++j;
    if (j == m) {
      result = a;
      break;
    }
    if (a + m >= n) break;  // no byte after the window: nothing more can match
    a += step[static_cast<unsigned char>(match_str[a + m])];
  }
  free(step);
  return result;
}

namespace {

// Offset of the first line that begins with key followed by '=', or -1.
int find_key_line(const char *text, const char *key) {
  size_t klen = strlen(key);
  int base = 0;
  while (true) {
    int off = sunday_search(text + base, key);
    if (off < 0) return -1;
    int a = base + off;
    if ((a == 0 || text[a - 1] == '\n') && text[a + klen] == '=') return a;
    base = a + 1;
  }
}

bool flat_key_ok(const char *key) {
  if (*key == '\0') return false;
  for (const char *p = key; *p != '\0'; ++p) {
    if (*p == '=' || is_space(*p)) return false;
  }
  return true;
}

}  // namespace

int set_conf_var(const char *p_file, const char *p_key, const char *p_value) {
  if (p_file == nullptr || p_key == nullptr || p_value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set conf var input error.");
    ORU_LOG(ORU_LOG_ERROR, "[SET_CONF_VAR]set conf var input error.");
    return 1;
  }
  // One key=value line, nothing more: a line end or '=' in the key, or a line end in the value, would
  // plant further lines or keys in the file.
  if (!flat_key_ok(p_key)) {
    ORU_LOG(ORU_LOG_ERROR, "key %s invalid, may leads to file instrusion.", p_key);
    return 1;
  }
  if (oru_conf::has_line_end(p_value)) {
    ORU_LOG(ORU_LOG_ERROR, "value %s invalid, may leads to file instrusion.", oru_conf::masked_value(p_key, p_value));
    return 1;
  }
  oru_conf::CBuf old_buf(static_cast<char *>(ORU_MALLOC_SIZE_LIMITED(MAX_FILE_SIZE)));
  if (!old_buf) {
    ORU_LOG(ORU_LOG_ERROR, "[SET_CONF_VAR]malloc buf fail");
    return 1;
  }
  int file_size = 0;
  if (load_ini_file(p_file, old_buf.get(), &file_size) != 0) return 1;
  const char *old_text = old_buf.get();
  size_t old_len = strlen(old_text);
  size_t klen = strlen(p_key);
  std::string value(p_value, strnlen(p_value, kValueMax));
  std::string text;
  int a = find_key_line(old_text, p_key);
  if (a < 0) {
    text.assign(old_text, old_len);
    // Keep the last line whole: a new pair never joins a line that lacks its line feed.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text.append(p_key).append("=").append(value).append("\n");
  } else {
    size_t keep = static_cast<size_t>(a) + klen + 1;
    size_t rest = keep;
    while (rest < old_len && old_text[rest] != '\r' && old_text[rest] != '\n') ++rest;
    text.assign(old_text, keep);
    text.append(value);
    text.append(old_text + rest, old_len - rest);
  }
  if (text.size() > MAX_INI_FILE_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "[SET_CONF_VAR]new text of %s too long(%zu)", p_file, text.size());
    return 1;
  }
  old_buf.reset();
  // Whole-file replacement: a crash or a full disk leaves the old or the new text, never a part.
  if (write_string_file_operation_without_mv(0, p_file, text.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[SET_CONF_VAR]open file %s failed", p_file);
    return 1;
  }
  return refresh_file_to_usb(p_file);
}
