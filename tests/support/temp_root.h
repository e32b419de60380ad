// A mkdtemp folder set as NORVANE_ROOT for the object's life (unset and removed afterwards), for unit
// tests of code that reads or writes below the sandbox root.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class NrvTempRoot {
 public:
  explicit NrvTempRoot(const char *prefix = "nrv-root") {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    path_ = tmpl;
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
