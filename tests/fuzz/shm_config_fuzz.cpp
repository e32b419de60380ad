// The shared-memory tables' readers on arbitrary file bytes (the files under /var/run/shm are shared
// with every process of the node). The first byte picks the file: the segment configuration text or
// the instance-id image. Beyond the sanitizers it checks that the library reads back what it wrote: a
// master lookup that succeeds rewrites the files, and a fresh read of them finds the same entries.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shm_config.h"
#include "shm_log.h"
#include "../support/temp_files.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string g_dir;

void quiet(const char *, int) {}

void init_once() {
  if (!g_dir.empty()) return;
  g_dir = NrvMakeTempRoot("nrv_shm_fuzz_");
  if (g_dir.empty()) abort();
  std::filesystem::create_directories(g_dir + "/var/run/shm");
  setenv("NORVANE_ROOT", g_dir.c_str(), 1);
  shm_set_log_writer(quiet);
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
}

std::vector<std::string> list_keys() {
  std::vector<shm_key_t> keys(SHM_CONFIG_MAX_KEYS + 1);
  int pos = 0;
  int n = shm_get_all_keys(&pos, keys.data(), static_cast<int>(keys.size()));
  check(n >= -1 && n <= SHM_CONFIG_MAX_KEYS);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    check(keys[i].type == SHM_KEY_SYSV || keys[i].type == SHM_KEY_MMAP);
    out.emplace_back(reinterpret_cast<const char *>(keys[i].raw), sizeof(keys[i].raw));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_once();
  if (size == 0) return 0;
  std::string shm = g_dir + "/var/run/shm/";
  std::filesystem::remove(shm + "nrv_shm_config_1.txt");
  std::filesystem::remove(shm + "nrv_shm_ins_id_config_1.txt");
  shm_config_test_reset();
  if (data[0] & 1) {
    write_file(shm + "nrv_shm_ins_id_config_0.txt", data + 1, size - 1);
    std::vector<shm_key_t> keys(SHM_CONFIG_MAX_KEYS);
    int n = shm_get_all_ins_key_reload_config(keys.data(), SHM_CONFIG_MAX_KEYS);
    check(n >= -1 && n <= SHM_CONFIG_MAX_KEYS);
    for (int i = 0; i < n; ++i) {
      uint32_t index = 0;
      const char *id = shm_get_key_ins_id(&keys[i], &index);
      if (id != nullptr) check(strnlen(id, SHM_INS_ID_LEN + 1) <= SHM_INS_ID_LEN);
    }
    return 0;
  }
  write_file(shm + "nrv_shm_config_0.txt", data + 1, size - 1);
  list_keys();
  shm_config_test_reset();
  shm_key_t key{};
  key.type = SHM_KEY_MMAP;
  snprintf(key.mmap_name, sizeof(key.mmap_name), "%s", g_dir.c_str());  // exists, so it is kept
  void *addr = nullptr;
  if (shm_get_seg_config(&key, 1, 0, &addr, nullptr) != 0) return 0;
  check(shm_addr_slot(reinterpret_cast<uint64_t>(addr)) >= 0);
  std::vector<std::string> first = list_keys();
  shm_config_test_reset();
  std::vector<std::string> again = list_keys();
  check(first == again);
  check(!again.empty());
  return 0;
}
