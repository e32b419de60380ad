// A table of calls that a folder above registers at start and the client reads at each use: copied in
// and out under a mutex, so a registration never tears a read.
#pragma once

#include <mutex>

template <typename T>
class cmc_hook_table {
 public:
  void set(const T *calls) {
    std::lock_guard<std::mutex> guard(mu_);
    calls_ = calls != nullptr ? *calls : T{};
  }
  T get() {
    std::lock_guard<std::mutex> guard(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  T calls_{};
};
