// The buffered log's files: the process's temporary log file, appending a buffer to a file under a
// non-blocking whole-file lock, the flush requests and the lock-free flush of the crash path.
#pragma once

#include "om/nrv_om_log_buf.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

constexpr int NRV_LOG_PATH_MAX = 256;
extern char g_custom_log_file_path[NRV_LOG_PATH_MAX];  // always ends in '/'
extern char g_tmp_log_file_path[NRV_LOG_PATH_MAX];     // empty until built

// The framework's version texts, shown in a new log file's header.
extern const char *g_nrv_core_version;
extern const char *g_nrv_core_svn_version;
extern const char *g_nrv_core_buildtime;
extern const char *g_nrv_git_commit_id;

// Pending flush requests: 1 the backup buffer if full, 2 both buffers, 4 both buffers (rename).
extern volatile int log_flush_flag;

nrv_int nrv_log_set_path(const char *log_path);
nrv_int nrv_log_init_tmp_file_path(void);

// 0, or -1: path or buffer null, folder not made, open refused (also a symbolic link), file locked by
// someone else, write failed.
nrv_int write_to_file(const char *log_file_path, const nrv_om_log_buf_t *tmp_buf_p);
int lock_log_file(int fd);
nrv_bool is_file_exist(const char *file_path);
void reset_buf(nrv_om_log_buf_t *tmp_buf_p);
nrv_int flush_log_in_buf(nrv_om_log_buf_t *tmp_buf_p);
void nrv_om_log_flush(void);

void nrv_om_log_flush_backup_buf(void);
void nrv_om_log_flush_both(void);
void nrv_om_log_flush_and_rename(void);
void nrv_om_log_flush_wait(void);
// Serves the given request bits in the calling thread.
void om_log_flush_proc(int flag);

nrv_int nrv_om_log_flush_in_signal_handler(void);
// The crash line into the temporary log file, only when its lock is granted.
void nrv_om_log_in_signal_handler(int signo);
// The crash line to fd.
void nrv_om_dump_critical_info(int signo, int fd);

}  // namespace nrv_frm

namespace nrv_frm {

// The periodic log check of the OM loop (600 ms timer of module 19): a flush of both buffers, and a
// flush with rename on the first check of each quarter-hour minute.
void om_log_flush_disk_check(void *data);
// The check at the given minute of the hour; true when it asked for the rename.
bool om_log_flush_disk_check_at(int minute_of_hour);

}  // namespace nrv_frm
