#include "port_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

#include "rootpath/nrv_root.h"
#include "sock_diag.h"
#include "socket_table.h"

namespace {

std::atomic<bool> g_holder_diag{true};

struct Bound {
  unsigned long inode = 0;
  uint32_t uid = 0;
  bool listening = false;
};

// Where the listener tried to bind: an IPv4 address (a v4-mapped one taken as such) or an IPv6 one.
struct BindAt {
  int family = 0;
  uint8_t addr[16] = {};
  bool any = false;  // the wildcard address of its family
  uint16_t port = 0;  // host order
};

constexpr uint8_t kAnyAddr[16] = {};

bool BindAtOf(const sockaddr *sa, BindAt *at) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(sa);
    at->family = AF_INET;
    memcpy(at->addr, &v4->sin_addr, 4);
    at->port = ntohs(v4->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    const auto *a = reinterpret_cast<const uint8_t *>(&v6->sin6_addr);
    const bool mapped = ip_v4_mapped(a);
    at->family = mapped ? AF_INET : AF_INET6;
    memcpy(at->addr, mapped ? a + 12 : a, mapped ? 4 : 16);
    at->port = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  at->any = memcmp(at->addr, kAnyAddr, at->family == AF_INET ? 4 : 16) == 0;
  return true;
}

// Whether a socket of family bound to addr (4 bytes for AF_INET, else 16) on the port keeps a listener
// off at (v6only as socket_takes has it): a wildcard at is kept off by every socket of its family there,
// a dual-stack [::] by every socket; any other by a socket that takes connections to it.
bool KeepsOff(const BindAt &at, int family, const uint8_t *addr, int v6only) {
  if (at.any && (at.family == AF_INET6 || family == AF_INET || ip_v4_mapped(addr))) return true;
  return socket_takes(at.family == AF_INET, at.addr, family, addr, v6only);
}

// Left out of the dump: TIME-WAIT and connections their listener has not accepted, which no process
// holds (their inode is 0).
constexpr unsigned kTimeWait = 6;
constexpr unsigned kNewSynRecv = 12;
// A socket bound and neither listening nor connected: the text tables do not list it, socket diagnosis
// dumps it on request (kernels from 6.8 on; older ones answer none).
constexpr unsigned kBoundInactive = 13;
constexpr uint32_t kHeldStates =
    ((1u << (kBoundInactive + 1)) - 2) & ~((1u << kTimeWait) | (1u << kTcpSynRecv) | (1u << kNewSynRecv));

// The sockets of family on at's port that keep at off and that a process still holds, by socket
// diagnosis. An orphan (TIME-WAIT, or a socket no process holds any more) holds the port for a while,
// but no one can be named.
DiagStatus ReadByDiag(int family, const BindAt &at, std::vector<Bound> *out) {
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<uint8_t>(family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = kHeldStates;
  std::vector<Bound> found;
  const DiagStatus status = sock_diag_ask_records(req, true, [&](const DiagRecord &r) {
    const inet_diag_msg &m = *r.msg;
    uint32_t uid = 0;
    if (ntohs(m.id.idiag_sport) == at.port &&
        KeepsOff(at, m.idiag_family, reinterpret_cast<const uint8_t *>(m.id.idiag_src), r.U8(INET_DIAG_SKV6ONLY)) &&
        socket_owner_held(m.idiag_inode, m.idiag_uid, &uid)) {
      found.push_back({m.idiag_inode, uid, m.idiag_state == kTcpListen});
    }
    return true;
  });
  if (status == DiagStatus::kAnswered) out->insert(out->end(), found.begin(), found.end());
  return status;
}

// The same from the table's text, where socket diagnosis cannot be asked.
void ReadTable(int family, const BindAt &at, std::vector<Bound> *out) {
  socket_table_scan(socket_table_path(family), [family, &at, out](const SocketRow &row) {
    uint8_t addr[16];
    size_t len = 0;
    uint16_t port = 0;
    uint32_t uid = 0;
    if (socket_table_addr_read(row.local, addr, &len, &port) && port == at.port &&
        len == (family == AF_INET ? 4u : 16u) && KeepsOff(at, family, addr, -1) &&
        socket_owner_held(row.inode, row.uid, &uid)) {
      out->push_back({row.inode, uid, row.state == kTcpListen});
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

// The whole of a /proc file (its environment: entries end in NUL), or false.
bool ReadProcFile(const std::string &path, std::string *out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the process's real and effective uid are both uid ("Uid:\treal\teffective\t...").
bool RunsAs(const std::string &proc, uid_t uid) {
  std::string status;
  if (!ReadProcFile(proc + "/status", &status)) return false;
  const size_t at = status.find("\nUid:");
  unsigned long real = 0, effective = 0;
  return at != std::string::npos && sscanf(status.c_str() + at, "\nUid: %lu %lu", &real, &effective) == 2 &&
         real == uid && effective == uid;
}

}  // namespace

bool port_holder_find(const sockaddr *listen_at, PortHolder *holder) {
  BindAt at;
  if (holder == nullptr || !BindAtOf(listen_at, &at)) {
    return false;
  }
  std::vector<Bound> bound;
  for (const int family : {at.family, at.family == AF_INET ? AF_INET6 : AF_INET}) {
    if (!g_holder_diag.load() || ReadByDiag(family, at, &bound) != DiagStatus::kAnswered) {
      ReadTable(family, at, &bound);
    }
  }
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

bool port_holder_is_root_agent(const PortHolder &holder) {
  const std::string root = nrv_root();
  const uid_t me = geteuid();
  if (holder.pid <= 0 || root.empty() || holder.uid != me) return false;
  const std::string proc = "/proc/" + std::to_string(holder.pid);
  if (!RunsAs(proc, me) || !SameFile(proc + "/ns/user", "/proc/self/ns/user")) return false;
  char exe[4096];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
  if (n <= 0) return false;
  std::string_view program(exe, static_cast<size_t>(n));
  constexpr std::string_view kRemoved = " (deleted)";
  if (program.size() > kRemoved.size() && program.substr(program.size() - kRemoved.size()) == kRemoved) {
    program.remove_suffix(kRemoved.size());
  }
  const size_t slash = program.rfind('/');
  if (slash == std::string_view::npos || program.substr(slash + 1) != "norvane_agent") return false;
  std::string env;
  if (!ReadProcFile(proc + "/environ", &env)) return false;
  // Each NORVANE_ROOT entry (a program that holds several takes one of them): all name the root.
  bool given = false;
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    const std::string_view entry(env.data() + at, end - at);
    at = end + 1;
    constexpr std::string_view kName = "NORVANE_ROOT=";
    if (entry.substr(0, kName.size()) != kName) continue;
    const std::string_view value = entry.substr(kName.size());
    if (value.empty() || value.front() != '/' || !SameFile(proc + "/root" + std::string(value), root)) return false;
    given = true;
  }
  return given;
}

std::string port_holder_root_agent_text(const PortHolder &holder) {
  if (!port_holder_is_root_agent(holder)) return "";
  return "the root's agent (pid " + std::to_string(holder.pid) + ") runs";
}

void port_holder_test_lookups(bool diag) { g_holder_diag = diag; }

std::string port_holder_text(const PortHolder &holder) {
  if (holder.pid > 0) {
    return "pid " + std::to_string(holder.pid) + " (" + holder.comm + ")";
  }
  return "a process of user " + std::to_string(holder.uid);
}
