// The process memory configuration file.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "nrv_root.h"
#include "tvlog.h"
#include "tvumm.h"

namespace {

// Turns the text configuration file into settings and copies parts of them out to callers. Each
// getter calls read_settings, which starts from defaults, opens the file again and lets each
// accepted line overwrite one field. Nothing is cached, so two calls can differ if the file
// changes in between, and there is no shared state to lock.
constexpr uint32_t kLogModule = 1;

struct Settings {
  config_info_t info{};
  std::string xml_path, config_path, process_name = "default";
};

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// leak_mem_threshold and id have no key here, so both stay at the zero that Settings gives them.
// The pointer leads into the caller's struct.
uint64_t *pool_field(pool_info_t &p, const std::string &k) {
  if (k == "reserve_size") return &p.reserve_size;
  if (k == "max_size") return &p.max_size;
  if (k == "extand_size") return &p.extand_size;
  if (k == "block_size") return &p.block_size;
  if (k == "max_limit") return &p.max_limit;
  if (k == "leak_rate") return &p.leak_rate;
  if (k == "dontfork_flag") return &p.dontfork_flag;
  return nullptr;
}

// Finds the field a key sets. A 64-bit field is returned and the one 32-bit field goes out through
// u32; when both are null the key is not a number key. For example "io_max_size" loses its
// 3-character prefix and "max_size" is looked up in io_pool.
uint64_t *number_field(config_info_t &c, const std::string &key, uint32_t **u32) {
  *u32 = nullptr;
  if (key.rfind("normal_", 0) == 0) return pool_field(c.normal_pool, key.substr(7));
  if (key.rfind("io_", 0) == 0) return pool_field(c.io_pool, key.substr(3));
  if (key == "cache_size") return &c.cache_size;
  if (key == "rdma_pool_size") return &c.rdma_pool_size;
  if (key == "page_size") return &c.page_size;
  if (key == "usr_rdma_flag") *u32 = &c.usr_rdma_flag;
  return nullptr;
}

bool parse_u64(const std::string &v, uint64_t *out) {
  // strtoull accepts a minus sign and wraps, so "-5" would come out as a huge size.
  if (v.empty() || v[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would reject
  // a good number.
  errno = 0;
  char *end = nullptr;
  // Base 0 takes 0x for hexadecimal and a leading 0 for octal: "010" is 8.
  unsigned long long n = strtoull(v.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = n;
  return true;
}

Settings read_settings() {
  Settings s;
  s.info.page_size = 2ull << 20;
  s.xml_path = nrv_rooted("/opt/norvane/conf/node_config.xml");
  s.config_path = s.xml_path;
  std::ifstream in(nrv_rooted(TVUMM_CONF_FILE));
  std::string line;
  for (int no = 1; std::getline(in, line); ++no) {
    // The comment is cut before the line is split, so a '#' inside a value ends that value.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    // Without '=' the whole line becomes the key and the value is empty, which parse_u64 refuses.
    std::string key = trim(line.substr(0, eq)), value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    uint32_t *u32 = nullptr;
    uint64_t *u64 = number_field(s.info, key, &u32);
    uint64_t n = 0;
    bool text_ok = value.find('\0') == std::string::npos;  // a NUL would cut the text short unseen
    if (!text_ok) {
      tvlog_write(kLogModule, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
                  "tvumm: %s line %d skipped: a NUL in its value", TVUMM_CONF_FILE, no);
    } else if (key == "xml_path" || key == "config_path") {
      (key == "xml_path" ? s.xml_path : s.config_path) = nrv_rooted(value);
    } else if (key == "process_name" && !value.empty() && value.size() < 32) {
      s.process_name = value;
    } else if ((u64 != nullptr || u32 != nullptr) && parse_u64(value, &n) && (u32 == nullptr || n <= UINT32_MAX)) {
      if (u64 != nullptr) *u64 = n;
      else *u32 = static_cast<uint32_t>(n);
    } else {
      tvlog_write(kLogModule, TVLOG_LEVEL_WARNING, __FILE__, __LINE__, __func__,
                  "tvumm: %s line %d skipped: \"%s\"", TVUMM_CONF_FILE, no, key.c_str());
    }
  }
  return s;
}

// The length must be strictly below len to leave room for the terminator: 8 bytes hold at most 7
// characters. A refused copy leaves buf untouched.
int32_t copy_out(const std::string &v, char *buf, size_t len) {
  if (buf == nullptr || v.size() >= len) return -1;
  memcpy(buf, v.c_str(), v.size() + 1);
  return 0;
}

}  // namespace

int32_t tvumm_cmm_module_init(void) { return 0; }

int32_t tvumm_cmm_config_info_get(config_info_t *info) {
  if (info == nullptr) return -1;
  *info = read_settings().info;
  return 0;
}

int32_t tvumm_config_info_get(char *path, size_t path_len, char *name, size_t name_len) {
  Settings s = read_settings();
  if (path_len > 4096) path_len = 4096;
  if (name_len > 32) name_len = 32;
  // The path is copied first, so it may already be filled when the name does not fit and the
  // result is -1.
  return copy_out(s.config_path, path, path_len) == 0 && copy_out(s.process_name, name, name_len) == 0 ? 0 : -1;
}

int32_t tvumm_config_path_get(char *path, size_t path_len) {
  return copy_out(read_settings().config_path, path, path_len > 4096 ? 4096 : path_len);
}

int32_t tvumm_xml_path_get(char *path, size_t path_len) {
  return copy_out(read_settings().xml_path, path, path_len > 4096 ? 4096 : path_len);
}
