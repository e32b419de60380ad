/*
 * Keeps process-wide limits in atomics, each with a getter and, for some, a test setter. Whichever
 * accessor of an adjustable limit runs first reads the environment through std::call_once, so
 * overrides are in place before a value is returned. The setters trigger that read too, before
 * they store; otherwise a later first read could overwrite what a test had set. The number of log
 * files is a constant outside this scheme.
 */
#include "core/core_settings.h"

#include <stdlib.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <string_view>

namespace {

std::atomic<long> g_conn_timeout_ms{60000};
std::atomic<long> g_login_grace_ms{30000};
std::atomic<size_t> g_rx_held_max{128u << 20};
std::atomic<long> g_ssl_log_max{4L << 20};
constexpr int kSslLogFiles = 5;
std::once_flag g_knobs_once;

// Test only: whole-program tests shorten these through the environment, so that a stalled peer or a
// log's size limit is reached in seconds. Read once; never set on a node.
void read_test_knobs() {
  auto knob = [](const char *name, long *out) {
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') return false;
    std::string_view s(v);
    long n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole string must be a positive decimal number: "500" is taken, while "500ms", "0" and
    // values too large for a long leave the default standing.
    if (ec != std::errc() || p != s.data() + s.size() || n <= 0) return false;
    *out = n;
    return true;
  };
  long n = 0;
  if (knob("NORVANE_TEST_CONN_TIMEOUT_MS", &n)) g_conn_timeout_ms = n;
  if (knob("NORVANE_TEST_LOGIN_GRACE_MS", &n)) g_login_grace_ms = n;
  if (knob("NORVANE_TEST_RX_HELD_MAX_BYTES", &n)) g_rx_held_max = static_cast<size_t>(n);
  if (knob("NORVANE_TEST_SSL_LOG_MAX_BYTES", &n)) g_ssl_log_max = n;
}

void knobs() { std::call_once(g_knobs_once, read_test_knobs); }

}  // namespace

namespace nrv_core {

long conn_timeout_ms() {
  knobs();
  return g_conn_timeout_ms.load();
}
void TEST_set_conn_timeout_ms(long ms) {
  knobs();
  g_conn_timeout_ms = ms;
}

long login_grace_ms() {
  knobs();
  return g_login_grace_ms.load();
}
void TEST_set_login_grace_ms(long ms) {
  knobs();
  g_login_grace_ms = ms;
}

size_t rx_held_max_bytes() {
  knobs();
  return g_rx_held_max.load();
}
void TEST_set_rx_held_max_bytes(size_t bytes) {
  knobs();
  g_rx_held_max = bytes;
}

long ssl_log_max_bytes() {
  knobs();
  return g_ssl_log_max.load();
}
int ssl_log_max_files() { return kSslLogFiles; }

}  // namespace nrv_core
