// sorrelin's flat key=value files on any text, under a sandbox root of its own. The input is a mode byte,
// a key length and a value length (a byte each), the key, the value and the file's text. By mode:
// - root_agent_conf read and written: a key's value is that of the first line (read in its first 1023
//   characters; the rest of a longer line no line of its own) that begins with the key and "=", up to a
//   blank, "#" or the line's end; its number is the one strtoll reads from a text of at most 18 digits;
//   the writer's search finds the first such line start of the text; after the writer sets the key, the
//   key reads back as the value and every other key of the file reads as before (for a key that a
//   caller could name: no line feed, "=" or NUL in it, and a value without blanks or "#"), and a file
//   holding a NUL byte is refused and left as it is;
// - the start-up settings read from root_agent_conf: each as its key reads, or its default;
// - the node role file: a role flag set exactly when a comma-separated word of the role begins with it.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fuzz_root.h"
#include "node_info.h"
#include "root_conf.h"
#include "root_log.h"
#include "root_path.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The sandbox root of this process.
const std::string &Root() {
  static const std::string dir = FuzzMakeRoot("nrv_fuzz_root_conf_", {"/opt/kelvane/agent/sorrelin/conf", "/opt/network"});
  return dir;
}

// The lines of the file as the reader sees them: each cut to 1023 characters and at a NUL.
template <typename F>
void ForEachLine(const std::string &text, F f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, std::min<size_t>(end - pos, ROOT_CONF_LINE_LEN - 1));
    pos = end + 1;
    line.resize(strnlen(line.c_str(), line.size()));
    if (!f(line)) return;
  }
}

std::optional<std::string> Expected(const std::string &text, const std::string &key) {
  std::optional<std::string> value;
  ForEachLine(text, [&](const std::string &line) {
    if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != '=') return true;
    std::string v = line.substr(key.size() + 1);
    value = v.substr(0, strcspn(v.c_str(), " \t\r\n\v\f#"));
    return false;
  });
  return value;
}

std::optional<std::string> Get(const std::string &path, const std::string &key) {
  char *v = nullptr;
  if (OruGetConfVar(path.c_str(), key.c_str(), &v) != 0) return std::nullopt;
  check(v != nullptr);
  std::string out = v;
  free(v);
  return out;
}

// strtoll's number when the text's digits are few enough not to overflow; nothing otherwise.
std::optional<int64_t> Decimal(const std::string &value) {
  size_t digits = strspn(value.c_str() + (value[0] == '+' || value[0] == '-'), "0123456789");
  if (digits > 18) return std::nullopt;
  if (digits == 0) return 0;
  return strtoll(value.c_str(), nullptr, 10);
}

long NaiveSearch(const std::string &text, const std::string &key) {
  const std::string t = text.substr(0, strnlen(text.c_str(), text.size()));
  if (key.empty()) return -1;
  for (size_t s = 0; s + key.size() < t.size(); ++s) {
    if ((s == 0 || t[s - 1] == '\n') && t.compare(s, key.size(), key) == 0 && t[s + key.size()] == '=') return (long)s;
  }
  return -1;
}

void CheckReadWrite(const std::string &key, const std::string &value, const std::string &text) {
  const std::string path = Root() + "/opt/kelvane/agent/sorrelin/conf/root_agent_conf";
  FuzzWrite(path, text);
  const std::optional<std::string> want = Expected(text, key);
  check(Get(path, key) == want);
  const std::optional<int64_t> number = want ? Decimal(*want) : std::optional<int64_t>(0);
  if (number) check(GetValueFromConf(path.c_str(), key.c_str()) == (uint64_t)*number);
  const long at = SundaySearch(text.c_str(), key.c_str());
  check(at == NaiveSearch(text, key));

  std::set<std::string> others;
  ForEachLine(text, [&](const std::string &line) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, eq, key) != 0) others.insert(line.substr(0, eq));
    return true;
  });
  std::map<std::string, std::optional<std::string>> before;
  for (const std::string &k : others) before[k] = Get(path, k);

  // A file holding a NUL byte is left as it is: the rest of it would be lost.
  const bool nul = text.find('\0') != std::string::npos;
  check(OruSetConfVar(path.c_str(), key.c_str(), value.c_str()) == (nul ? -1 : 0));
  if (nul) {
    check(FuzzRead(path) == text);
    return;
  }
  const bool callerKey = !key.empty() && key.find_first_of("\n=") == std::string::npos;
  const bool plainValue = value.find_first_of(" \t\r\n\v\f#") == std::string::npos;
  // A key appended to a last line without its line feed joins that line, as the file's format has it.
  const bool joins = at < 0 && !text.empty() && text.back() != '\n';
  if (!callerKey || !plainValue || joins) return;
  check(Get(path, key) == value);
  for (const auto &[k, v] : before) check(Get(path, k) == v);
}

void CheckStartup(const std::string &text) {
  FuzzWrite(Root() + "/opt/kelvane/agent/sorrelin/conf/root_agent_conf", text);
  memset(&g_rootSysVar, 0x5A, sizeof(g_rootSysVar));
  check(InitRootAgentConf() == 0);
  auto setting = [&](const char *key, int32_t missing) {
    std::optional<std::string> v = Expected(text, key);
    return v ? (int32_t)RootParseDecimal(v->c_str()) : missing;
  };
  check(g_rootSysVar.sysReadSwitch == setting("sys_read_switch", 0));
  check(g_rootSysVar.sysReadIoPeriod == setting("sys_read_period", ROOT_DEFAULT_READ_PERIOD_US));
  check(g_rootSysVar.sysWriteMonitorPeriod ==
        setting("sys_write_monitor_period", ROOT_DEFAULT_WRITE_MONITOR_PERIOD_S));
}

void CheckRole(const std::string &text) {
  FuzzWrite(Root() + ROOT_NODE_ROLE_FILE, text);
  TEST_ResetNodeInfo();
  OruGetNodeRole();
  bool vbs = false, dpc = false, storage = false, management = false;
  if (std::optional<std::string> role = Expected(text, "role")) {
    size_t pos = 0;
    while (pos <= role->size()) {
      size_t comma = role->find(',', pos);
      std::string word = role->substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      pos = comma == std::string::npos ? role->size() + 1 : comma + 1;
      if (word.rfind("compute", 0) == 0) {
        vbs = true;
      } else if (word.rfind("dpc_compute", 0) == 0) {
        dpc = true;
      } else if (word.rfind("storage", 0) == 0) {
        storage = true;
      } else if (word.rfind("management", 0) == 0) {
        management = true;
      }
    }
  }
  check(g_roleIsVbsCompute == vbs && g_roleIsDpcCompute == dpc && g_roleIsStorage == storage &&
        g_roleIsManagement == management);
  check(g_roleIsCompute == ((vbs || dpc) && !storage) && g_roleIsDpcComputeOnly == (dpc && !storage));
}

}  // namespace

// The log stand-in formats each line as the real one does, so that every argument is read.
void ROOT_LogText(int, const char *format, ...) {
  char line[ROOT_LOG_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}
void AlarmLog(int, const char *format, ...) {
  char line[ROOT_LOG_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  Root();
  const size_t keyLen = std::min<size_t>(data[1], size - 3);
  const size_t valueLen = std::min<size_t>(data[2], size - 3 - keyLen);
  const char *p = reinterpret_cast<const char *>(data) + 3;
  // As C strings, the way every caller hands them over.
  std::string key(p, keyLen), value(p + keyLen, valueLen);
  key.resize(strnlen(key.c_str(), key.size()));
  value.resize(strnlen(value.c_str(), value.size()));
  const std::string text(p + keyLen + valueLen, size - 3 - keyLen - valueLen);
  switch (data[0] % 3) {
    case 0: CheckReadWrite(key, value, text); break;
    case 1: CheckStartup(text); break;
    default: CheckRole(text); break;
  }
  return 0;
}
