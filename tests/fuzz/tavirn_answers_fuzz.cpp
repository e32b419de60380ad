// The first-series alarm tasks' readers of their scripts' answers on arbitrary text: the BMC state, the
// expander sensors' JSON (both expander generations) and the PHY rates' JSON. Every entry keeps its
// expander id and ends in one of the task's states.
#include <stdint.h>

#include <string>

#include "disk/hw_alarm_service.h"
#include "disk/hw_alarm_tavirn.h"

namespace {

bool known(phy_status_t s) {
  switch (s) {
    case phy_status_t::PHY_STATUS_OK:
    case phy_status_t::PHY_STATUS_SPEED_DOWN:
    case phy_status_t::PHY_STATUS_UNKNOWN:
    case phy_status_t::PHY_STATUS_OTHERS:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);  // cut at the first NUL, as a script's value
  bmc_status_t bmc = BMC_STATUS_INIT;
  if (parse_bmc_service_status(text.c_str(), &bmc) == 0 && (bmc < 1 || bmc > 8)) __builtin_trap();

  const int ids[TAVIRN_EXP_NUM] = {1, 3, 4, -1};
  for (int type : {TAVIRN_4861_EXP_BEFOR_5307, TAVIRN_4861_EXP_5307_AND_AFTER}) {
    TavirnExpCtx ctx{};
    ctx.srvHdType = type;
    for (int i = 0; i < TAVIRN_EXP_NUM; ++i) ctx.last_exp_info[i].exp_id = ids[i];
    exp_info_t out[TAVIRN_EXP_NUM];
    (void)parse_expander_work_status(text.c_str(), &ctx, out);
    for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
      if (out[i].exp_id != ids[i]) __builtin_trap();
      if (out[i].status != EXP_STATUS_OK && out[i].status != EXP_STATUS_WRONG) __builtin_trap();
    }
  }

  TavirnPhyCtx phy{};
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) phy.last_status[i].exp_id = ids[i];
  exp_phy_status_t now[TAVIRN_EXP_NUM];
  (void)parse_phy_work_status(text.c_str(), &phy, now);
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    if (now[i].exp_id != ids[i]) __builtin_trap();
    if (ids[i] < 0) continue;
    for (phy_status_t s : now[i].phy_status) {
      if (!known(s)) __builtin_trap();
    }
  }
  return 0;
}
