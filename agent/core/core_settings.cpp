#include "core/core_settings.h"

#include <atomic>

namespace {
std::atomic<long> g_conn_timeout_ms{60000};
}  // namespace

namespace nrv_core {

long conn_timeout_ms() { return g_conn_timeout_ms.load(); }
void TEST_set_conn_timeout_ms(long ms) { g_conn_timeout_ms = ms; }

}  // namespace nrv_core
