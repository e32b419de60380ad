// The node side of the message channel: one listening socket, one library thread that accepts
// processes, checks who they run as and hands their messages to the modules' handlers.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "olm.h"
#include "olm_msg_io.h"

namespace {

using olm::Conn;

struct ServerSide {
  std::mutex mu;
  std::map<uint32_t, olm_server_msg_handler> handlers;
  std::map<uint32_t, std::shared_ptr<Conn>> by_lsid;
  std::vector<uint32_t> allowed;  // empty: the default
  int listen_fd = -1;
  olm::WakePipe wake;
  std::thread thread;
  bool running = false;
  std::atomic<unsigned> refused{0};
};

// Never destroyed: the thread may still run when the process ends (exit() destroying a joinable thread
// calls std::terminate).
ServerSide &Srv() {
  static ServerSide *s = new ServerSide;
  return *s;
}

bool UidAllowed(uint32_t uid) {
  ServerSide &s = Srv();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.allowed.empty()) return uid == 0 || uid == geteuid();
  for (uint32_t u : s.allowed) {
    if (u == uid) return true;
  }
  return false;
}

bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return UidAllowed(cred.uid);
}

void ForgetConn(const std::shared_ptr<Conn> &c) {
  ServerSide &s = Srv();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.by_lsid.find(c->lsid);
  if (c->hello && it != s.by_lsid.end() && it->second == c) s.by_lsid.erase(it);
}

// Reads what the process sent and dispatches whole messages; false when the connection must go.
bool ServeConn(const std::shared_ptr<Conn> &c) {
  uint8_t buf[8192];
  ssize_t n = read(c->fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  c->reader.Feed(buf, static_cast<size_t>(n));
  olm::Frame f;
  for (;;) {
    olm::FrameReader::Result r = c->reader.Next(&f);
    if (r == olm::FrameReader::kMore) return true;
    if (r == olm::FrameReader::kBad) return false;
    ServerSide &s = Srv();
    if (f.kind == olm::kFrameHello) {
      if (c->hello) return false;  // an LS id is named once
      c->hello = true;
      c->lsid = f.lsid;
      std::lock_guard<std::mutex> g(s.mu);
      s.by_lsid[f.lsid] = c;  // a restarted process replaces its old connection
      continue;
    }
    if (!c->hello) return false;
    if (f.kind == olm::kFrameRegister || f.kind == olm::kFrameEvent) {
      uint32_t version = 0;
      if (f.body.size() != sizeof version) return false;
      memcpy(&version, f.body.data(), sizeof version);
      int32_t chain = OLM_CHAIN_NORMAL;
      if (f.kind == olm::kFrameEvent) {
        if (f.mid == OLM_CHAIN_NORMAL || f.mid >= OLM_CHAIN_NUM) return false;
        chain = static_cast<int32_t>(f.mid);
      }
      if (chain == OLM_CHAIN_NORMAL) {
        c->registered = true;
        c->version = version;
      } else if (chain == OLM_CHAIN_UNREGISTER) {
        c->registered = false;
      }
      olm::RaiseChain(chain, c->lsid, version);
      continue;
    }
    olm_server_msg_handler h = nullptr;
    {
      std::lock_guard<std::mutex> g(s.mu);
      auto it = s.handlers.find(f.mid);
      if (it != s.handlers.end()) h = it->second;
    }
    uint8_t empty = 0;
    // The LS id is the one the connection named: a frame cannot speak for another process.
    if (h != nullptr) h(c->lsid, f.body.empty() ? &empty : f.body.data(), static_cast<int32_t>(f.body.size()));
  }
}

void ServerLoop() {
  ServerSide &s = Srv();
  std::vector<std::shared_ptr<Conn>> conns;
  for (;;) {
    std::vector<pollfd> pfds{{s.wake.rd, POLLIN, 0}, {s.listen_fd, POLLIN, 0}};
    for (const auto &c : conns) pfds.push_back({c->fd, POLLIN, 0});
    if (poll(pfds.data(), pfds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pfds[0].revents != 0) break;
    std::vector<std::shared_ptr<Conn>> keep;
    for (size_t i = 0; i < conns.size(); ++i) {
      if (pfds[i + 2].revents == 0 || ServeConn(conns[i])) {
        keep.push_back(conns[i]);
      } else {
        ForgetConn(conns[i]);
        // A registered process that went away without unregistering has failed.
        if (conns[i]->registered) olm::RaiseChain(OLM_CHAIN_FAULT, conns[i]->lsid, conns[i]->version);
      }
    }
    conns.swap(keep);
    if (pfds[1].revents & POLLIN) {
      int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && !PeerAllowed(fd)) {
        s.refused.fetch_add(1);  // counted before the peer can see the close
        close(fd);
      } else if (fd >= 0) {
        olm::SetSendTimeout(fd);
        conns.push_back(std::make_shared<Conn>(fd));
      }
    }
  }
  for (const auto &c : conns) ForgetConn(c);
}

// True when a live node side already answers on path.
bool SocketServed(const sockaddr_un &addr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool live = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return live;
}

// Makes the listening socket; -1 when it cannot be served. Called with the lock held.
int Listen() {
  const std::string path = olm::MsgSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  path.copy(addr.sun_path, path.size());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (SocketServed(addr)) return -1;
  unlink(path.c_str());  // a stale socket of a node side that died
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The mode before bind makes the file 0600 from its creation; chmod again for file systems that
  // take the mode from the umask alone.
  fchmod(fd, 0600);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int olm_server_register_message_handler(uint32_t mid, olm_server_msg_handler handler) {
  if (handler == nullptr) return OLM_ERR_PARA;
  if (olm::RegistrationRefused()) return OLM_ERR_REG;
  ServerSide &s = Srv();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.running) {
    if (!s.wake.Open()) return OLM_ERR_REG;
    s.listen_fd = Listen();
    if (s.listen_fd < 0) {
      s.wake.Close();
      return OLM_ERR_REG;
    }
    s.refused = 0;
    s.running = true;
    s.thread = std::thread(ServerLoop);
  }
  s.handlers[mid] = handler;
  return OLM_OK;
}

extern "C" int olm_server_send_to_agent(uint32_t lsid, uint32_t mid, void *buf, uint32_t len) {
  if ((buf == nullptr && len > 0) || len > olm::kFrameMaxLen) return OLM_ERR_PARA;
  std::shared_ptr<Conn> c;
  {
    ServerSide &s = Srv();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.by_lsid.find(lsid);
    if (it != s.by_lsid.end()) c = it->second;
  }
  if (c == nullptr) return OLM_ERR_SEND;
  return c->WriteFrame(olm::FrameEncode(olm::kFrameMsg, lsid, mid, buf, len)) == 0 ? OLM_OK : OLM_ERR_SEND;
}

extern "C" void olm_server_set_allowed_uids(const uint32_t *uids, size_t n) {
  ServerSide &s = Srv();
  std::lock_guard<std::mutex> g(s.mu);
  s.allowed.assign(uids, uids + (uids != nullptr ? n : 0));
}

extern "C" unsigned olm_server_refused_peers(void) { return Srv().refused.load(); }

void olm::ServerStop() {
  ServerSide &s = Srv();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.running) return;
    s.running = false;
    s.wake.Wake();
    t.swap(s.thread);
  }
  t.join();
  std::lock_guard<std::mutex> g(s.mu);
  close(s.listen_fd);
  s.listen_fd = -1;
  unlink(olm::MsgSocketPath().c_str());
  s.wake.Close();
  s.handlers.clear();
  s.by_lsid.clear();
  s.allowed.clear();
}
