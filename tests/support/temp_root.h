// A mkdtemp folder set as NORVANE_ROOT for the object's life (unset and removed afterwards), for unit
// tests of code that reads or writes below the sandbox root.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "temp_files.h"

class NrvTempRoot {
 public:
  explicit NrvTempRoot(const char *prefix = "nrv-root") {
    path_ = NrvMakeTempRoot(std::string(prefix) + "-");
    if (path_.empty()) abort();
    setenv("NORVANE_ROOT", path_.c_str(), 1);
  }
  ~NrvTempRoot() {
    unsetenv("NORVANE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  NrvTempRoot(const NrvTempRoot &) = delete;
  NrvTempRoot &operator=(const NrvTempRoot &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};
