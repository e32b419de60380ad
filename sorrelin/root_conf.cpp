#include "root_conf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "root_line.h"
#include "root_log.h"
#include "root_path.h"
#include "safemem.h"

rootSysVar g_rootSysVar = {0, 0, 0};

const RootConfFuncRow g_rootConfFunc[2] = {
    {"getReadIoSwitch", GetReadIoSwitch},
    {"getSysConfPeriod", GetSysConfPeriod},
};

int64_t RootParseDecimal(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (uint64_t)(*p++ - '0');
  return neg ? (int64_t)(0 - v) : (int64_t)v;
}

int OruGetConfVar(const char *path, const char *keyName, char **keyValue) {
  if (path == nullptr || keyName == nullptr || keyValue == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "get_conf_var input para is NULL!");
    return 1;
  }
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "Open conf file error, file name = %s", path);
    return 1;
  }
  size_t keyLen = strlen(keyName);
  char line[ROOT_CONF_LINE_LEN];
  const char *value = nullptr;
  // The rest of a line longer than the buffer is no line of its own: the writer, which finds a key's
  // line in the whole text, must see the same lines.
  while (RootReadLine(fp, line, sizeof(line))) {
    if (strncmp(line, keyName, keyLen) == 0 && line[keyLen] == '=') {
      value = line + keyLen + 1;
      break;
    }
  }
  fclose(fp);
  if (value == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, " parameter %s is NULL int norvane_agent_config file\n", keyName);
    return 1;
  }
  size_t len = strcspn(value, " \t\r\n\v\f#");
  char *copy = static_cast<char *>(malloc(len + 1));
  if (copy == nullptr || memcpy_s(copy, len + 1, value, len) != EOK) {
    free(copy);
    ROOT_LogText(ROOT_LOG_ERROR, "get parameter %s is NULL", keyName);
    return 1;
  }
  copy[len] = '\0';
  *keyValue = copy;
  return 0;
}

uint64_t GetValueFromConf(const char *path, const char *key) {
  char *value = nullptr;
  if (OruGetConfVar(path, key, &value) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Can't get %s ip from  %s file", key, path != nullptr ? path : "");
    return 0;
  }
  uint64_t v = (uint64_t)RootParseDecimal(value);
  free(value);
  return v;
}

namespace {

bool ReadConfNumber(const char *path, const char *key, int32_t *out) {
  char *value = nullptr;
  if (OruGetConfVar(path, key, &value) != 0) return false;
  *out = (int32_t)RootParseDecimal(value);
  free(value);
  return true;
}

}  // namespace

int GetReadIoSwitch() {
  char path[ROOT_PATH_LEN] = {0};
  if (DumpOruRootConfigPath(path, sizeof(path)) != 0) ROOT_LogText(ROOT_LOG_ERROR, "dump root config path failed");
  if (!ReadConfNumber(path, "sys_read_switch", &g_rootSysVar.sysReadSwitch)) {
    ROOT_LogText(ROOT_LOG_ERROR, "Can't get sys_read_switch from  %s file", path);
    g_rootSysVar.sysReadSwitch = 0;
  }
  return 0;
}

int GetSysConfPeriod() {
  char path[ROOT_PATH_LEN] = {0};
  if (DumpOruRootConfigPath(path, sizeof(path)) != 0) ROOT_LogText(ROOT_LOG_ERROR, "dump root config path failed");
  if (!ReadConfNumber(path, "sys_read_period", &g_rootSysVar.sysReadIoPeriod)) {
    ROOT_LogText(ROOT_LOG_ERROR, "Can't get sys_read_period ip from  %s file", path);
    g_rootSysVar.sysReadIoPeriod = ROOT_DEFAULT_READ_PERIOD_US;
  }
  if (!ReadConfNumber(path, "sys_write_monitor_period", &g_rootSysVar.sysWriteMonitorPeriod)) {
    ROOT_LogText(ROOT_LOG_ERROR, "Can't get sys_write_monitor_period ip from  %s file", path);
    g_rootSysVar.sysWriteMonitorPeriod = ROOT_DEFAULT_WRITE_MONITOR_PERIOD_S;
  }
  return 0;
}

int InitRootAgentConf() {
  memset(&g_rootSysVar, 0, sizeof(g_rootSysVar));
  for (const RootConfFuncRow &row : g_rootConfFunc) {
    int rc = row.func();
    if (rc != 0) {
      ROOT_LogText(ROOT_LOG_ERROR, "%s failed: %d", row.name, rc);
      return rc;
    }
  }
  return 0;
}

void SetStep(const char *key, size_t m, size_t step[256]) {
  for (size_t i = 0; i < 256; ++i) step[i] = m + 1;
  for (size_t j = 0; j < m; ++j) step[(unsigned char)key[j]] = m - j;
}

long SundaySearch(const char *text, const char *key) {
  if (text == nullptr || key == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "sundaySearch input is null.");
    return -1;
  }
  size_t n = strnlen(text, ROOT_CONF_FILE_MAX);
  size_t m = strnlen(key, ROOT_CONF_KEY_MAX);
  if (m == 0) return -1;
  size_t step[256];
  SetStep(key, m, step);
  size_t s = 0;
  while (s < n) {
    size_t i = 0;
    while (i < m && s + i < n && text[s + i] == key[i]) ++i;
    if (i == m && (s == 0 || text[s - 1] == '\n') && s + m < n && text[s + m] == '=') return (long)s;
    // A match inside another key (or not at a line start) goes on like a mismatch.
    if (s + m >= n) return -1;
    s += step[(unsigned char)text[s + m]];
  }
  return -1;
}

namespace {

// Whole file into buf (NUL-terminated) and its length into *len; -1 when it cannot be opened or is too
// long.
int LoadIniFile(const char *file, char *buf, size_t size, struct stat *st, size_t *len) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, st) != 0) {
    if (fd >= 0) close(fd);
    ROOT_LogText(ROOT_LOG_ERROR, "open file failed.file:[%s]", file);
    return -1;
  }
  size_t fill = 0;
  for (;;) {
    if (fill >= size - 2) {
      close(fd);
      ROOT_LogText(ROOT_LOG_ERROR, "file is too long. size= %d", (int)st->st_size);
      return -1;
    }
    ssize_t r = read(fd, buf + fill, size - 2 - fill);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      ROOT_LogText(ROOT_LOG_ERROR, "open file failed.file:[%s]", file);
      return -1;
    }
    if (r == 0) break;
    fill += (size_t)r;
  }
  close(fd);
  buf[fill] = '\0';
  *len = fill;
  return 0;
}

bool WriteAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t w = write(fd, data, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    len -= (size_t)w;
  }
  return true;
}

// Replaces file by text: a temporary file beside it, written and synced, then renamed over it.
int ReplaceFile(const char *file, const char *text, const struct stat &st) {
  std::string tmpl = std::string(file) + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SET_CONF_VAR]open file %s failed", file);
    return -1;
  }
  bool ok = fchmod(fd, st.st_mode & 07777) == 0;
  if (ok && fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) ok = false;
  ok = ok && WriteAll(fd, text, strlen(text)) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmpl.c_str(), file) != 0) {
    unlink(tmpl.c_str());
    ROOT_LogText(ROOT_LOG_ERROR, "[SET_CONF_VAR]fputs file failed.");
    return -1;
  }
  // The rename itself must reach the disk before the caller relies on the new counters.
  std::string dir(file);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    close(dfd);
  }
  return 0;
}

}  // namespace

int OruSetConfVar(const char *file, const char *keyName, const char *keyValue) {
  if (file == nullptr || keyName == nullptr || keyValue == nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "set conf var input error.");
    ROOT_LogText(ROOT_LOG_ERROR, "[SET_CONF_VAR]set conf var input error.");
    return -1;
  }
  std::unique_ptr<char[]> oldText(new (std::nothrow) char[ROOT_CONF_FILE_MAX]);
  if (!oldText) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SET_CONF_VAR]malloc buf fail");
    return -1;
  }
  struct stat st;
  size_t oldLen = 0;
  if (LoadIniFile(file, oldText.get(), ROOT_CONF_FILE_MAX, &st, &oldLen) != 0) return -1;
  // The new text is built as a string: everything after a NUL byte would be lost with every other key.
  if (memchr(oldText.get(), '\0', oldLen) != nullptr) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SET_CONF_VAR]file holds a NUL byte, left as it is.file:[%s]", file);
    return -1;
  }
  std::string key(keyName, strnlen(keyName, ROOT_CONF_KEY_MAX));
  std::string value(keyValue, strnlen(keyValue, ROOT_CONF_KEY_MAX));
  const char *old = oldText.get();
  long at = SundaySearch(old, key.c_str());
  std::string text;
  if (at >= 0) {
    size_t valueStart = (size_t)at + key.size() + 1;
    size_t valueEnd = valueStart + strcspn(old + valueStart, "\r\n");
    text.assign(old, valueStart);
    text += value;
    text += old + valueEnd;
  } else {
    text = old;
    text += key + "=" + value + "\n";
  }
  if (text.size() >= ROOT_CONF_FILE_MAX) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SET_CONF_VAR]safe fun error");
    return -1;
  }
  return ReplaceFile(file, text.c_str(), st);
}
