// The timer service for a test case or fixture. A test program runs all its cases in one process, and
// some of its helpers keep the service for the process's life (the channel helpers run its thread, as
// the agent does): a case starts the service only when nothing runs it, then ends it, and otherwise
// borrows the running one and leaves it be.
#pragma once

#include "utility/oru_timer.h"

namespace oru_test {

class TimerService {
 public:
  TimerService() : owned_(g_agent_timer_m_conf.max_timer == 0) { ok_ = !owned_ || agent_nrv_timer_initialize() == 0; }
  ~TimerService() {
    if (owned_) agent_nrv_timer_exit();
  }
  TimerService(const TimerService &) = delete;
  TimerService &operator=(const TimerService &) = delete;

  bool ok() const { return ok_; }

 private:
  bool owned_;
  bool ok_ = false;
};

}  // namespace oru_test
