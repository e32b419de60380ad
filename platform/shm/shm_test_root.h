// Test helper: a temporary sandbox root with var/run/shm laid, set as NORVANE_ROOT for the test, and
// System V keys picked per test and removed with it.
#pragma once

#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace shm_test {

class TempRoot {
 public:
  TempRoot() {
    root_ = NrvMakeTempRoot("nrv_shm_");
    if (root_.empty()) abort();
    std::filesystem::create_directories(root_ + "/var/run/shm");
    setenv("NORVANE_ROOT", root_.c_str(), 1);
  }
  ~TempRoot() {
    for (int id : shm_ids_) shmctl(id, IPC_RMID, nullptr);
    unsetenv("NORVANE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;

  const std::string &path() const { return root_; }
  std::string shm_dir() const { return root_ + "/var/run/shm"; }
  std::string config_file(int i) const { return shm_dir() + "/nrv_shm_config_" + std::to_string(i) + ".txt"; }
  std::string ins_id_file(int i) const { return shm_dir() + "/nrv_shm_ins_id_config_" + std::to_string(i) + ".txt"; }

  // Creates a System V segment of `size` bytes under a fresh key (from `from` upwards); removed at the
  // end of the test. The key, or 0 when none could be had.
  int new_sysv_key(size_t size, int from = 0) {
    int base = from != 0 ? from : 0x4E520000 + ((getpid() & 0x3FFF) << 2) * 16;
    for (int k = base; k < base + 4096; ++k) {
      int id = shmget(k, size, IPC_CREAT | IPC_EXCL | 0600);
      if (id >= 0) {
        shm_ids_.push_back(id);
        return k;
      }
    }
    return 0;
  }
  // Removes segments the code under test created under a key this test picked.
  void forget_key(int key) {
    int id = shmget(key, 0, 0);
    if (id >= 0) shm_ids_.push_back(id);
  }

  static void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string root_;
  std::vector<int> shm_ids_;
};

}  // namespace shm_test
