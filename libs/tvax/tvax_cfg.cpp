// Sectioned configuration files read once and kept by path.
#include "tvax_cfg.h"

#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

using Items = std::map<std::pair<std::string, std::string>, std::string>;  // (section, key) -> value

struct CfgFiles {
  std::mutex mu;
  std::map<std::string, Items> files;
};

CfgFiles &cfg_files() {
  static CfgFiles *c = new CfgFiles;  // never destroyed: used until the process ends
  return *c;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

int32_t tvax_cfg_init(const char *path) {
  if (path == nullptr) return -1;
  std::ifstream in(path);
  if (!in) return -1;
  Items items;
  std::string section;
  for (std::string raw; std::getline(in, raw);) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    items[{section, trim(line.substr(0, eq))}] = trim(line.substr(eq + 1));
  }
  CfgFiles &c = cfg_files();
  std::lock_guard<std::mutex> g(c.mu);
  c.files[path] = std::move(items);
  return 0;
}

int32_t tvax_cfg_getItemValue_ex(const char *path, const char *section, const char *key, char *value, uint32_t size) {
  if (value == nullptr || size == 0) return -1;
  value[0] = '\0';
  if (path == nullptr || section == nullptr || key == nullptr) return -1;
  CfgFiles &c = cfg_files();
  std::lock_guard<std::mutex> g(c.mu);
  auto file = c.files.find(path);
  if (file == c.files.end()) return -1;
  auto item = file->second.find({section, key});
  if (item == file->second.end() || item->second.size() >= size) return -1;
  memcpy(value, item->second.c_str(), item->second.size() + 1);
  return 0;
}

int32_t tvax_cfg_destroy_ex(const char *path) {
  if (path == nullptr) return -1;
  CfgFiles &c = cfg_files();
  std::lock_guard<std::mutex> g(c.mu);
  return c.files.erase(path) == 1 ? 0 : -1;
}
