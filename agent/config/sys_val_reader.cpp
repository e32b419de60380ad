// The shared reader of the plain settings rows.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "conf_internal.h"
#include "config/agent_ip.h"
#include "sys_val_rows.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace oru_conf {

thread_local OruLogFold *t_sys_val_info_line = nullptr;

namespace {

constexpr const char *kMask = "*****";

void strip_quotes(std::string *s) {
  std::string text = *s;
  text.push_back('\0');
  agent_rtrim(text.data(), text.size(), "\"");
  agent_ltrim(text.data(), text.size(), "\"");
  *s = text.c_str();
}

// Writes line for row, named after the row's reader. The formats are the rows' own constants.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// A refused value (raw not null) is also named as the file holds it, key and text, so that a person
// sees "norvane_agent_port=abc" rather than the number it parsed to.
void log_line(const SysValRow &row, const SysValLine &line, const std::string &path, int number, const char *text,
              const char *raw = nullptr) {
  if (line.fmt == nullptr) return;
  // A secret's value is never shown: a line about the value itself is left out.
  bool shows_value = line.args == SysValArgs::kNumber || line.args == SysValArgs::kText ||
                     line.args == SysValArgs::kPathText;
  if (row.secret && line.args == SysValArgs::kNumber) return;
  if (row.secret && shows_value) text = kMask;
  char msg[2048];
  switch (line.args) {
    case SysValArgs::kNone:
      snprintf(msg, sizeof(msg), "%s", line.fmt);
      break;
    case SysValArgs::kPath:
      snprintf(msg, sizeof(msg), line.fmt, path.c_str());
      break;
    case SysValArgs::kPathDefault:
      snprintf(msg, sizeof(msg), line.fmt, path.c_str(), row.def);
      break;
    case SysValArgs::kKeyPathDefault:
      snprintf(msg, sizeof(msg), line.fmt, row.key, path.c_str(), row.def);
      break;
    case SysValArgs::kNumber:
      snprintf(msg, sizeof(msg), line.fmt, number);
      break;
    case SysValArgs::kText:
      snprintf(msg, sizeof(msg), line.fmt, text);
      break;
    case SysValArgs::kPathText:
      snprintf(msg, sizeof(msg), line.fmt, path.c_str(), text);
      break;
  }
  if (raw != nullptr) {
    size_t used = strnlen(msg, sizeof(msg));
    if (row.secret) {
      snprintf(msg + used, sizeof(msg) - used, " (%s in %s refused)", row.key, path.c_str());
    } else {
      snprintf(msg + used, sizeof(msg) - used, " (%s=%s in %s refused)", row.key, raw, path.c_str());
    }
  }
  if (t_sys_val_info_line != nullptr && line.level == ORU_LOG_INFO) {
    t_sys_val_info_line->Add("%s", msg);
    return;
  }
  oru_log(line.level, "[%s,%d] %s:%s", oru_log_basename(__FILE__), __LINE__, row.reader, msg);
}
#pragma GCC diagnostic pop

bool is_text(SysValParse p) {
  return p == SysValParse::kText || p == SysValParse::kTextCut || p == SysValParse::kQuotedTextCut;
}

void store_number(const SysValRow &row, agent_sys_val &rec, int v) {
  if (row.field.num != nullptr) rec.*row.field.num = v;
  if (row.field.unum != nullptr) rec.*row.field.unum = static_cast<nrv_u32>(v);
}

// Stores text into the row's text member; false when it does not fit and the row does not cut.
bool store_text(const SysValRow &row, agent_sys_val &rec, const std::string &text) {
  char *dst = row.field.text(rec);
  size_t cap = row.field.text_len;
  size_t n = text.size();
  if (n >= cap) {
    if (row.parse == SysValParse::kText) return false;
    n = cap - 1;
  }
  memcpy(dst, text.data(), n);
  memset(dst + n, 0, cap - n);
  return true;
}

// True when text is a whole decimal number: an optional sign, then digits only.
bool is_decimal_text(const std::string &text) {
  size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A number row whose text is no number: it would read as 0 (or its leading digits). One line names the
// file, the key and the text (a secret's text left out); a row that must be usable fails the load, any
// other takes its default. 0 or 1 as read_sys_val_row.
int refuse_non_number(const SysValRow &row, agent_sys_val &rec, const std::string &path, const std::string &text) {
  const bool fails = row.required || row.bad_fails;
  char shown[160];
  if (row.secret) {
    snprintf(shown, sizeof(shown), "%s", row.key);
  } else {
    snprintf(shown, sizeof(shown), "%s=%.100s", row.key, text.c_str());
  }
  if (fails) {
    oru_log(ORU_LOG_ERROR, "[%s,%d] %s:%s in %s is not a number, the settings are refused",
            oru_log_basename(__FILE__), __LINE__, row.reader, shown, path.c_str());
    return 1;
  }
  oru_log(ORU_LOG_WARN, "[%s,%d] %s:%s in %s is not a number, default %d used", oru_log_basename(__FILE__),
          __LINE__, row.reader, shown, path.c_str(), row.def);
  store_number(row, rec, row.def);
  return 0;
}

}  // namespace

int read_sys_val_row(const SysValRow &row, agent_sys_val &rec, SettingsFiles &files) {
  std::string path = rooted(row.file);
  std::optional<std::string> value = files.value(path, row.key, row.secret);
  // A file with an over-long line was refused, with its one line, when it was read.
  if (files.refused(path)) return 1;
  if (!value) {
    log_line(row, row.missing, path, row.def, "");
    if (row.required) return 1;
    if (is_text(row.parse)) {
      store_text(row, rec, "");
      if (row.done_on_default) log_line(row, row.done, path, 0, row.field.text(rec));
    } else {
      store_number(row, rec, row.def);
      if (row.done_on_default) log_line(row, row.done, path, row.def, "");
    }
    return 0;
  }
  std::string v = *value;
  if (row.parse == SysValParse::kQuotedDecimal || row.parse == SysValParse::kQuotedTextCut) strip_quotes(&v);

  if (is_text(row.parse)) {
    if (!store_text(row, rec, v)) {
      log_line(row, row.bad, path, 0, v.c_str(), v.c_str());
      if (row.bad_fails) return 1;
      store_text(row, rec, "");
      return 0;
    }
    log_line(row, row.done, path, 0, row.field.text(rec));
    return 0;
  }

  int n = 0;
  bool usable = true;
  bool must_be_usable = false;
  switch (row.parse) {
    case SysValParse::kIpFamily:
      usable = parse_ip_family_to_enum(v.data(), &n) == 0;
      break;
    case SysValParse::kPresence:
      n = 1;
      break;
    default:
      n = decimal(v.c_str());
      if (!is_decimal_text(v)) {
        // A row with a line of its own for an unusable value says it so; a required one is refused.
        if (row.bad.fmt == nullptr) return refuse_non_number(row, rec, path, v);
        usable = false;
        must_be_usable = row.required;
        break;
      }
      usable = n >= row.lo && n <= row.hi;
      break;
  }
  if (!usable) {
    // The family's line shows the text, a number's line the number.
    log_line(row, row.bad, path, n, v.c_str(), v.c_str());
    if (row.bad_fails || must_be_usable) return 1;
    n = row.def;
    store_number(row, rec, n);
    if (row.done_on_default) log_line(row, row.done, path, n, "");
    return 0;
  }
  store_number(row, rec, n);
  log_line(row, row.done, path, n, v.c_str());
  return 0;
}

}  // namespace oru_conf
