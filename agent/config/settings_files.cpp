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

// The value in what a line holds after its "name=": up to the first white space, '#' or NUL.
std::string value_of(std::string_view written) {
  size_t e = 0;
  while (e < written.size() && written[e] != '\0' && !is_space(written[e]) && written[e] != '#') ++e;
  return std::string(written.substr(0, e));
}

}  // namespace

const SettingsFiles::File &SettingsFiles::load(const std::string &path) {
  auto it = files_.find(path);
  if (it != files_.end()) return it->second;
  ++reads_;
  File &file = files_[path];
  std::optional<std::string> text = read_whole(path);
  if (!text) return file;
  // One pass over the text: a lookup is then one search, whatever the file's size.
  size_t pos = 0;
  size_t number = 0;
  while (pos < text->size()) {
    ++number;
    size_t nl = text->find('\n', pos);
    size_t end = nl == std::string::npos ? text->size() : nl + 1;
    size_t chars = (nl == std::string::npos ? text->size() : nl) - pos;
    std::string_view line(text->data() + pos, chars);
    pos = end;
    if (chars > kSettingsLineMax) {
      if (long_line_ == LongLine::kSkipped) {
        if (file.skipped++ == 0) file.first_skipped = number;
        continue;
      }
      ORU_LOG(ORU_LOG_ERROR, "line %zu of %s is longer than %zu bytes, the file is refused", number, path.c_str(),
              kSettingsLineMax);
      file.refused = true;
      file.first.clear();
      return file;
    }
    std::string_view name;
    std::string_view written;
    if (OruSettingLine(line, &name, &written)) file.first.try_emplace(std::string(name), written);
  }
  file.readable = true;
  return file;
}

bool SettingsFiles::refused(const std::string &path) const {
  auto it = files_.find(path);
  return it != files_.end() && it->second.refused;
}

size_t SettingsFiles::skipped(const std::string &path, size_t *first) const {
  auto it = files_.find(path);
  if (it == files_.end()) return 0;
  if (first != nullptr) *first = it->second.first_skipped;
  return it->second.skipped;
}

std::optional<std::string> SettingsFiles::value(const std::string &path, const char *key, bool secret) {
  const File &file = load(path);
  if (!file.readable) return std::nullopt;
  size_t name_len = strnlen(key, kNameMax);
  auto hit = file.first.find(std::string(key, name_len));
  if (hit == file.first.end()) {
    ORU_LOG(ORU_LOG_DEBUG, "parameter %s is NULL in %s", key, path.c_str());
    return std::nullopt;
  }
  const std::string v = value_of(hit->second);
  if (secret || is_parameter_name_sensitive(key) || oru_conf_key_is_secret(key, static_cast<int>(name_len))) {
    ORU_LOG(ORU_LOG_DEBUG, "get parameter sucessfully,%s=*****", key);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "get parameter sucessfully,%s=%s", key, v.c_str());
  }
  return v;
}

std::optional<std::string> SettingsFiles::written(const std::string &path, const char *key) {
  const File &file = load(path);
  auto hit = file.first.find(std::string(key, strnlen(key, kNameMax)));
  if (hit == file.first.end()) return std::nullopt;
  return hit->second;
}

}  // namespace oru_conf
