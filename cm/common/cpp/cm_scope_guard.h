// Runs a callable on every way out of a scope (a lock's release, a callback owed), unless dismissed.
#pragma once

#include <functional>
#include <utility>

namespace torvo {

class scope_guard {
 public:
  explicit scope_guard(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {}
  ~scope_guard() {
    if (!dismissed_ && on_exit_) on_exit_();
  }
  scope_guard(const scope_guard &) = delete;
  scope_guard &operator=(const scope_guard &) = delete;
  void dismiss() { dismissed_ = true; }

 private:
  std::function<void()> on_exit_;
  bool dismissed_ = false;
};

}  // namespace torvo
