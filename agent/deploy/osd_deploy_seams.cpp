#include "deploy/osd_deploy_seams.h"

#include <atomic>

#include "deploy/osd_monitor_add.h"

namespace {

std::atomic<int (*)(add_osd_req_v52 *, uint8_t)> g_add_osd{nullptr};
std::atomic<int (*)()> g_switch_osd{nullptr};

}  // namespace

int start_add_osd_to_monitor_v52(add_osd_req_v52 *req, uint8_t version) {
  if (auto fn = g_add_osd.load()) return fn(req, version);
  return osd_monitor_add_v52(req, version);
}

int tavirn_start_switch_osd_to_monitor_v51() {
  if (auto fn = g_switch_osd.load()) return fn();
  return osd_monitor_switch_opposite_v51();
}

void TEST_set_start_add_osd_to_monitor_v52(int (*fn)(add_osd_req_v52 *, uint8_t)) { g_add_osd = fn; }
void TEST_set_tavirn_start_switch_osd_to_monitor_v51(int (*fn)()) { g_switch_osd = fn; }
