// User logs: up to 16 log files of the storage modules beside the buffered OM log. Each slot has two
// buffer halves from its module's memory; writers append dated lines to the current half (a full half
// refuses lines until the next flush, which swaps the halves and appends the full one to the file). A
// file past 4 MiB is moved to a dated backup name and the product's housekeeping script is started to
// limit the number of backups.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "om/nrv_om_log_buf.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

constexpr int NRV_USER_LOG_NUM = 16;
constexpr off_t NRV_USER_LOG_BACKUP_SIZE = 0x3FFFFF;  // a file larger than this is backed up
constexpr nrv_u32 NRV_USER_LOG_BACKUP_NUM = 512;
#define NRV_LOG_BACKUP_SCRIPT "/OLX/script/logcbb_file_ops.sh"

typedef struct nrv_user_log_manager {
  char log_name[128];
  char log_path_and_name[256];
  char log_path[256];
  off_t log_size;
  std::atomic<nrv_u64> viewid;
  nrv_om_log_buf_t buffer_a;
  nrv_om_log_buf_t buffer_b;
  nrv_om_log_buf_t *buf_curr;
  nrv_om_log_buf_t *buf_backup;
  std::mutex log_mutex;
  std::atomic<nrv_int> access_flag;
  nrv_int rename_mode;
  nrv_u32 backup_num;
  std::mutex log_backup_mutex;
} nrv_user_log_manager_t;

extern nrv_user_log_manager_t g_user_log_manager[NRV_USER_LOG_NUM];
extern off_t g_user_log_default_size;  // 80 MiB until the attribute sets it

nrv_int nrv_user_log_create(const char *log_name, off_t log_size, nrv_u8 mid, nrv_u32 buffer_len, nrv_int mode);
nrv_int nrv_user_log_by_logfd(nrv_int log_fd, int level, nrv_u16 file_id, nrv_u16 line_number, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
nrv_int nrv_user_log_backup_num(nrv_int log_fd, nrv_u32 backup_num);
// 0, nothing done: a user log moves to its backup by size at a flush, never on demand.
nrv_int nrv_user_log_rename_by_logfd(nrv_int log_fd);
bool nrv_user_log_period_rename_check(void);
void nrv_user_set_viewid(nrv_int file_id, nrv_u64 view_id);
nrv_u64 nrv_user_get_viewid(nrv_int file_id);
nrv_int nrv_user_get_log_access_flag(nrv_int file_id);
nrv_int nrv_user_put_log_access_flag(nrv_int file_id);
// The flush of all user logs, first step of every full flush of the OM log; then the size check.
void nrv_user_flush_all_logfile(void);

// Backup name of path at time now: path "_" view (or "NULL" for all ones) "_" "%F_%H-%M-%S" ".%03d"
// (local time). 0, or -1 when it does not fit into len.
nrv_int nrv_log_backup_name(const char *path, nrv_u64 view, const struct timespec &now, char *buf, size_t len);
// Backs one user log file up now and starts the housekeeping script; nothing when the log's name holds
// no regular file (absent, or a symbolic link or other file planted in the shared folder).
void nrv_log_backup_logfile(nrv_user_log_manager_t *slot);
// Runs a command through /bin/sh -c: its wait status; -22 for null; 0 without running it when it holds
// a ';' before its last character or two '|' in a row; -1 when no child could be started.
nrv_s32 nrv_log_system(const char *cmdstring);
// Takes the framework's log file size attribute as the default size of new user logs.
void nrv_user_log_init(void);
// Empties every slot (process start, and tests).
void nrv_user_log_reset(void);

}  // namespace nrv_frm
