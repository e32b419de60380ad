// Test support: the script user map loaded from given lines, as the start-up step loads it, out of a temp
// root that is removed again. Header-only; for the tests of the ports whose peers the map admits.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "file_config/oru_sudo_user.h"

namespace oru_test {

inline void LoadUserMap(const std::string &lines) {
  std::string root = ::testing::TempDir() + "nrv_map_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(root.data()));
  const std::string file = root + ORU_SUDO_USER_FILE;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file) << lines;
  const char *was = getenv("NORVANE_ROOT");
  const std::string kept = was != nullptr ? was : "";
  setenv("NORVANE_ROOT", root.c_str(), 1);
  EXPECT_EQ(InitFileManagement(), 0);
  if (was != nullptr) {
    setenv("NORVANE_ROOT", kept.c_str(), 1);
  } else {
    unsetenv("NORVANE_ROOT");
  }
  std::filesystem::remove_all(root);
}

}  // namespace oru_test
