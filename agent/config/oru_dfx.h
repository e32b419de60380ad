// Statistics thresholds (g_agent_dfx_val, read when the statistics monitor starts) and the switches
// of a storage pool's OSD configuration file.
#pragma once

#include "utility/nrv_types.h"

typedef struct agent_dfx_val_t {
  int cpu_mon_alarm;
  int cpu_mon_resume;
  int cpu_mon_interval;
  int net_mon_alarm;
  int net_mon_resume;
  int net_mon_interval;
  int cpu_mon_urgency_alarm;
} agent_dfx_val_t;

extern agent_dfx_val_t g_agent_dfx_val;

// Read the CPU (four keys) or network (three keys) thresholds from conf/norvane_agent_dfx_conf,
// taking defaults for missing keys and resetting inconsistent pairs. Always 0.
int get_val_dfx_cpu(void *para);
int get_val_dfx_net(void *para);
// Disk verification and firmware maintenance switches of the pool ("true"/"false"); both start at 0.
// 0, or 1 when the OSD file can't be opened.
[[nodiscard]] int get_val_verification_fw(nrv_u16 poolId, nrv_u8 *verification, nrv_u8 *maintainan);
// NVDIMM switch of the pool ("open"/"close"; the last switch line wins; no line keeps the caller's
// value). 0; 1 when the file can't be opened or a switch line holds another word.
[[nodiscard]] int get_val_nvdimm_switch(nrv_u8 *nvdimm_switch, nrv_u16 poolId);
