// Waiting in tests for something another thread does: polls cond until it holds, with a real-time limit
// that only guards against a hang (never a timing check).
#pragma once

#include <chrono>
#include <thread>

namespace tvax_test {

template <typename Cond>
bool await(Cond cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tvax_test
