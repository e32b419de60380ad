#include "port_holder.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sock_diag.h"
#include "socket_table.h"

namespace {

constexpr unsigned kListen = 0x0A;  // the table's state of a listening socket

struct Bound {
  unsigned long inode = 0;
  uint32_t uid = 0;
  bool listening = false;
};

// The sockets of one table bound to port that a process still holds. An orphan (TIME-WAIT, or a socket
// no process holds any more) holds the port for a while, but no one can be named.
void ReadTable(const char *path, uint16_t port, std::vector<Bound> *out) {
  socket_table_scan(path, [port, out](const SocketRow &row) {
    const char *colon = strrchr(row.local, ':');
    uint32_t uid = 0;
    if (colon != nullptr && strtoul(colon + 1, nullptr, 16) == port && socket_owner_held(row.inode, row.uid, &uid)) {
      out->push_back({row.inode, uid, row.state == kListen});
    }
    return true;
  });
}

// Sockets bound to port that neither listen nor are connected (bound, then left): the text tables do not
// list them, socket diagnosis dumps them on request (kernels from 6.8 on; older ones answer none).
constexpr unsigned kBoundInactive = 13;

void ReadBoundOnly(int family, uint16_t port, std::vector<Bound> *out) {
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<uint8_t>(family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = 1u << kBoundInactive;
  (void)sock_diag_ask(req, true, [port, out](const inet_diag_msg &m) {
    uint32_t uid = 0;
    if (ntohs(m.id.idiag_sport) == port && socket_owner_held(m.idiag_inode, m.idiag_uid, &uid)) {
      out->push_back({m.idiag_inode, uid, false});
    }
    return true;
  });
}

// The socket inode a descriptor link names ("socket:[123]"), or 0.
unsigned long SocketInode(const char *link) {
  unsigned long inode = 0;
  return sscanf(link, "socket:[%lu]", &inode) == 1 ? inode : 0;
}

// The first process (in /proc order) with a descriptor on inode; 0 when none can be read.
pid_t ProcessOf(unsigned long inode) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    return 0;
  }
  pid_t found = 0;
  while (found == 0) {
    const dirent *p = readdir(proc);
    if (p == nullptr) {
      break;
    }
    char *end = nullptr;
    const long pid = strtol(p->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') {
      continue;
    }
    char dir[64];
    snprintf(dir, sizeof(dir), "/proc/%ld/fd", pid);
    DIR *fds = opendir(dir);  // another user's descriptors are not readable unless we are root
    if (fds == nullptr) {
      continue;
    }
    while (const dirent *d = readdir(fds)) {
      char link[64];
      const ssize_t n = readlinkat(dirfd(fds), d->d_name, link, sizeof(link) - 1);
      if (n <= 0) {
        continue;
      }
      link[n] = '\0';
      if (SocketInode(link) == inode) {
        found = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

std::string CommOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/comm", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (f == nullptr) {
    return "?";
  }
  char name[64] = {};
  const bool read = fgets(name, sizeof(name), f) != nullptr;
  fclose(f);
  if (!read) {
    return "?";
  }
  name[strcspn(name, "\n")] = '\0';
  return name;
}

}  // namespace

bool port_holder_find(int family, uint16_t port, PortHolder *holder) {
  if (holder == nullptr || (family != AF_INET && family != AF_INET6)) {
    return false;
  }
  std::vector<Bound> bound;
  const char *v4 = socket_table_path(AF_INET);
  const char *v6 = socket_table_path(AF_INET6);
  ReadTable(family == AF_INET ? v4 : v6, port, &bound);
  ReadTable(family == AF_INET ? v6 : v4, port, &bound);
  ReadBoundOnly(family, port, &bound);
  ReadBoundOnly(family == AF_INET ? AF_INET6 : AF_INET, port, &bound);
  if (bound.empty()) {
    return false;
  }
  std::stable_partition(bound.begin(), bound.end(), [](const Bound &b) { return b.listening; });
  for (const Bound &b : bound) {
    if (const pid_t pid = ProcessOf(b.inode); pid > 0) {
      *holder = {b.uid, pid, CommOf(pid)};
      return true;
    }
  }
  *holder = {bound.front().uid, 0, ""};
  return true;
}

std::string port_holder_text(const PortHolder &holder) {
  if (holder.pid > 0) {
    return "pid " + std::to_string(holder.pid) + " (" + holder.comm + ")";
  }
  return "a process of user " + std::to_string(holder.uid);
}
