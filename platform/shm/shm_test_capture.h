// Test helper: a library printer that keeps every line, so tests assert the library's texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shm_log.h"

namespace shm_test {

inline std::mutex g_lines_mutex;
inline std::vector<std::string> g_lines;

inline void capture_writer(const char *text, int) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.emplace_back(text);
}

// Installs the capturing printer and forgets earlier lines.
inline void capture_start() {
  {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines.clear();
  }
  shm_set_log_writer(capture_writer);
}

// Number of kept lines that contain `text`.
inline int count_lines(const std::string &text) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  int n = 0;
  for (const auto &l : g_lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

inline std::string all_lines() {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  std::string s;
  for (const auto &l : g_lines) s += l;
  return s;
}

}  // namespace shm_test
