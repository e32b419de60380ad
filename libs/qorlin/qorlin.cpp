/*
 * Measures UDP round trips between address pairs and holds the results until they are read out.
 * The exported calls share one State under its lock: signing a list opens a socket per entry, a
 * send stamps a Probe with its set, generation and position, a responder thread returns the same
 * bytes, and the receiver thread writes the elapsed time into the position the probe names. The
 * set-up call must come before the list, send and read-out calls, which fail without it. The
 * probed set and the drop list run through the same helpers, told apart by an index.
 */
#include "qorlin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bindrule/bind_rule.h"
#include "bindrule/dest_rule.h"
#include "nrv_root.h"

namespace {

constexpr uint32_t kMagic = 0x514F524Cu;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Bounds each wait of the thread loops, and so how long they take to notice a stop or a new set.
constexpr int kPollMs = 20;
// These two values index State::gen and State::sets as well as travelling in Probe::set.
constexpr uint8_t kProbed = 0;
constexpr uint8_t kDrop = 1;

#pragma pack(push, 1)
// Holds all the receiver needs to place an answer, so the responder can return it without reading
// it. Packed, it takes 24 bytes, and both loops accept a datagram only when that many bytes are
// read.
struct Probe {
  uint32_t magic;
  uint32_t gen;
  uint32_t idx;
  uint8_t port, win, pkt;
  uint8_t set;  // kProbed or kDrop
  uint64_t send_us;
};
#pragma pack(pop)

// The monotonic clock keeps a trip time unaffected when the wall clock is set. Both ends of a
// measurement are read in this process, since the probe carries its own send time back.
uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool IsLoop(const char *a) { return strcmp(a, "127.0.0.1") == 0 || strcmp(a, "::1") == 0; }

// False for a family other than the two, or when the text is not an address of the given family.
// The out address is overwritten even then.
bool MakeAddr(int af, const char *text, uint16_t port, sockaddr_storage *out, socklen_t *len) {
  memset(out, 0, sizeof(*out));
  if (af == AF_INET) {
    auto *s = reinterpret_cast<sockaddr_in *>(out);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    *len = sizeof(*s);
    return inet_pton(AF_INET, text, &s->sin_addr) == 1;
  }
  if (af == AF_INET6) {
    auto *s = reinterpret_cast<sockaddr_in6 *>(out);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    *len = sizeof(*s);
    return inet_pton(AF_INET6, text, &s->sin6_addr) == 1;
  }
  return false;
}

std::string PeerText(const sockaddr_storage &a) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(a).sin_addr, buf, sizeof(buf));
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr, buf, sizeof(buf));
  }
  return buf;
}

// Gives a non-blocking UDP socket that the caller must close, or -1 with nothing left open. Port 0
// leaves the choice of port to the kernel.
int BoundSocket(int af, const char *addr, uint16_t port) {
  sockaddr_storage sa;
  socklen_t len = 0;
  if (!MakeAddr(af, addr, port, &sa, &len)) return -1;
  int fd = socket(af, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (nrv_bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One address pair with its socket and its results. Its index in the set is the idx its probes
// carry. Nothing here closes fd on destruction, so whoever drops an entry must first close the
// socket or put it in State::retired.
struct Entry {
  qorlin_pingmesh_ping_entry e;
  int fd = -1;
  uint32_t trip[QORLIN_PORT_MAX][QORLIN_WIN_MAX][QORLIN_PKT_MAX];
  uint32_t flag[QORLIN_PORT_MAX][QORLIN_WIN_MAX][QORLIN_PKT_MAX];
  void Clear() {
    // The three dimensions are filled as one run of 8 * 4 * 20 = 640 values. A zero fill would not
    // do, because 0 means awaiting an answer.
    std::fill(&trip[0][0][0], &trip[0][0][0] + sizeof(trip) / 4, kNone);
    memset(flag, 0, sizeof(flag));
  }
};

// The thread must be joined before this is destroyed, or std::thread ends the process;
// StopAllLocked does so and then closes fd.
struct Responder {
  int fd = -1;
  std::thread thread;
};

struct State {
  // Guards every other member except stop, which the loops read without it.
  std::mutex lock;
  bool inited = false;
  // The probed set and the drop list, each with the generation its probes carry.
  uint32_t gen[2] = {0, 0};
  std::vector<std::unique_ptr<Entry>> sets[2];
  std::vector<int> retired;  // closed by the receiver between its polls
  std::map<std::string, std::unique_ptr<Responder>> responders;
  // Microseconds by source address text; an address without an entry is answered without delay.
  std::map<std::string, int32_t> delays;
  std::atomic<bool> stop{false};
  std::thread receiver;
  // While set, it is what the probed set's read-out returns.
  std::unique_ptr<qorlin_pingmesh_monitor_plan> scripted;
  std::set<std::string> fail_once;
  uint32_t answers = 0;
};
// Lives for the process: threads may run when it ends.
State &S() {
  static State *s = new State;
  return *s;
}

bool Fail(const char *op) {
  // Erasing consumes the mark, so only one call fails. Where this test stands last in a condition,
  // a call refused for an earlier reason leaves the mark in place. The caller holds the lock.
  return S().fail_once.erase(op) != 0;
}

// Opens one socket per entry of the list and makes it the set's entries; the old ones are closed by the
// receiver. The caller holds the lock.
int ReplaceSetLocked(uint8_t which, const qorlin_pingmesh_ping_list *list) {
  State &s = S();
  // The new set is built aside, so an entry that cannot be bound leaves the current set and its
  // generation as they were. An empty list simply empties the set.
  std::vector<std::unique_ptr<Entry>> fresh;
  for (uint32_t i = 0; i < list->entry_num; ++i) {
    auto e = std::make_unique<Entry>();
    // The entry is copied, so the caller's list need not outlive the call.
    e->e = list->ping_entrys[i];
    e->Clear();
    e->fd = BoundSocket(e->e.af, e->e.src_ip_addr.ipv6_addr, 0);
    if (e->fd < 0) {
      for (auto &f : fresh) close(f->fd);
      return -1;
    }
    fresh.push_back(std::move(e));
  }
  // The receiver may be polling these descriptors without the lock. Closed here, a number could be
  // given to a new socket while that poll still uses it.
  for (auto &e : s.sets[which]) s.retired.push_back(e->fd);
  s.sets[which].swap(fresh);
  // Late answers to the old set carry the old generation and are dropped. Without this, an answer
  // for old entry 3 would be recorded in the new entry 3.
  ++s.gen[which];
  return 0;
}

// Each address must end within its 46 bytes, since later steps read it as a C string. An empty
// list passes even with a null array.
bool ListUsable(const qorlin_pingmesh_ping_list *list) {
  if (list == nullptr || (list->entry_num != 0 && list->ping_entrys == nullptr)) return false;
  for (uint32_t i = 0; i < list->entry_num; ++i) {
    const qorlin_pingmesh_ping_entry &e = list->ping_entrys[i];
    if (strnlen(e.src_ip_addr.ipv6_addr, 46) >= 46 || strnlen(e.dest_ip_addr.ipv6_addr, 46) >= 46) return false;
  }
  return true;
}

// Sends one probe of an entry at a position and marks the position awaiting its answer. The caller
// holds the lock.
void SendLocked(uint8_t which, uint32_t idx, uint32_t port, uint32_t win, uint32_t pkt, uint32_t size_flag) {
  State &s = S();
  Entry &e = *s.sets[which][idx];
  sockaddr_storage dst;
  socklen_t len = 0;
  // A destination that does not parse leaves the position as it was, not marked as sent.
  if (!MakeAddr(e.e.af, e.e.dest_ip_addr.ipv6_addr, QORLIN_PORT, &dst, &len)) return;
  Probe pr{kMagic, s.gen[which], idx, static_cast<uint8_t>(port), static_cast<uint8_t>(win), static_cast<uint8_t>(pkt),
           which, NowUs()};
  // Zero is what the receiver looks for before it records a time. The send's result is ignored, so
  // a probe that could not be sent reads as unanswered.
  e.trip[port][win][pkt] = 0;
  e.flag[port][win][pkt] = size_flag;
  (void)nrv_sendto(e.fd, &pr, sizeof(pr), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&dst), len);
}

// Copies a set into the plan and clears it: the next read-out gives the positions sent after this
// one. The caller holds the lock.
void ReadOutLocked(uint8_t which, qorlin_pingmesh_monitor_plan *plan) {
  State &s = S();
  // A plan holds 600 * 16 = 9600 items; entries past that are neither copied nor cleared.
  size_t n = std::min<size_t>(s.sets[which].size(), QORLIN_ITEMS_PER_DATA * QORLIN_DATA_PER_PLAN);
  // Rounds up: 601 entries give (601 + 599) / 600 = 2 blocks.
  plan->plan_num = static_cast<uint32_t>((n + QORLIN_ITEMS_PER_DATA - 1) / QORLIN_ITEMS_PER_DATA);
  for (size_t i = 0; i < n; ++i) {
    qorlin_pingmesh_monitor_data &d = plan->monitor_data[i / QORLIN_ITEMS_PER_DATA];
    qorlin_pingmesh_monitor_item &it = d.monitor_item[i % QORLIN_ITEMS_PER_DATA];
    // Rewritten for each item, so it ends as the block's count. Entry 600 goes to block 1, item 0,
    // and sets that block's count to 1.
    d.item_num = static_cast<uint32_t>(i % QORLIN_ITEMS_PER_DATA + 1);
    Entry &e = *s.sets[which][i];
    it.af = e.e.af;
    it.src_ip_addr = e.e.src_ip_addr;
    it.dest_ip_addr = e.e.dest_ip_addr;
    memcpy(it.trip_time, e.trip, sizeof(e.trip));
    memcpy(it.pkt_size_flag, e.flag, sizeof(e.flag));
    // The positions go back to not sent, so an answer that arrives after the read-out finds a
    // non-zero slot and is dropped.
    e.Clear();
  }
}

// Each pass takes a snapshot of the descriptors under the lock and polls without it, so other
// calls are not held up. Retired sockets are closed only between passes, which keeps every
// descriptor in the snapshot open while it is used.
void ReceiverLoop() {
  State &s = S();
  while (!s.stop.load()) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lk(s.lock);
      for (int fd : s.retired) close(fd);
      s.retired.clear();
      for (const auto &set : s.sets) {
        for (const auto &e : set) fds.push_back({e->fd, POLLIN, 0});
      }
    }
    if (fds.empty()) {
      usleep(kPollMs * 1000);
      continue;
    }
    if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    for (const pollfd &p : fds) {
      if ((p.revents & POLLIN) == 0) continue;
      Probe pr;
      while (recv(p.fd, &pr, sizeof(pr), MSG_DONTWAIT) == static_cast<ssize_t>(sizeof(pr))) {
        // Taken before the lock, so time spent waiting for it does not count towards the trip.
        uint64_t now = NowUs();
        std::lock_guard<std::mutex> lk(s.lock);
        // The set number is checked before it indexes gen and sets, and the position before it
        // indexes trip. The order of the tests matters.
        if (pr.magic != kMagic || pr.set > kDrop || pr.gen != s.gen[pr.set] || pr.idx >= s.sets[pr.set].size() ||
            pr.port >= QORLIN_PORT_MAX || pr.win >= QORLIN_WIN_MAX || pr.pkt >= QORLIN_PKT_MAX) {
          continue;
        }
        uint32_t &slot = s.sets[pr.set][pr.idx]->trip[pr.port][pr.win][pr.pkt];
        if (slot != 0) continue;  // not awaiting an answer (read out meanwhile, or answered)
        uint64_t us = now > pr.send_us ? now - pr.send_us : 1;
        // Keeps a measured time clear of the two reserved values: 250 stays 250, while 0 becomes 1
        // and anything too large becomes 0xFFFFFFFE.
        slot = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(us, 1), kNone - 1));
        ++s.answers;
      }
    }
  }
}

// Answers probes as they came, each after the latency injected for its source address.
void ResponderLoop(int fd) {
  // An answer waiting for its time. The queue stays sorted by due, so its front is the next to
  // send.
  struct Pending {
    uint64_t due;
    Probe probe;
    sockaddr_storage peer;
    socklen_t len;
  };
  std::deque<Pending> pending;
  State &s = S();
  while (!s.stop.load()) {
    int wait = kPollMs;
    if (!pending.empty()) {
      uint64_t now = NowUs();
      // Rounds up so that poll does not wake just before the answer is due: 5000 microseconds left
      // give 5000 / 1000 + 1 = 6 ms. The wait is capped at 20 ms, and is 0 when the answer is
      // already due.
      wait = pending.front().due > now ? static_cast<int>(std::min<uint64_t>((pending.front().due - now) / 1000 + 1, kPollMs)) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait) > 0) {
      Pending in{};
      in.len = sizeof(in.peer);
      while (recvfrom(fd, &in.probe, sizeof(in.probe), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&in.peer), &in.len) ==
             static_cast<ssize_t>(sizeof(in.probe))) {
        int32_t delay = 0;
        {
          // Held only for the lookup, so a delay changed by another call applies to the next probe
          // read.
          std::lock_guard<std::mutex> lk(s.lock);
          auto it = s.delays.find(PeerText(in.peer));
          if (it != s.delays.end()) delay = it->second;
        }
        in.due = NowUs() + static_cast<uint64_t>(std::max<int32_t>(delay, 0));
        // Sources can have different delays, so a later probe may be due first. With upper_bound,
        // probes due at the same moment keep their order of arrival.
        auto at = std::upper_bound(pending.begin(), pending.end(), in.due,
                                   [](uint64_t d, const Pending &x) { return d < x.due; });
        pending.insert(at, in);
        // recvfrom replaced the length with the size of the address it wrote, so the full capacity
        // is restored before the next read.
        in.len = sizeof(in.peer);
      }
    }
    uint64_t now = NowUs();
    while (!pending.empty() && pending.front().due <= now) {
      const Pending &x = pending.front();
      (void)nrv_sendto(fd, &x.probe, sizeof(x.probe), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&x.peer), x.len);
      pending.pop_front();
    }
  }
}

// Called with the lock held and returns with it held, but releases it in between. The responders
// and the receiver are moved into locals first, so they can be joined without touching the shared
// state.
void StopAllLocked(std::unique_lock<std::mutex> &lk) {
  State &s = S();
  s.stop = true;
  std::map<std::string, std::unique_ptr<Responder>> rs;
  rs.swap(s.responders);
  std::thread recv = std::move(s.receiver);
  // Both kinds of thread take this lock in their loops, so joining them while holding it could
  // wait for ever.
  lk.unlock();
  for (auto &[addr, r] : rs) {
    if (r->thread.joinable()) r->thread.join();
    close(r->fd);
  }
  if (recv.joinable()) recv.join();
  lk.lock();
  // With the receiver gone nobody else polls or closes these sockets, so they can be closed here.
  for (int fd : s.retired) close(fd);
  s.retired.clear();
  for (auto &set : s.sets) {
    for (auto &e : set) close(e->fd);
    set.clear();
  }
  // Cleared so that threads started by a later set-up do not end at once.
  s.stop = false;
}

}  // namespace

extern "C" {

int qorlin_pingmesh_init_ctrl(void) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (Fail("init_ctrl")) return -1;
  // A repeated set-up succeeds without starting a second receiver.
  if (s.inited) return 0;
  s.inited = true;
  s.receiver = std::thread(ReceiverLoop);
  return 0;
}

// Succeeds with nothing to do when not set up. Injected delays, a scripted plan, armed failures
// and the answer count all outlast it.
int qorlin_pingmesh_deinit_ctrl(void) {
  State &s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  if (!s.inited) return 0;
  StopAllLocked(lk);
  s.inited = false;
  ++s.gen[kProbed];
  ++s.gen[kDrop];
  return 0;
}

int qorlin_pingmesh_update_ping_entry(const qorlin_pingmesh_ping_list *list) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (!ListUsable(list) || !s.inited || Fail("update_ping_entry")) return -1;
  bool servers = list->entry_num != 0;
  // One destination off loop-back makes the whole list a probed set. An empty list is no server
  // list either, so it empties the probed set.
  for (uint32_t i = 0; i < list->entry_num; ++i) servers = servers && IsLoop(list->ping_entrys[i].dest_ip_addr.ipv6_addr);
  if (servers) {
    for (uint32_t i = 0; i < list->entry_num; ++i) {
      const qorlin_pingmesh_ping_entry &e = list->ping_entrys[i];
      // One responder for each address bound (a sandbox binds every one on loop-back).
      std::string addr = nrv_bind_text(e.src_ip_addr.ipv6_addr, e.af);
      // Responders already running are kept, so signing a server list again starts only the
      // missing ones. The probed set is not touched on this path.
      if (s.responders.count(addr) != 0) continue;
      int fd = BoundSocket(e.af, addr.c_str(), QORLIN_PORT);
      if (fd < 0) return -1;
      auto r = std::make_unique<Responder>();
      r->fd = fd;
      r->thread = std::thread(ResponderLoop, fd);
      s.responders.emplace(addr, std::move(r));
    }
    return 0;
  }
  return ReplaceSetLocked(kProbed, list);
}

// The text must match what inet_ntop gives for the peer: a delay stored under 0:0:0:0:0:0:0:1 is
// not found for ::1. Zero or a negative delay removes the entry. It works before set-up too.
int qorlin_pingmesh_lat_inject(const char *src_ip, int32_t delay_us) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (src_ip == nullptr || Fail("lat_inject")) return -1;
  if (delay_us <= 0) {
    s.delays.erase(src_ip);
  } else {
    s.delays[src_ip] = delay_us;
  }
  return 0;
}

int qorlin_pingmesh_jitter_monitor(uint32_t win_idx, uint32_t pkt_idx, uint32_t size_flag) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (!s.inited || win_idx >= QORLIN_WIN_MAX || pkt_idx >= QORLIN_PKT_MAX || Fail("jitter_monitor")) return -1;
  for (uint32_t i = 0; i < s.sets[kProbed].size(); ++i) {
    // A port_num of 0 still probes one port, and 12 probes 8. The port is only a position in the
    // results: all of an entry's probes leave from its one socket for QORLIN_PORT.
    uint32_t ports = std::clamp<uint32_t>(s.sets[kProbed][i]->e.port_num, 1, QORLIN_PORT_MAX);
    for (uint32_t p = 0; p < ports; ++p) SendLocked(kProbed, i, p, win_idx, pkt_idx, size_flag);
  }
  return 0;
}

int qorlin_pingmesh_get_monitor_data(qorlin_pingmesh_monitor_plan *plan) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (plan == nullptr || !s.inited || Fail("get_monitor_data")) return -1;
  // The measured set is not cleared here, so its results stay for the first read-out after the
  // script is removed.
  if (s.scripted) {
    memcpy(plan, s.scripted.get(), sizeof(*plan));
    return 0;
  }
  ReadOutLocked(kProbed, plan);
  return 0;
}

int qorlin_pingmesh_sign_drop_ping_entry(const qorlin_pingmesh_ping_list *list) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (!ListUsable(list) || !s.inited || Fail("sign_drop_ping_entry")) return -1;
  // A loop-back destination has no special meaning here: the list becomes the drop set and starts
  // no responder.
  return ReplaceSetLocked(kDrop, list);
}

int qorlin_pingmesh_drop_jitter_monitor(const qorlin_pingmesh_ping_entry *entry, uint32_t size_flag) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (entry == nullptr || !s.inited || Fail("drop_jitter_monitor")) return -1;
  for (uint32_t i = 0; i < s.sets[kDrop].size(); ++i) {
    const qorlin_pingmesh_ping_entry &e = s.sets[kDrop][i]->e;
    // Addresses are compared as text, within 46 bytes because the caller's entry has not been
    // checked for a terminator. The first match is probed, so a duplicate further on is not
    // reached.
    if (e.af == entry->af && strncmp(e.src_ip_addr.ipv6_addr, entry->src_ip_addr.ipv6_addr, 46) == 0 &&
        strncmp(e.dest_ip_addr.ipv6_addr, entry->dest_ip_addr.ipv6_addr, 46) == 0) {
      SendLocked(kDrop, i, 0, 0, 0, size_flag);
      return 0;
    }
  }
  return -1;
}

int qorlin_pingmesh_get_drop_monitor_data(qorlin_pingmesh_monitor_plan *plan) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (plan == nullptr || !s.inited || Fail("get_drop_monitor_data")) return -1;
  ReadOutLocked(kDrop, plan);
  return 0;
}

int autoqos_heuristic_main(const autoqos_usr_param *para) {
  if (para == nullptr || para->auto_qos_num <= 0 || para->auto_qos_num > AUTOQOS_PORT_MAX) return -1;
  if (nrv_root()[0] == '\0') return -1;  // no QoS set-up on a real node in this build
  std::string line = "autoqos_heuristic_main";
  for (int i = 0; i < para->auto_qos_num; ++i) {
    // A name may fill all 16 bytes without a terminator, hence the bounded length. One port eth0
    // in mode 1 adds " [eth0=1]" to the line.
    line += " [" + std::string(para->total_dev_name[i], strnlen(para->total_dev_name[i], 16)) + "=" +
            std::to_string(para->mode[i]) + "]";
  }
  std::ofstream out(nrv_rooted("/calls"), std::ios::app);
  out << line << '\n';
  // Flushing before the stream is tested lets a failed write turn into -1.
  out.flush();
  return out ? 0 : -1;
}

void qorlin_test_script_plan(const qorlin_pingmesh_monitor_plan *plan) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (plan == nullptr) {
    s.scripted.reset();
    return;
  }
  // The plan is about 50 MB, too large for an ordinary thread stack, so the copy lives on the
  // heap.
  s.scripted = std::make_unique<qorlin_pingmesh_monitor_plan>();
  memcpy(s.scripted.get(), plan, sizeof(*plan));
}

void qorlin_test_fail(const char *operation) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  // The name must be one that a call passes to Fail, such as "jitter_monitor". Arming it twice
  // before it is used still gives one failure.
  s.fail_once.insert(operation);
}

uint32_t qorlin_test_entry_count(void) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  return static_cast<uint32_t>(s.sets[kProbed].size());
}

uint32_t qorlin_test_drop_entry_count(void) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  return static_cast<uint32_t>(s.sets[kDrop].size());
}

uint32_t qorlin_test_answers(void) {
  State &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  return s.answers;
}

}  // extern "C"
