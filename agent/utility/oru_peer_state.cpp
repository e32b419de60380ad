// Once-per-change logging of absent peers.
#include "utility/oru_peer_state.h"

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "utility/oru_log.h"

namespace {

// Peers are few (loop-back ports of local processes, files, the manager); past this many, new ones are
// not remembered and each of their failures keeps its level.
constexpr size_t kPeersMax = 256;

struct PeerState {
  bool down = false;              // its latest try failed
  std::set<std::string> echoed;   // sites that carried its failure up since it went down
};

struct Peers {
  std::mutex mu;
  std::unordered_map<std::string, PeerState> by_name;
};

Peers &P() {
  static Peers *p = new Peers;  // outlives every thread that still logs at exit
  return *p;
}

thread_local bool t_latest_failed = false;
thread_local std::string t_latest_peer;

}  // namespace

void oru_peer_try() { t_latest_failed = false; }

int oru_peer_failed(const char *peer, int level) {
  t_latest_failed = true;
  t_latest_peer = peer != nullptr ? peer : "";
  if (peer == nullptr) return level;
  std::lock_guard<std::mutex> lock(P().mu);
  auto it = P().by_name.find(peer);
  if (it == P().by_name.end()) {
    if (P().by_name.size() >= kPeersMax) return level;
    it = P().by_name.emplace(peer, PeerState{}).first;
  }
  if (it->second.down) return ORU_LOG_DEBUG;
  it->second.down = true;
  return level;
}

bool oru_peer_reached(const char *peer) {
  t_latest_failed = false;
  if (peer == nullptr) return false;
  std::lock_guard<std::mutex> lock(P().mu);
  auto it = P().by_name.find(peer);
  if (it == P().by_name.end() || !it->second.down) return false;
  it->second.down = false;
  it->second.echoed.clear();
  return true;
}

int oru_peer_echo_level(int level, const char *site) {
  if (!t_latest_failed || site == nullptr) return level;
  std::lock_guard<std::mutex> lock(P().mu);
  auto it = P().by_name.find(t_latest_peer);
  if (it == P().by_name.end()) return level;
  return it->second.echoed.insert(site).second ? level : ORU_LOG_DEBUG;
}

void oru_peer_TEST_reset() {
  std::lock_guard<std::mutex> lock(P().mu);
  P().by_name.clear();
  t_latest_failed = false;
  t_latest_peer.clear();
}

unsigned oru_retry_delay(unsigned failures, unsigned base, unsigned ceiling) {
  unsigned delay = base;
  for (unsigned i = 0; i < failures && delay < ceiling; ++i) delay = delay > ceiling / 2 ? ceiling : delay * 2;
  return delay < ceiling ? delay : ceiling;
}
