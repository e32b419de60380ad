// Test support for the framework's tests (header-only): the lines the framework logs, seen through the
// logging library's capture hook, and the fake clock that drives the per-site limiter. Every call site
// lets one line through per 83 jiffies, so a case that expects a line from a site other cases may have
// used first moves the clock past the limit (fresh()).
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "tvax_fake_clock.h"
#include "tvlog.h"

namespace nrv_frm_test {

class FrmLog {
 public:
  FrmLog() { tvlog_set_capture(&FrmLog::on_line, this); }
  ~FrmLog() { tvlog_set_capture(nullptr, nullptr); }
  FrmLog(const FrmLog &) = delete;
  FrmLog &operator=(const FrmLog &) = delete;

  // Moves the clock one second (100 jiffies): every site has its tokens back.
  void fresh() { clock_.advance_ns(1000000000ull); }
  tvax_test::FakeClock &clock() { return clock_; }

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> g(mu_);
    return texts_;
  }
  size_t count(const std::string &part) { return count_where(part, [](int) { return true; }); }
  // The lines holding part that were written at level.
  size_t count_at(int level, const std::string &part) {
    return count_where(part, [level](int l) { return l == level; });
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    texts_.clear();
    levels_.clear();
  }

 private:
  static void on_line(void *ctx, uint32_t module, int level, const char *, int, const char *, const char *text) {
    auto *self = static_cast<FrmLog *>(ctx);
    if (module != 666u && module != 1u) return;
    std::lock_guard<std::mutex> g(self->mu_);
    self->texts_.emplace_back(text);
    self->levels_.push_back(level);
  }
  template <typename Pred>
  size_t count_where(const std::string &part, Pred level_ok) {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (size_t i = 0; i < texts_.size(); ++i)
      n += level_ok(levels_[i]) && texts_[i].find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  tvax_test::FakeClock clock_;
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::vector<int> levels_;  // of texts_, one for one
};

}  // namespace nrv_frm_test
