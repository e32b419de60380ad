#include "root_start.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "root_path.h"

namespace {

constexpr int kBadUsage = 2;
constexpr int kRefused = 1;

}  // namespace

int RootCheckStart(int argc) {
  if (argc > 1) {
    fprintf(stderr, "usage: sorrelin (takes no arguments; runs as root as a daemon; NORVANE_ROOT=DIR sorrelin runs "
                    "it in the sandbox root DIR)\n");
    return kBadUsage;
  }
  if (RootIsSandboxed()) {
    std::string root = RootSandboxDir();
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
      int e = errno;
      if (e == ENOENT) {
        fprintf(stderr, "sorrelin: sandbox root %s (NORVANE_ROOT) does not exist\n", root.c_str());
      } else {
        fprintf(stderr, "sorrelin: sandbox root %s (NORVANE_ROOT): %s\n", root.c_str(), strerror(e));
      }
      return kRefused;
    }
    if (!S_ISDIR(st.st_mode)) {
      fprintf(stderr, "sorrelin: sandbox root %s (NORVANE_ROOT) is not a folder\n", root.c_str());
      return kRefused;
    }
    if (root.front() != '/') {
      char abs[PATH_MAX];
      if (realpath(root.c_str(), abs) == nullptr || setenv("NORVANE_ROOT", abs, 1) != 0) {
        fprintf(stderr, "sorrelin: sandbox root %s (NORVANE_ROOT): %s\n", root.c_str(), strerror(errno));
        return kRefused;
      }
    }
    return 0;
  }
  if (geteuid() != 0) {
    fprintf(stderr, "sorrelin: must be started by root on the node's real paths (running as uid %u); "
                    "NORVANE_ROOT=DIR runs it in a sandbox root\n", (unsigned)geteuid());
    return kRefused;
  }
  return 0;
}
