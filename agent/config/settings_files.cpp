#include "settings_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/oru_conf_var.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace oru_conf {

namespace {

// Line reads of get_conf_var: a longer line is taken in pieces of this many bytes.
constexpr size_t kLinePiece = 1023;
constexpr size_t kNameMax = 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::string> read_whole(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path.c_str());
    ORU_LOG(ORU_LOG_DEBUG, "Open conf file error, file name = %s", path.c_str());
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) text.append(buf, n);
  bool failed = ferror(fp) != 0;
  fclose(fp);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> SettingsFiles::value(const std::string &path, const char *key, bool secret) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    ++reads_;
    it = files_.emplace(path, read_whole(path)).first;
  }
  if (!it->second) return std::nullopt;
  const std::string &text = *it->second;
  size_t name_len = strnlen(key, kNameMax);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (end - pos > kLinePiece) end = pos + kLinePiece;
    std::string_view line(text.data() + pos, end - pos);
    pos = end;
    if (line.size() <= name_len || line.compare(0, name_len, key, name_len) != 0 || line[name_len] != '=') continue;
    size_t s = name_len + 1;
    size_t e = s;
    while (e < line.size() && line[e] != '\0' && !is_space(line[e]) && line[e] != '#') ++e;
    std::string v(line.substr(s, e - s));
    if (secret || is_parameter_name_sensitive(key) || oru_conf_key_is_secret(key, static_cast<int>(name_len))) {
      ORU_LOG(ORU_LOG_DEBUG, "get parameter sucessfully,%s=*****", key);
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "get parameter sucessfully,%s=%s", key, v.c_str());
    }
    return v;
  }
  ORU_LOG(ORU_LOG_DEBUG, "parameter %s is NULL in %s", key, path.c_str());
  return std::nullopt;
}

}  // namespace oru_conf
