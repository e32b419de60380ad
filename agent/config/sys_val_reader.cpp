// The shared reader of the plain settings rows.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "conf_internal.h"
#include "config/agent_ip.h"
#include "sys_val_rows.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_util.h"

namespace oru_conf {

namespace {

constexpr const char *kMask = "*****";

void strip_quotes(std::string *s) {
  std::string text = *s;
  text.push_back('\0');
  agent_rtrim(text.data(), text.size(), "\"");
  agent_ltrim(text.data(), text.size(), "\"");
  *s = text.c_str();
}

// Writes line for row, named after the row's reader, or adds it to info_line when that is given and the
// line is at info. The formats are the rows' own constants.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// A refused value (written not null) is also named as the file holds it, key and text in quotes, so that
// a person sees norvane_agent_port=" 30 " rather than the number it parsed to.
void log_line(OruLogFold *info_line, const SysValRow &row, const SysValLine &line, const std::string &path,
              int number, const char *text, const std::string *written = nullptr) {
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
      snprintf(msg, sizeof(msg), line.fmt, path.c_str(), static_cast<int>(row.def));
      break;
    case SysValArgs::kKeyPathDefault:
      snprintf(msg, sizeof(msg), line.fmt, row.key, path.c_str(), static_cast<int>(row.def));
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
  if (written != nullptr) {
    size_t used = strnlen(msg, sizeof(msg));
    if (row.secret) {
      snprintf(msg + used, sizeof(msg) - used, " (%s in %s refused)", row.key, path.c_str());
    } else {
      snprintf(msg + used, sizeof(msg) - used, " (%s=%s in %s refused)", row.key,
               OruSettingQuoted(*written).c_str(), path.c_str());
    }
  }
  if (info_line != nullptr && line.level == ORU_LOG_INFO) {
    info_line->Add("%s", msg);
    return;
  }
  oru_log(line.level, "[%s,%d] %s:%s", oru_log_basename(__FILE__), __LINE__, row.reader, msg);
}
#pragma GCC diagnostic pop

bool is_text(SysValParse p) {
  return p == SysValParse::kText || p == SysValParse::kTextCut || p == SysValParse::kQuotedTextCut;
}

void store_number(const SysValRow &row, agent_sys_val &rec, long long v) {
  if (row.field.num != nullptr) rec.*row.field.num = static_cast<int>(v);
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

// The numbers the row takes: its own bounds within what its member holds and the rule's ints.
OruSettingRange row_range(const SysValRow &row) {
  const OruSettingRange held = row.field.unum != nullptr ? OruSettingRange::Of<nrv_u32>(row.lo, row.hi)
                                                         : OruSettingRange::Of<int>(row.lo, row.hi);
  return OruSettingRange::Of<int>(held.lo, held.hi);
}

// The line of a row that refuses the load: why, named in the settings' shared words, first.
void say_refused(const SysValRow &row, const std::string &why) {
  oru_log(ORU_LOG_ERROR, "[%s,%d] %s:%s, the settings are refused", oru_log_basename(__FILE__), __LINE__, row.reader,
          why.c_str());
}

// A number row whose value the row does not take and that has no line of its own for it: one line names
// the file, the key and the value as written (a secret's left out) and why. A row whose range refuses
// the load refuses it; any other (a required row is required to be present) takes its default with a
// warning. 0 or 1 as read_sys_val_row.
int refuse_number(const SysValRow &row, agent_sys_val &rec, const std::string &path, const std::string &written,
                  OruSettingVerdict why) {
  const std::string refusal = OruSettingRefusal(row.key, written, path.c_str(), why, row_range(row), row.secret);
  if (row.bad_fails && !row.repairs) {
    say_refused(row, refusal);
    return 1;
  }
  oru_log(ORU_LOG_WARN, "[%s,%d] %s:%s, default %lld used", oru_log_basename(__FILE__), __LINE__, row.reader,
          refusal.c_str(), row.def);
  store_number(row, rec, row.def);
  return 0;
}

}  // namespace

int read_sys_val_row(const SysValRow &row, agent_sys_val &rec, SettingsFiles &files, OruLogFold *info_line) {
  std::string path = rooted(row.file);
  std::optional<std::string> value = files.value(path, row.key, row.secret);
  // A file with an over-long line was refused, with its one line, when it was read: a required row fails
  // the load, any other takes its default as for a missing key (a long comment in a file of the
  // platform's or of an optional setting does not stop the start).
  if (files.refused(path) && row.required) return 1;
  if (!value) {
    // A required key is named, ahead of the row's own line (which names no key): the start's refusal
    // tells the first error line of its run. A file that could not be read was named before, in its run.
    if (row.required) say_refused(row, OruSettingMissing(row.key, path.c_str()));
    log_line(info_line, row, row.missing, path, static_cast<int>(row.def), "");
    if (row.required) return 1;
    if (is_text(row.parse)) {
      store_text(row, rec, "");
      if (row.done_on_default) log_line(info_line, row, row.done, path, 0, row.field.text(rec));
    } else {
      store_number(row, rec, row.def);
      if (row.done_on_default) log_line(info_line, row, row.done, path, static_cast<int>(row.def), "");
    }
    return 0;
  }
  std::string v = *value;
  if (row.parse == SysValParse::kQuotedDecimal || row.parse == SysValParse::kQuotedTextCut) strip_quotes(&v);
  const std::string written = files.written(path, row.key).value_or(*value);

  if (is_text(row.parse)) {
    if (!store_text(row, rec, v)) {
      log_line(info_line, row, row.bad, path, 0, v.c_str(), &written);
      if (row.bad_fails) return 1;
      store_text(row, rec, "");
      return 0;
    }
    log_line(info_line, row, row.done, path, 0, row.field.text(rec));
    return 0;
  }

  long long n = 0;
  bool usable = true;
  bool must_be_usable = false;
  switch (row.parse) {
    case SysValParse::kIpFamily: {
      int family = 0;
      usable = parse_ip_family_to_enum(v.data(), &family) == 0;
      n = family;
      break;
    }
    case SysValParse::kPresence:
      n = 1;
      break;
    default: {
      // The settings' one number rule: a whole number as written, else its leading digits ("30s" is 30)
      // with one warning naming the value as written and the number used. A number outside the row's
      // range is unusable, one beyond an int included; a negative one is outside every unsigned member.
      const OruSettingVerdict verdict = OruSettingRead(v, row_range(row), &n);
      usable = verdict == OruSettingVerdict::kTaken || verdict == OruSettingVerdict::kLeading;
      if (verdict == OruSettingVerdict::kLeading) {
        oru_log(ORU_LOG_WARN, "[%s,%d] %s:%s", oru_log_basename(__FILE__), __LINE__, row.reader,
                OruSettingLeadingNote(row.key, written, path.c_str(), n, row.secret).c_str());
      }
      if (usable || row.bad.fmt != nullptr) {
        // A row with a line of its own for an unusable value says it so; a required one is refused.
        must_be_usable = row.required && !row.repairs;
        break;
      }
      return refuse_number(row, rec, path, written, verdict);
    }
  }
  if (!usable) {
    // The family's line shows the text, a number's line the number.
    log_line(info_line, row, row.bad, path, static_cast<int>(n), v.c_str(), &written);
    if (row.bad_fails || must_be_usable) return 1;
    n = row.def;
    store_number(row, rec, n);
    if (row.done_on_default) log_line(info_line, row, row.done, path, static_cast<int>(n), "");
    return 0;
  }
  store_number(row, rec, n);
  log_line(info_line, row, row.done, path, static_cast<int>(n), v.c_str());
  return 0;
}

}  // namespace oru_conf
