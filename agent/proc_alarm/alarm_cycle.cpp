// The collecting thread: one cycle every two minutes, gathering through the rows of g_alarm_array,
// waiting until the channel has completed every query counted as sent, then sending each alarm once.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "alarm/oru_agent_alarm.h"
#include "core/agent_threads.h"
#include "fml/fml.h"
#include "handlers/agent_cluster_check.h"
#include "monitor/agent_watchdog.h"
#include "proc_alarm/proc_alarm.h"
#include "utility/agent_thread_slots.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

constexpr unsigned kAlarmCycleSeconds = 120;
std::atomic<unsigned> g_sleep_seconds{kAlarmCycleSeconds};

// Copies a storage process's text field up to its first NUL: never past the source field, and
// always terminated inside the destination.
void copy_alarm_text(char *dst, size_t dst_size, const char *src, size_t src_size) {
  size_t n = strnlen(src, src_size);
  n = std::min(n, dst_size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void send_one_alarm(const alarm_entry_t &a) {
  PrintAlarmInfo(&a);
  FML_ALARM_STRU om{};
  om.i_internal_id = a.i_internal_id;
  om.i_alarm_type = a.i_alarm_type;
  om.i_alarm_level = a.i_alarm_level;
  om.i_alarm_cause = a.i_alarm_cause;
  om.i_dt_time = a.i_dt_time;
  copy_alarm_text(om.sv_moc, sizeof om.sv_moc, a.sv_moc, sizeof a.sv_moc);
  copy_alarm_text(om.sv_resourceID, sizeof om.sv_resourceID, a.sv_resourceID, sizeof a.sv_resourceID);
  copy_alarm_text(om.sv_location_info, sizeof om.sv_location_info, a.sv_location_info, sizeof a.sv_location_info);
  copy_alarm_text(om.sv_additional_info, sizeof om.sv_additional_info, a.sv_additional_info,
                  sizeof a.sv_additional_info);
  int ret = OM_SendAlarm(&om);
  if (ret != FML_OK) ORU_LOG(ORU_LOG_ERROR, "send alarm %lld failed, ret %d", static_cast<long long>(a.i_internal_id), ret);
}

uint16_t load16(const uint16_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

}  // namespace

const get_process_alarm_info g_alarm_array[ALARM_ARRAY_NUM] = {
    {"MDC", 15, 0x19000132, get_service_alarm_info},
    {"VBS", 15, 0x29700083, get_vbs_alarm_info},
    {"OSD", 15, 0x33000200, get_osd_alarm_info},
    {"UVO", 0, 0, get_uvo_alarm_info},
};

void alarm_collect_set_sleep_seconds(unsigned seconds) { g_sleep_seconds = seconds; }

void PrintAlarmInfo(const alarm_entry_t *a) {
  if (a == nullptr) return;
  ORU_LOG(ORU_LOG_INFO,
          "alarmid=%d, type=%d, level=%d, cause=%d, time=%d, moc=%.128s, resourceID=%.20s, location_info=%.256s, "
          "additional_info=%.256s",
          static_cast<int>(a->i_internal_id), a->i_alarm_type, a->i_alarm_level, a->i_alarm_cause, a->i_dt_time,
          a->sv_moc, a->sv_resourceID, a->sv_location_info, a->sv_additional_info);
}

int append_alarm_error_record(all_process_alarm_t *all, int status, const char *name, const char *para) {
  auto *rec = static_cast<process_alarm_info_t *>(calloc(1, sizeof(process_alarm_info_t)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc alarm info error");
    return DA_ERR_MALLOC_FAIL;
  }
  rec->status = status;
  snprintf(rec->process_name, sizeof rec->process_name, "%s", name != nullptr ? name : "");
  snprintf(rec->process_para, sizeof rec->process_para, "%s", para != nullptr ? para : "");
  uint16_t slot = __atomic_fetch_add(&all->alarm_index, 1, __ATOMIC_ACQ_REL);
  if (slot >= ALARM_COLLECT_SLOTS) {
    // The collection has a fixed number of slots; a record past the last one is dropped, not written.
    ORU_LOG(ORU_LOG_ERROR, "no alarm slot left for %s %s", rec->process_name, rec->process_para);
    free(rec);
    return 1;
  }
  all->process_alarms[slot] = rec;
  return 0;
}

int agent_alarm_collect_cycle() {
  auto *all = static_cast<all_process_alarm_t *>(calloc(1, sizeof(all_process_alarm_t)));
  if (all == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc all process alarms error");
    return 1;
  }
  char manager_ip[64] = {0};
  (void)get_alarm_fetch_manager_ip(manager_ip, sizeof manager_ip);
  for (const get_process_alarm_info &row : g_alarm_array) {
    int ret = row.func(row.process_name, row.timeout, row.type, all, manager_ip);
    if (ret == 0) continue;
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "get %s error", row.process_name);
    if (append_alarm_error_record(all, ret, row.process_name, "") == DA_ERR_MALLOC_FAIL) break;
  }
  // Every query counted as sent is completed once by the channel, by its answer or its time-out.
  for (int waits = 1; load16(&all->recv_process_num) != load16(&all->send_process_num); ++waits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ORU_LOG(ORU_LOG_ERROR, "wait 0.1*%ds, send %d, recv %d", waits, load16(&all->send_process_num),
            load16(&all->recv_process_num));
  }
  const uint16_t records = std::min<uint16_t>(load16(&all->alarm_index), ALARM_COLLECT_SLOTS);
  for (uint16_t i = 0; i < records; ++i) {
    process_alarm_info_t *rec = all->process_alarms[i];
    if (rec == nullptr) continue;
    ORU_LOG(ORU_LOG_INFO, "process name=%.64s, para = %.64s, alarm_num=%d, status = %d", rec->process_name,
            rec->process_para, static_cast<int>(rec->alarm_num), rec->status);
    for (uint32_t k = 0; k < rec->alarm_num; ++k) send_one_alarm(rec->alarms[k]);
    free(rec);
  }
  free(all);
  return 0;
}

void *agent_heartbeat_get_alarm_thread(void *) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent add agent_heartbeat_get_alarm_thread success, start to handle alarm.");
  agent_regsiter_inner_thread(AGENT_HEARTBEAT_GET_ALARM_T, kAlarmCycleSeconds, nullptr);
  while (g_norvane_agent_loop_flag) {
    // On the schedule clock, so that a sandboxed agent's shortened seconds shorten the cycle too; a
    // stop ends the sleep.
    nrv_schedule_sleep_while_ms(static_cast<unsigned long>(g_sleep_seconds.load()) * 1000ul,
                                &g_norvane_agent_loop_flag);
    if (!g_norvane_agent_loop_flag) break;
    agent_thread_set_hb(AGENT_HEARTBEAT_GET_ALARM_T);
    (void)agent_alarm_collect_cycle();
  }
  agent_unregsiter_inner_thread(AGENT_HEARTBEAT_GET_ALARM_T);
  return nullptr;
}

int start_heartbeat_get_alarm_thread_service() {
  pthread_t tid;
  int ret = pthread_create(&tid, nullptr, agent_heartbeat_get_alarm_thread, nullptr);
  if (ret != 0) {
    start_thread_print_err(ret, "failed to create the alarm collection thread");
    return 1;
  }
  pthread_setname_np(tid, "get_alarm");
  pthread_detach(tid);
  return 0;
}
