// How often the refusal of one peer user is said at its level: a local user's one request may come on
// more than one connection (a client that probes the port after it was refused), and a user who keeps
// trying must not fill the run log. The first refusal of a key in a window is said at the level asked;
// the rest of the window goes at debug, counted, and the next line at that level tells how many.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>

namespace nrv_core {

class refusal_said {
 public:
  struct say {
    int level;
    unsigned long since;  // refusals of the key said at debug since its last line at the level
  };
  explicit refusal_said(long window_ms) : window_ms_(window_ms) {}
  // A refusal of key at now_ms (a monotonic clock).
  say next(int64_t key, long now_ms, int level);
  // Every key forgotten (tests).
  void forget();

 private:
  struct entry {
    long said_at_ms;
    unsigned long since;
  };
  const long window_ms_;
  std::mutex mu_;
  std::map<int64_t, entry> keys_;
};

// The plain port's refusals: ten seconds per peer user.
refusal_said &plain_port_refusals();
long refusal_now_ms();

}  // namespace nrv_core
