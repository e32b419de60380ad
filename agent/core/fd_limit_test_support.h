// Test support: the soft open-files limit set for the life of an object (a user's session often starts
// at 1024, root's higher). Test code only.
#pragma once

#include <sys/resource.h>

namespace nrv_core_test {

class SoftLimit {
 public:
  // ok() when the hard limit allows soft and it was set.
  explicit SoftLimit(rlim_t soft) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0 && saved_.rlim_max >= soft;
    struct rlimit rl = saved_;
    rl.rlim_cur = soft;
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &rl) == 0;
  }
  ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftLimit(const SoftLimit &) = delete;
  SoftLimit &operator=(const SoftLimit &) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

}  // namespace nrv_core_test
