// For a case that binds a name that is one per network namespace (a fixed port of the node) and runs as
// a process of its own (a whole-program case): what tests/support/own_network does for a whole program.
// The process moves into a namespace of its own with "lo" up, so that another run of the tests on the
// machine binds the same name beside it; where the kernel gives none (not root), it takes the machine's
// lock of that script, held until the process ends, once root has made it.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// The folder of the machine's lock: root's alone, the same for every run (tests/support/own_network).
inline const char *NrvOwnNetworkDir() {
  const char *dir = getenv("NRV_OWN_NETWORK_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/run/norvane-test";
}

// Where the process runs now: "" in a namespace of its own, else how it shares the machine's. Call it at
// the case's start, before it starts a thread: the namespace is the calling thread's and its children's.
inline std::string NrvOwnNetwork() {
  const char *how = getenv("NRV_OWN_NETWORK");
  if (how == nullptr || strcmp(how, "lock") != 0) {
    if (unshare(CLONE_NEWNET) == 0) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq ifr{};
      strcpy(ifr.ifr_name, "lo");
      bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
      ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
      up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
      if (fd >= 0) close(fd);
      return up ? "" : "a network namespace without its loop-back up";
    }
  }
  const std::string dir = NrvOwnNetworkDir();
  const bool root = geteuid() == 0;
  if (root) (void)mkdir(dir.c_str(), 0755);
  // The folder and the one above it root's, neither writable by its group or others: no other account
  // can put a file or a link of theirs at the lock's name.
  auto root_only = [](const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
  };
  const std::string above = dir.substr(0, dir.rfind('/') + 1);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (dfd < 0 || fstat(dfd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0 || !root_only(above)) {
    if (dfd >= 0) close(dfd);
    return "the machine's namespace, without the machine's lock (" + dir + " is no folder of root's alone)";
  }
  // Kept open for the process's life: the lock goes with its end. Another account opens root's file to
  // read only, which is enough for the lock.
  const int lock = root ? openat(dfd, "own-network.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)
                        : openat(dfd, "own-network.lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  close(dfd);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return "the machine's namespace, without the machine's lock (" + dir + "/own-network.lock cannot be taken)";
  }
  return "the machine's namespace, one such run at a time (" + dir + "/own-network.lock)";
}
