// Sectioned configuration files read once and kept by path.
#include "tvax_cfg.h"

#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "tvax_cfg_text.h"

namespace {

// Parses whole files into item maps and answers lookups from memory, so a change on disk shows
// only after another tvax_cfg_init. One map for the process, guarded by one mutex, holds them
// under the exact path text: "a.ini" and "./a.ini" are separate entries.
struct CfgFiles {
  std::mutex mu;
  std::map<std::string, tvax::CfgItems> files;
};

CfgFiles &cfg_files() {
  static CfgFiles *c = new CfgFiles;  // never destroyed: used until the process ends
  return *c;
}

}  // namespace

int32_t tvax_cfg_init(const char *path) {
  if (path == nullptr) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tvax::CfgItems items = tvax::cfg_parse(text);
  // Reading and parsing come before the lock, so slow file access does not hold up lookups, and a
  // failed open leaves the items kept earlier in place.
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
  // The terminator needs a byte too: a value of 4 characters is refused at size 4 and fits at size
  // 5.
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
