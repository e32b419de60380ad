// The process side of the message channel: a library thread that keeps one connection to the node
// side, names the process's LS id on it and hands the node side's messages to the modules' handlers.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "olm.h"
#include "olm_msg_io.h"

namespace {

using olm::Conn;

// Wait between tries while the node side is not there.
constexpr int kRetryMs = 200;

struct AgentSide {
  std::mutex mu;
  std::map<uint32_t, olm_agent_msg_handler> handlers;
  std::shared_ptr<Conn> conn;  // set once the hello is written
  uint32_t lsid = 0;
  bool lsid_set = false;
  bool registered = false;  // olm_agent_register_process was called (and no unregistration since)
  uint32_t version = 0;
  olm::WakePipe wake;
  std::thread thread;
  bool running = false;
};

// Never destroyed: the thread may still run when the process ends (exit() destroying a joinable thread
// calls std::terminate).
AgentSide &Agt() {
  static AgentSide *a = new AgentSide;
  return *a;
}

std::shared_ptr<Conn> Connect(uint32_t lsid) {
  const std::string path = olm::MsgSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  path.copy(addr.sun_path, path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto c = std::make_shared<Conn>(fd);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) return nullptr;
  olm::SetSendTimeout(fd);
  if (c->WriteFrame(olm::FrameEncode(olm::kFrameHello, lsid, 0, nullptr, 0)) != 0) return nullptr;
  AgentSide &a = Agt();
  bool registered;
  uint32_t version;
  {
    std::lock_guard<std::mutex> g(a.mu);
    registered = a.registered;
    version = a.version;
  }
  if (registered && c->WriteFrame(olm::FrameEncode(olm::kFrameRegister, lsid, 0, &version, sizeof version)) != 0)
    return nullptr;
  return c;
}

// Reads the node side's frames and dispatches them; false when the connection must go.
bool ReadFrames(Conn &c, uint32_t lsid) {
  uint8_t buf[8192];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  c.reader.Feed(buf, static_cast<size_t>(n));
  olm::Frame f;
  for (;;) {
    olm::FrameReader::Result r = c.reader.Next(&f);
    if (r == olm::FrameReader::kMore) return true;
    if (r == olm::FrameReader::kBad || f.kind != olm::kFrameMsg) return false;
    if (f.lsid != lsid) continue;  // not addressed to this process
    olm_agent_msg_handler h = nullptr;
    {
      AgentSide &a = Agt();
      std::lock_guard<std::mutex> g(a.mu);
      auto it = a.handlers.find(f.mid);
      if (it != a.handlers.end()) h = it->second;
    }
    uint8_t empty = 0;
    if (h != nullptr) h(f.body.empty() ? &empty : f.body.data(), static_cast<int32_t>(f.body.size()));
  }
}

void AgentLoop() {
  AgentSide &a = Agt();
  for (;;) {
    uint32_t lsid;
    {
      std::lock_guard<std::mutex> g(a.mu);
      lsid = a.lsid;
    }
    std::shared_ptr<Conn> c = Connect(lsid);
    if (c != nullptr) {
      bool named;  // the connection names the process's LS id now (not one changed while it connected)
      {
        std::lock_guard<std::mutex> g(a.mu);
        named = a.lsid == lsid;
        if (named) a.conn = c;
      }
      bool stop = false;
      while (named) {
        pollfd pfds[2] = {{a.wake.rd, POLLIN, 0}, {c->fd, POLLIN, 0}};
        if (poll(pfds, 2, -1) < 0 && errno != EINTR) break;
        if (pfds[0].revents != 0) {
          stop = true;
          break;
        }
        if (pfds[1].revents != 0 && !ReadFrames(*c, lsid)) break;
      }
      {
        std::lock_guard<std::mutex> g(a.mu);
        if (a.conn == c) a.conn.reset();
      }
      if (stop) return;
      if (!named) continue;
    }
    pollfd w{a.wake.rd, POLLIN, 0};
    if (poll(&w, 1, kRetryMs) > 0) return;
  }
}

// The LS id from the environment; false when it is missing or not a number.
bool LsidFromEnv(uint32_t *lsid) {
  const char *v = getenv("NRV_OLM_LSID");
  if (v == nullptr || *v == '\0') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long n = strtoul(v, &end, 10);
  if (errno != 0 || *end != '\0' || n > UINT32_MAX || *v == '-') return false;
  *lsid = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

extern "C" void olm_agent_set_ls_id(uint32_t lsid) {
  AgentSide &a = Agt();
  std::shared_ptr<Conn> stale;
  {
    std::lock_guard<std::mutex> g(a.mu);
    if (a.lsid != lsid) stale = a.conn;
    a.lsid = lsid;
    a.lsid_set = true;
  }
  // The connection named the old LS id: its end makes the library's thread connect under the new one
  // (else the node side would keep sending the new LS's messages nowhere).
  if (stale != nullptr) (void)shutdown(stale->fd, SHUT_RDWR);
}

extern "C" int olm_agent_register_message_handler(uint32_t mid, olm_agent_msg_handler handler) {
  if (handler == nullptr) return OLM_ERR_PARA;
  if (olm::RegistrationRefused()) return OLM_ERR_REG;
  AgentSide &a = Agt();
  std::lock_guard<std::mutex> g(a.mu);
  if (!a.running) {
    if (!a.lsid_set && !LsidFromEnv(&a.lsid)) return OLM_ERR_REG;
    a.lsid_set = true;
    if (!a.wake.Open()) return OLM_ERR_REG;
    a.running = true;
    a.thread = std::thread(AgentLoop);
  }
  a.handlers[mid] = handler;
  return OLM_OK;
}

extern "C" int olm_agent_send_to_server(uint32_t mid, void *buf, uint32_t len) {
  if ((buf == nullptr && len > 0) || len > olm::kFrameMaxLen) return OLM_ERR_PARA;
  std::shared_ptr<Conn> c;
  uint32_t lsid;
  {
    AgentSide &a = Agt();
    std::lock_guard<std::mutex> g(a.mu);
    c = a.conn;
    lsid = a.lsid;
  }
  if (c == nullptr) return OLM_ERR_SEND;
  return c->WriteFrame(olm::FrameEncode(olm::kFrameMsg, lsid, mid, buf, len)) == 0 ? OLM_OK : OLM_ERR_SEND;
}

extern "C" int olm_agent_register_process(uint32_t version) {
  std::shared_ptr<Conn> c;
  uint32_t lsid;
  {
    AgentSide &a = Agt();
    std::lock_guard<std::mutex> g(a.mu);
    a.registered = true;
    a.version = version;
    c = a.conn;
    lsid = a.lsid;
  }
  // Not connected yet: the connection registers when it comes up.
  if (c != nullptr) (void)c->WriteFrame(olm::FrameEncode(olm::kFrameRegister, lsid, 0, &version, sizeof version));
  return OLM_OK;
}

extern "C" int olm_agent_report_event(int32_t chain, uint32_t version) {
  if (chain <= OLM_CHAIN_NORMAL || chain >= OLM_CHAIN_NUM) return OLM_ERR_PARA;
  std::shared_ptr<Conn> c;
  uint32_t lsid;
  {
    AgentSide &a = Agt();
    std::lock_guard<std::mutex> g(a.mu);
    if (chain == OLM_CHAIN_UNREGISTER) a.registered = false;
    c = a.conn;
    lsid = a.lsid;
  }
  if (c == nullptr) return OLM_ERR_SEND;
  return c->WriteFrame(olm::FrameEncode(olm::kFrameEvent, lsid, static_cast<uint32_t>(chain), &version,
                                        sizeof version)) == 0
             ? OLM_OK
             : OLM_ERR_SEND;
}

extern "C" int olm_agent_connected(void) {
  AgentSide &a = Agt();
  std::lock_guard<std::mutex> g(a.mu);
  return a.conn != nullptr ? 1 : 0;
}

void olm::AgentStop() {
  AgentSide &a = Agt();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(a.mu);
    if (a.running) {
      a.running = false;
      a.wake.Wake();
      t.swap(a.thread);
    }
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(a.mu);
  a.wake.Close();
  a.handlers.clear();
  a.conn.reset();
  a.lsid = 0;
  a.lsid_set = false;
  a.registered = false;
  a.version = 0;
}

extern "C" void olm_msg_stop(void) {
  olm::AgentStop();
  olm::ServerStop();
  olm::ChainsClear();
}
