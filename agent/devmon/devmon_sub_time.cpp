#include "devmon/devmon_sub_time.h"

#include <atomic>

namespace {
std::atomic<long> g_subscribe_nic_time{0};
}  // namespace

long get_subcribe_nic_msg_time() { return g_subscribe_nic_time.load(); }
void set_subcribe_nic_msg_time(long seconds) { g_subscribe_nic_time.store(seconds); }
