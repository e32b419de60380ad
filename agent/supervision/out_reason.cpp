#include "out_reason.h"

#include <string.h>

#include "config/oru_sys_val.h"
#include "media_white_list.h"
#include "monitor_file.h"
#include "monitor_thread.h"
#include "service_stop.h"
#include "supervision_seams.h"
#include "utility/nrv_clock.h"
#include "dido/media_status.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

int (*g_media_ready_check)(process_node_s *, int) = nullptr;

struct out_reason_row {
  int out_reason;
  void (*recover)(process_node_s *);
};

constexpr out_reason_row out_reason_callbacks[] = {
    {OSD_HIGH_TMP_L2, check_hight_temp_level2_recover}, {OSD_BLOCK_IO_LEVEL1, check_osd_delay_recover},
    {OSD_CACHE_TEMP_SLOW, check_osd_delay_recover},     {OSD_MULTI_DISK_SLOW, check_osd_delay_recover},
    {OSD_DM_NOT_READY, check_osd_delay_recover},        {OSD_DM_BLOCK_IO, check_osd_delay_recover},
};

int now_s() { return static_cast<int>(nrv_gate_time_s()); }

void log_maybe_in_monitor(const process_s &p) {
  ORU_LOG(ORU_LOG_ERROR, "the process(para=%s out_reason=%d is_monitro=%d) meybe in monitor", p.para, p.out_reason,
          p.is_monitor);
}

// Back into the monitor file and supervision; a failed step leaves out_reason set for the next cycle.
void put_osd_back(process_node_s *n) {
  process_s &p = n->process;
  if (add_monitor_process_to_file("OSD", p.para, n->poolId, OSD_PROCESS_SECTION, p.vnode_id, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd(esn:%s)add to monitor fail", p.para);
    return;
  }
  p.is_monitor = 0;
  if (modify_monitor_process_from_file("OSD", p.para, "out_reason", 0, n->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd(esn:%s)add to monitor fail", p.para);
    return;
  }
  int old = p.out_reason;
  p.out_reason = 0;
  p.detail_retcode = 0;
  p.write_conf_flag = 0;
  agent_process_init_out_reason_specail(&p.out_specail, old);
}

int delay_of(int code) {
  switch (code) {
    case OSD_BLOCK_IO_LEVEL1:
    case OSD_DM_NOT_READY:
    case OSD_DM_BLOCK_IO:
      return g_agent_sys_val.block_io_recover_time;
    case OSD_CACHE_TEMP_SLOW:
      return g_agent_sys_val.cache_temp_slow_recover_time;
    case OSD_MULTI_DISK_SLOW:
      return g_agent_sys_val.multi_disk_slow_recover_time;
    default:
      return -1;
  }
}

}  // namespace

void TEST_set_media_ready_check(int (*check)(process_node_s *, int)) { g_media_ready_check = check; }

int detail_code_is_out_specail(int code) {
  for (const out_reason_row &r : out_reason_callbacks) {
    if (r.out_reason == code) return 0;
  }
  return 1;
}

void modify_process_for_out_specail(const char *p_process, const char *p_para, const char *type, int value) {
  if (p_process == nullptr || p_para == nullptr || type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para error");
    return;
  }
  if (detail_code_is_out_specail(value) != 0 || strncmp(type, "out_reason", 10) != 0) return;
  nrv_u16 pool = NO_POOL_ID;
  if (get_osd_pool_id(p_para, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get pool_id");
    return;
  }
  (void)del_monitor_process_from_file("OSD", pool, p_para, OSD_PROCESS_SECTION);
  process_node_s *node = nullptr;
  int found = check_process_in_memory(p_process, p_para, &node);
  if (found == -1) {
    ORU_LOG(ORU_LOG_ERROR, "check process in memory error.");
    return;
  }
  if (found == -2) {
    ORU_LOG(ORU_LOG_WARN, "This process is not in memory. p_process=%s, p_para=%s", p_process, p_para);
    return;
  }
  process_monitor_t *list = nullptr;
  if (get_process_monitor(p_process, &list) != 0) return;
  {
    std::lock_guard<std::mutex> lock(list->process_monitor_lock);
    // Looked up again under the mutex: a request may have removed the record meanwhile.
    if (check_process_in_memory_no_safe(p_process, p_para, &node) != 0) return;
    ORU_LOG(ORU_LOG_INFO, "Receive specail out_reason,not poll again");
    (void)process_ret_not_to_pull_and_alarm(node, value);
    agent_process_init_out_reason_specail(&node->process.out_specail, value);
  }
  ORU_LOG(ORU_LOG_INFO, "p_process=%s, p_para=%s", p_process, p_para);
}

void agent_process_specail_out_reason_handler(process_node_s *p_process) {
  if (p_process == nullptr) return;
  for (const out_reason_row &r : out_reason_callbacks) {
    if (r.out_reason == p_process->process.out_reason) {
      r.recover(p_process);
      return;
    }
  }
}

void check_hight_temp_level2_recover(process_node_s *n) {
  process_s &p = n->process;
  if (p.out_reason != OSD_HIGH_TMP_L2) {
    log_maybe_in_monitor(p);
    return;
  }
  hight_temp_level2_t &s = p.out_specail.higth_level2_specail;
  int now = now_s();
  if (now - s.previous_check_time <= OSD_HIGH_TMP_CHECK_INTERVAL_S) return;
  int ready = osd_mainstorage_cache_check(n, OSD_HIGH_TMP_L2);
  if (ready != s.stat) {
    s.stat = ready;
    if (ready == 0) s.recover_time = now;
  }
  s.previous_check_time = now;
  if (s.stat != 0) {
    ORU_LOG(ORU_LOG_INFO, "osd(%s) is still HIGH_TMP_L2", p.para);
    return;
  }
  long still = static_cast<long>(now) - s.recover_time;
  ORU_LOG(ORU_LOG_INFO, "higth recover,still:%ld", still);
  if (still <= OSD_HIGH_TMP_READY_WINDOW_S) return;
  put_osd_back(n);
}

void check_osd_delay_recover(process_node_s *n) {
  process_s &p = n->process;
  int wait = delay_of(p.out_reason);
  if (wait < 0) {
    log_maybe_in_monitor(p);
    return;
  }
  block_io_level1_t &s = p.out_specail.block_io_level1_specail;
  ORU_LOG(ORU_LOG_DEBUG, " previous_check_time(%d).", s.previous_check_time);
  int now = now_s();
  if (s.previous_check_time == 0) {
    s.previous_check_time = now;
    ORU_LOG(ORU_LOG_INFO, "init previous_check_time(%d) ok.", s.previous_check_time);
    return;
  }
  int passed = now - s.previous_check_time;
  if (passed < wait) {
    ORU_LOG(ORU_LOG_INFO, "block_io check time now:%d time_interval:%d", passed, wait);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "block_io recover:%ld", static_cast<long>(passed));
  put_osd_back(n);
}

int osd_mainstorage_cache_check(process_node_s *n, int err_code) {
  if (g_media_ready_check != nullptr) return g_media_ready_check(n, err_code);
  char device[64] = {0};
  snprintf(device, sizeof(device), "%.63s", n->process.path);
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(n->poolId, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query pool(%hu) storage param fail", n->poolId);
    return 1;
  }
  char esn[64] = {0};
  if (pool.pool_param.stoarge_type == 1) {
    if (get_ssd_real_sn(n->process.para, esn, sizeof(esn)) != 0) return 1;
  } else {
    snprintf(esn, sizeof(esn), "%s", n->process.para);
  }
  char cache_type[64] = {0};
  if (get_pool_media_cache_type(n->poolId, cache_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get_pool_media_cache_type from pool");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "media_req.cache_type=%s", cache_type);
  agt_dido_qry_media_health_t media_req{};
  snprintf(media_req.disk_esn, sizeof(media_req.disk_esn), "%s", esn);
  snprintf(media_req.cache_type, sizeof(media_req.cache_type), "%s", cache_type);
  if (strstr(cache_type, "ssd_card") != nullptr || strstr(cache_type, "ssd_disk") != nullptr) {
    if (get_cache_esn_info("hdd", device, 0, media_req.cache_esn) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get_cache_esn_info failure");
      return 1;
    }
    ORU_LOG(ORU_LOG_DEBUG, "media_req.cache_esn=%s", media_req.cache_esn);
  }
  media_req.err_code = err_code;
  media_req.pool_id = n->poolId;
  if (agent_qry_media_status(&media_req) != 0 || media_req.status != 1) {
    ORU_LOG(ORU_LOG_ERROR, "media of osd(%s) not ready, code %d, status %d", esn, err_code, media_req.status);
    return 1;
  }
  return 0;
}
