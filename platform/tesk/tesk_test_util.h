// Helpers of the key-management tests: a sandbox root, the adapter's callback table, the openssl tool,
// hex and file helpers.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvane_tesk.h"
#include "tesk_ksf.h"
#include "tesk_platform.h"
#include "ulsec.h"

namespace tesk_test {

using Bytes = std::vector<uint8_t>;

// A temp folder set as NORVANE_ROOT for the test's lifetime; removes the key-store lock and counter
// made under it.
class SandboxRoot {
 public:
  SandboxRoot() {
    path_ = NrvMakeTempRoot("tesk_test.");
    setenv("NORVANE_ROOT", path_.c_str(), 1);
  }
  ~SandboxRoot() { Remove(); }
  // Removes the folder and the key-store objects now (a death test's child, which dies past every
  // clean-up, removes its own so).
  void Remove() {
    // A case that leaves its objects attached, or another's at the root's keys, is told: they would stay.
    std::string why;
    EXPECT_EQ(NORVANE_TESK_RemoveRootObjects(path_.c_str(), &why), 0) << why;
    unsetenv("NORVANE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SandboxRoot(const SandboxRoot &) = delete;
  SandboxRoot &operator=(const SandboxRoot &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The table the agent's adapter registers: every platform function of tesk_platform.h. No
// getRandomNum, so the component draws from OpenSSL and seeds it from getEntropy.
inline UlsecCallbacks AdapterCallbacks() {
  UlsecCallbacks t{};
  t.mem = {nullptr, nullptr, nullptr};
  t.file = {Norvane_Fopen, Norvane_Fclose, Norvane_Fread, Norvane_Fwrite, Norvane_Fflush, Norvane_Fremove,
            Norvane_Ftell, Norvane_Fseek, Norvane_Feof, Norvane_Ferrno, Norvane_Fexist};
  t.lock = {Norvane_Create_Lock, Norvane_Destroy_Lock, Norvane_Add_Lock, Norvane_Release_Lock};
  t.procLock = {Norvane_Create_Pro_Lock, Norvane_Destroy_Pro_Lock, Norvane_Add_Pro_Lock, Norvane_Release_Pro_Lock};
  t.basicRely = {APP_WriLog, APP_RecvNotify, APP_DoEvents};
  t.rng = {nullptr, Norvane_ULSECGetEntropy, Norvane_ULSECCleanupEntropy};
  t.time = {Norvane_UtcTime};
  return t;
}

inline std::string Hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes &b) { return Hex(b.data(), b.size()); }

// Hex text (case and colons ignored) to bytes.
inline Bytes Unhex(const std::string &text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string &path, const Bytes &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command line of the openssl tool; its standard output, and the exit status in *status.
inline std::string Run(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

}  // namespace tesk_test
