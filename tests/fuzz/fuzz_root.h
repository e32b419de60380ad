// The files of fuzz targets whose decoders read them from a sandbox root: the root, made once a process
// in the temporary folder and removed at its exit (tests/support/temp_files.h), and whole-file writes
// and reads. A failure traps, as each target's own checks do.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "../support/temp_files.h"

// A new folder "<temporary folder>/<prefix>XXXXXX" with folders (absolute names under it) made in it,
// and NORVANE_ROOT set to it, marked as a sandbox root (NrvMarkRoot), where root. Made at each call: keep
// the one a target needs in a static.
inline std::string FuzzMakeRoot(const char *prefix, std::initializer_list<const char *> folders, bool root = true) {
  std::string dir = root ? NrvMakeTempRoot(prefix) : NrvMakeTempDir(prefix);
  if (dir.empty()) __builtin_trap();
  for (const char *folder : folders) std::filesystem::create_directories(dir + folder);
  if (root) setenv("NORVANE_ROOT", dir.c_str(), 1);
  return dir;
}

// path holds exactly size bytes of data afterwards.
inline void FuzzWrite(const std::string &path, const void *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) __builtin_trap();
  if (size > 0 && fwrite(data, 1, size, fp) != size) __builtin_trap();
  if (fclose(fp) != 0) __builtin_trap();
}
inline void FuzzWrite(const std::string &path, const std::string &text) { FuzzWrite(path, text.data(), text.size()); }

// The whole of path ("" when it cannot be read).
inline std::string FuzzRead(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
