// Once-per-change logging of absent peers.
#include "utility/oru_peer_state.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "utility/oru_log.h"

namespace {

// Peers are few (loop-back ports of local processes); past this many, new ones are not remembered and
// each of their failures keeps its level.
constexpr size_t kPeersMax = 256;

struct Peers {
  std::mutex mu;
  std::unordered_map<std::string, bool> down;  // peer -> its latest try failed
};

Peers &P() {
  static Peers *p = new Peers;  // outlives every thread that still logs at exit
  return *p;
}

thread_local bool t_latest_failed = false;

}  // namespace

void oru_peer_try() { t_latest_failed = false; }

int oru_peer_failed(const char *peer, int level) {
  t_latest_failed = true;
  if (peer == nullptr) return level;
  std::lock_guard<std::mutex> lock(P().mu);
  auto it = P().down.find(peer);
  if (it == P().down.end()) {
    if (P().down.size() < kPeersMax) P().down.emplace(peer, true);
    return level;
  }
  if (it->second) return ORU_LOG_DEBUG;
  it->second = true;
  return level;
}

bool oru_peer_reached(const char *peer) {
  t_latest_failed = false;
  if (peer == nullptr) return false;
  std::lock_guard<std::mutex> lock(P().mu);
  auto it = P().down.find(peer);
  if (it == P().down.end() || !it->second) return false;
  it->second = false;
  return true;
}

int oru_peer_echo_level(int level) { return t_latest_failed ? ORU_LOG_DEBUG : level; }

void oru_peer_TEST_reset() {
  std::lock_guard<std::mutex> lock(P().mu);
  P().down.clear();
  t_latest_failed = false;
}

unsigned oru_retry_delay(unsigned failures, unsigned base, unsigned ceiling) {
  unsigned delay = base;
  for (unsigned i = 0; i < failures && delay < ceiling; ++i) delay = delay > ceiling / 2 ? ceiling : delay * 2;
  return delay < ceiling ? delay : ceiling;
}
