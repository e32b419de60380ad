#include "disk_health/third_service.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "component_monitor/component_service.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "core/agent_threads.h"
#include "disk/board_identity.h"
#include "disk/component_disk_hooks.h"
#include "disk/disk_records.h"
#include "disk/ds_lock.h"
#include "disk/sys_disk.h"
#include "disk/zk_switch.h"
#include "disk_health/m2_check.h"
#include "disk_health/partition_check.h"
#include "disk_health/sdi_ep_check.h"
#include "disk_health/temp_service.h"
#include "monitor/agent_watchdog.h"
#include "utility/agent_thread_slots.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

bool g_sys_raid_flag = true;

namespace {

constexpr int kRaidPeriod = 300;
constexpr int kThirdScriptTimeout = 10;
constexpr int kRepCcdbSkipSlot = 130;
constexpr int kMetadiskPeriod = 10;
constexpr int kSubhealthPeriod = 5;

// (notify type, notify-flag slot) of the resume, in order.
const int g_ds_notify_table[7][2] = {{5, 0}, {2, 1}, {3, 2}, {1, 3}, {6, 4}, {4, 6}, {8, 7}};

int HandlerStatus(const char *sub, shell_rsp *rsp) {
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) return 1;
  std::string cmd = std::string(handler) + " " + sub;
  shell_operate(cmd.c_str(), rsp, kThirdScriptTimeout);
  return rsp->status;
}

void SleepSeconds(int seconds) {
  nrv_wait_sleep_while_ms(static_cast<unsigned long>(seconds) * 1000ul, &g_norvane_agent_loop_flag);
}

bool *NeedResume(int process_type) {
  static bool rep_shadow = false;
  switch (process_type) {
    case DS_PROCESS_ZK:
      return &g_ds_need_resume_zk;
    case DS_PROCESS_DAZ_CCDB:
      return &g_ds_need_resume_daz_ccdb;
    case DS_PROCESS_REP_CCDB:
      rep_shadow = g_ds_need_resume_rep_ccdb.load();
      return &rep_shadow;
    default:
      return nullptr;
  }
}

void *update_metadisk_info_service(void *) {
  pthread_setname_np(pthread_self(), "metadisk_update");
  ORU_LOG(ORU_LOG_INFO, "Starting timer for update metadisk info thread....");
  agent_regsiter_inner_thread(AGENT_METADISK_INFO_UPDATE_T, 120, nullptr);
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_METADISK_INFO_UPDATE_T);
    update_sys_disk_cache();
    SleepSeconds(kMetadiskPeriod);
    ds_update_sysdisk_info();
    if (!g_node_role_is_compute) ds_update_metadisk_info();
  }
  agent_unregsiter_inner_thread(AGENT_METADISK_INFO_UPDATE_T);
  return nullptr;
}

void *agent_third_service(void *) {
  pthread_setname_np(pthread_self(), "third_service");
  ORU_LOG(ORU_LOG_INFO, "Starting timer for zk server thread....");
  agent_regsiter_inner_thread(AGENT_THIRD_T, 60, nullptr);
  auto st = std::make_unique<ThirdServiceState>();
  if (!g_node_role_is_compute) {
    ds_update_metadisk_info();
    ds_update_sysdisk_info();
  }
  shell_rsp rsp{};
  g_ds_ccdb_ok = HandlerStatus("check_dr_ccdb_server_exist", &rsp) == 0;
  if (!g_ds_ccdb_ok) ORU_LOG(ORU_LOG_INFO, "no dr ccdb process.");
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_THIRD_T);
    st->count += 1;
    SleepSeconds(1);
    if (g_norvane_agent_loop_flag == 0) break;
    agent_third_service_cycle(st.get());
  }
  agent_unregsiter_inner_thread(AGENT_THIRD_T);
  return nullptr;
}

void *agent_sysdisk_subhealth_service(void *) {
  pthread_setname_np(pthread_self(), "sysdisk_subhlth");  // at most 15 characters, or the name is refused
  ORU_LOG(ORU_LOG_INFO, "Starting timer for sysdisk subhealth thread....");
  ds_init_m2_disk_notify_flag();
  ds_init_check_sys_raid_env();
  agent_regsiter_inner_thread(AGENT_SYSDISK_SUBHEALTH_T, kSubhealthPeriod, nullptr);
  SysDiskSubhealthState st;
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_SYSDISK_SUBHEALTH_T);
    st.count += 1;
    SleepSeconds(kSubhealthPeriod);
    if (g_norvane_agent_loop_flag == 0) break;
    agent_sysdisk_subhealth_cycle(&st);
  }
  agent_unregsiter_inner_thread(AGENT_SYSDISK_SUBHEALTH_T);
  return nullptr;
}

}  // namespace

ThirdServiceState::ThirdServiceState() {
  for (int *a : {notify_zk, notify_daz, notify_rep, notify_sys[0], notify_sys[1]}) {
    for (int i = 0; i < DS_NOTIFY_FLAG_NUM; ++i) a[i] = -1;
  }
  memset(slow, 0, sizeof(slow));
  memset(io, 0, sizeof(io));
}

void ds_resume_check(int process_type, int *notify_flag) {
  bool *need = NeedResume(process_type);
  if (need == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process type is unknown, process_type=%d", process_type);
    return;
  }
  if (!*need || notify_flag == nullptr) return;
  bool failed = false;
  for (const auto &row : g_ds_notify_table) {
    if (notify_flag[row[1]] == 1) continue;
    ORU_LOG(ORU_LOG_INFO, "resume all metadisk subhealth alarm. notify_type=%d", row[0]);
    if (ds_notify(process_type, row[0], DS_RESUME, -1, "unknown", "unknown") == 0) {
      notify_flag[row[1]] = 1;
    } else {
      failed = true;
    }
  }
  if (!failed) {
    if (process_type == DS_PROCESS_REP_CCDB) {
      g_ds_need_resume_rep_ccdb = false;
    } else {
      *need = false;
    }
  }
  ds_update_metadisk_info();
  ds_update_sysdisk_info();
}

void RaidPeriodCheck(int *counter, int sys_disk_num, int sys_raid_type, int *notify_flag_sys) {
  if (counter == nullptr) return;
  if (*counter < kRaidPeriod) {
    *counter += 1;
    return;
  }
  if (sys_raid_type == 0 && sys_disk_num == 1) {
    sys_disk_raid_state_handle(DS_PROCESS_SYS_DISK, notify_flag_sys);
    *counter = 0;
  }
}

void agent_third_service_cycle(ThirdServiceState *st) {
  if (st == nullptr) return;
  uint32_t count = st->count;
  if (g_node_role_is_compute) {
    check_and_alarm_ep_status(count);
    return;
  }
  (void)zk_cleanup(count);
  ds_resume_check(DS_PROCESS_ZK, st->notify_zk);
  ds_resume_check(DS_PROCESS_DAZ_CCDB, st->notify_daz);
  ds_resume_check(DS_PROCESS_REP_CCDB, st->notify_rep);
  // Only the SMART checks read the detailed list, and only in their cycles: the scan (a DIDO service
  // round trip, retried while the service is away) is not made in the cycles between.
  std::unique_ptr<ds_dm_dev_lis_t> list;
  if (count % ds_zk_disk_check_interval() == 0) {
    list.reset(new (std::nothrow) ds_dm_dev_lis_t());
    if (!list) {
      ORU_LOG(ORU_LOG_ERROR, "malloc p_tmp_dev_list error");
      return;
    }
    if (ds_get_disk_info_from_dido(list.get(), 3) != 0) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "get disk info failed");
      return;
    }
  }
  int disk_num = 0, raid_type = 0;
  {
    DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    disk_num = g_ds_sys_disk_info.disk_num;
    raid_type = g_ds_sys_disk_info.raid_type;
  }
  if (disk_num == 1 || disk_num == 2) {
    for (int d = 0; d < disk_num; ++d) ds_sys_slow_disk_check(count, d, &st->slow[d], st->notify_sys[d]);
    for (int d = 0; d < disk_num; ++d)
      ds_sysdisk_io_block_check(count, d, DS_PROCESS_SYS_DISK, &st->io[d], st->notify_sys[d]);
    for (int d = 0; d < disk_num; ++d) ds_sys_dido_check(count, d, st->notify_sys[d], list.get());
  }
  if (disk_num > 0) RaidPeriodCheck(&st->raid_counter, disk_num, raid_type, st->notify_sys[0]);
  int zk_slot = -1, daz_slot = -1;
  {
    DsLocked lock(&g_ds_metadisk_info_zk.ds_disk_info_lock);
    zk_slot = g_ds_metadisk_info_zk.dev_slot;
  }
  if (IsCheckDiskHealthCheck(zk_slot)) {
    ORU_LOG(ORU_LOG_DEBUG, "start zk disk health check.");
    ds_dido_check(count, DS_PROCESS_ZK, st->notify_zk, list.get());
  }
  {
    DsLocked lock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
    daz_slot = g_ds_metadisk_info_daz_ccdb.dev_slot;
  }
  if (IsCheckCcdbDiskHealthCheck(daz_slot)) ds_dido_check(count, DS_PROCESS_DAZ_CCDB, st->notify_daz, list.get());
  rep_ccdb_vol_t vol{};
  if (ds_get_rep_ccdb_vol(&vol) == 0 && g_ds_ccdb_ok) {
    ORU_LOG(ORU_LOG_DEBUG, "start rep ccdb disk health check.");
    if (vol.slot != kRepCcdbSkipSlot) ds_dido_check(count, DS_PROCESS_REP_CCDB, st->notify_rep, list.get());
  }
}

void ds_init_check_sys_raid_env() {
  shell_rsp rsp{};
  if (HandlerStatus("sys_raid_env_check", &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "software_raid_status_check failed!. command=%s cmd_rsp.status:%d", "sys_raid_env_check",
            rsp.status);
    return;
  }
  int v = 0;
  if (sscanf(rsp.value, "%d", &v) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,rsp=%s", rsp.value);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "ds_init_check_sys_raid_env success. cmd_rsp.value=%d", v);
  g_sys_raid_flag = v != 0;
}

void agent_sysdisk_subhealth_cycle(SysDiskSubhealthState *st) {
  if (st == nullptr) return;
  if (g_sys_raid_flag) software_raid_status_check(st->count);
  ds_m2_disk_flush_capability_check(st->count);
  ds_m2_disk_link_downspeed_check(st->count, &st->flush_flag, &st->link0, &st->link1);
}

int StartThirdThreadService() {
  if (!g_node_role_is_compute &&
      start_detached_thread(update_metadisk_info_service, "failed to create timer for update metadisk info thread") != 0) {
    return 1;
  }
  if (start_detached_thread(agent_third_service, "failed to create timer for zkrestart thread") != 0) return 1;
  int board = GetCtrlBoardType();
  ORU_LOG(ORU_LOG_INFO, "norvane_cluster_status_info.baseboard_type is %d", board);
  bool temp_board = board == 1 || board == 2 || (board >= 4 && board <= 8);
  if (temp_board && g_agent_sys_val.is_storage_ostrin != 0 && g_nodeRoleIsStorage) {
    if (start_detached_thread(agent_cpu_tuyere_temp_mon_service, "failed to create timer for cpu and inlet tem mon thread") != 0) {
      return 1;
    }
    if (start_detached_thread(agent_disk_temp_check_service, "failed to create timer for disk tem mon thread") != 0) return 1;
  }
  if (g_node_role_is_compute) {
    ORU_LOG(ORU_LOG_INFO, "The node is compute ,no need disk subhealth detect");
    return 0;
  }
  return start_detached_thread(agent_sysdisk_subhealth_service, "failed to create timer for sysdisk subhealth thread");
}
