// The once-a-second work of the three logs on the agent timer: flush at the flush period, separate at
// the separation period, back up after a separation.
#include "utility/oru_log_tick.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>

#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_flood.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_upcalls.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_timer.h"

namespace {

constexpr int kDefaultFlushMs = 500;
constexpr int kMaxFlushMs = 30000;
constexpr int kDefaultSeparateMin = 15;
constexpr int kMaxSeparateMin = 60;
constexpr int kMsPerMinute = 60000;
constexpr int kTickBackupTimeoutS = 600;
constexpr int kDefaultCapacityThreshold = 80;

bool g_tick_timer_set = false;
nrv_u32 g_tick_timer_id = 0;

// 0 and the value's number (0 when it isn't one), or 1 when the key is missing.
int read_number(const char *path, const char *key, int *out) {
  char *value = nullptr;
  if (oru_log_get_conf_var(path, key, &value) != 0) return 1;
  *out = atoi(value);
  free(value);
  return 0;
}

}  // namespace

void oru_log_init_interval() {
  char conf[ORU_DIR_LEN];
  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) != 0) conf[0] = '\0';
  int v = 0;
  if (read_number(conf, "ds_log_fflush_interval", &v) != 0 || v <= 0 || v > kMaxFlushMs) {
    oru_syslog(LOG_INFO, "Can't get fflush file interval from %s file,set default values =%d.", conf, kDefaultFlushMs);
    v = kDefaultFlushMs;
  } else {
    v = (v + kDefaultFlushMs - 1) / kDefaultFlushMs * kDefaultFlushMs;
  }
  norvane_agent_logger.oru_log_fflush_interval = v;

  int minutes = 0;
  if (read_number(conf, "ds_log_separate_inerval", &minutes) != 0) {
    oru_syslog(LOG_INFO, "Can't get separate file interval from %s file,set default  values =%d.", conf,
               kDefaultSeparateMin);
    minutes = kDefaultSeparateMin;
  } else if (minutes < 1 || minutes > kMaxSeparateMin) {
    oru_syslog(LOG_INFO, "Can't get separate file interval from %s file,set default values=%d.", conf,
               kDefaultSeparateMin);
    minutes = kDefaultSeparateMin;
  }

  char agent_conf[ORU_DIR_LEN];
  if (DumpNorvaneAgentConfFilePath(agent_conf, sizeof(agent_conf)) != 0) agent_conf[0] = '\0';
  int backup = 0;
  if (read_number(agent_conf, "server_log_backup_interval", &backup) != 0) {
    oru_syslog(LOG_INFO, "Can't get service separate file interval from %s file,set default values=%d.", agent_conf,
               kDefaultSeparateMin);
    backup = 0;
  } else if (backup < 1 || backup > kMaxSeparateMin) {
    oru_syslog(LOG_INFO, "Can't get service separate file interval from %s file,set default values =%d.",
               agent_conf, kDefaultSeparateMin);
  }
  // The service logs are backed up at their own period; the agent's separation must fall on it.
  if (backup == 0 || minutes % backup != 0) {
    minutes = kDefaultSeparateMin;
    oru_syslog(LOG_INFO, "log interval illegal");
  }
  norvane_agent_logger.oru_log_separate_interval = minutes * kMsPerMinute;
}

int oru_log_tick_start() {
  norvane_agent_logger.oru_log_serparate_time = norvane_agent_logger.oru_log_separate_interval;
  nrv_u32 id = 0;
  if (agent_nrv_timer_create(oru_log_flush_file_check, ORU_LOG_TICK_MS, NRV_TIMER_MODE_PERIODIC, &id) != 0) {
    oru_syslog(LOG_INFO, "init log_timer failed\n");
    return 1;
  }
  g_tick_timer_id = id;
  g_tick_timer_set = true;
  return 0;
}

void oru_log_tick_stop() {
  if (!g_tick_timer_set) return;
  g_tick_timer_set = false;
  (void)agent_nrv_timer_delete(g_tick_timer_id);
}

int oru_log_change_file(const char *time) {
  char path[ORU_LOG_PATH_LEN];
  char name[ORU_LOG_PATH_LEN];
  if (oru_log_inner::rooted(ORU_LOG_RUN_FILE, path, sizeof(path)) != 0 ||
      oru_log_inner::separate_name(ORU_LOG_RUN_DIR, "norvane_agent.log", time, name, sizeof(name)) != 0) {
    return -1;
  }
  if (rename(path, name) != 0) {
    oru_log_inner::syslog_errno(errno, path);
    oru_syslog(LOG_INFO, "rename failed.oldname=%s,newname=%s\n", path, name);
    return -1;
  }
  return 0;
}

int oru_log_backup(const char *time) {
  char dir[ORU_DIR_LEN];
  if (time == nullptr || DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  auto setting = OruGetUpcalls().log_capacity_threshold;
  int threshold = setting != nullptr ? setting() : kDefaultCapacityThreshold;
  char cmd[1024];
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s %s %d", dir, "norvane_agent_handle.sh", "log_backup", time, threshold);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(cmd)) return 1;
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kTickBackupTimeoutS);
  return rsp.status != 0 ? 1 : 0;
}

void oru_log_flush_file_check(const void *) {
  struct timeval tv;
  struct tm now;
  if (gettimeofday(&tv, nullptr) != 0 || localtime_r(&tv.tv_sec, &now) == nullptr) return;
  char time_text[64];
  if (strftime(time_text, sizeof(time_text), "%F_%H-%M-%S", &now) == 0) {
    oru_syslog(LOG_INFO, "strftime failed.\n");
    return;
  }

  oru_log_inner::write_lock();
  if (oru_log_inner::run_lock_bounded() != 0) {
    oru_log_inner::write_unlock();
    return;
  }
  log_statistics_del_record();
  norvane_agent_log_t &log = norvane_agent_logger;
  bool flush = false;
  bool separate = false;
  log.oru_log_fflush_time += ORU_LOG_TICK_MS;
  if (log.oru_log_fflush_time >= log.oru_log_fflush_interval) {
    flush = true;
    log.oru_log_fflush_time = 0;
  }
  log.oru_log_serparate_time += ORU_LOG_TICK_MS;
  if (log.oru_log_serparate_time >= log.oru_log_separate_interval) {
    separate = true;
    log.oru_log_serparate_time = 0;
  }
  size_t len = 0;
  position_log_t &buf = log.oru_log_in_buf;
  if (flush && buf.begin != nullptr && g_log_tmp_buff != nullptr) {
    len = static_cast<size_t>(buf.tail - buf.begin);
    memcpy(g_log_tmp_buff, buf.begin, len);
    oru_log_reset_buf(&buf);
  }
  oru_log_inner::run_unlock();

  if (flush && len > 0) {
    oru_log_buf_to_file_inner(g_log_tmp_buff, len, 1);
    memset(g_log_tmp_buff, 0, len);
  }
  oru_log_inner::write_unlock();

  if (separate) {
    (void)oru_log_change_file(time_text);
    if (oru_log_inner::run_lock_bounded() != 0) return;
    char version[256];
    size_t vlen = oru_log_inner::version_line(version, sizeof(version));
    (void)oru_log_inner::buf_put(&buf, version, vlen);
    oru_log_inner::run_unlock();
  }
  if (flush) {
    oru_write_sub_health_log_to_file();
    oru_write_audit_log_to_file();
  }
  if (separate) {
    oru_audit_log_separate_file(time_text);
    oru_sub_health_log_separate_file(time_text);
    if (__atomic_load_n(&log.oru_log_back_up_switch, __ATOMIC_RELAXED) != 0) (void)oru_log_backup(time_text);
    oru_audit_log_backup(time_text);
    tzset();
  }
}
