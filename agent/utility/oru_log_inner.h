// Pieces shared by the run, audit and sub-health logs and their tick. Not for other modules.
#pragma once

#include <string_view>

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/time.h>

#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"

#define ORU_LOG_LOCK_WAIT_MS 200
#define ORU_LOG_FLOW_MARKER_LEN 17
#define ORU_LOG_RUN_DIR "/var/log/oam/uvo/run/"
#define ORU_LOG_RUN_FILE "/var/log/oam/uvo/run/norvane_agent.log"
#define ORU_LOG_SUB_HEALTH_FILE "/var/log/oam/uvo/run/norvane_agent_subhealth.log"
#define ORU_LOG_AUDIT_DIR "/var/log/oam/uvo/audit/"
#define ORU_LOG_AUDIT_BAK_DIR "/var/log/oam/uvo/audit/bak/"
#define ORU_LOG_AUDIT_FILE "/var/log/oam/uvo/audit/oru_audit.log"
#define ORU_LOG_SEPARATE_PREFIX "log-UVO"
#define ORU_LOG_PATH_LEN 512
#define ORU_LOG_DIR_MODE 0750


namespace oru_log_inner {

// The level's tag, "[DEBUG]" to "[ERROR]"; the level is clamped to 0..3.
const char *tag(int level);
// The caller's kernel thread id, cached per thread (reset in a forked child).
int tid();
// "[%F %H:%M:%S" of tv's local time into buf (at least 32 bytes); its length, or 0 on failure.
// Cached per thread for the current second.
size_t date_text(const struct timeval &tv, char *buf, size_t len);
// Ends a log line whose first n bytes (the prefix) are in text (ORU_LOG_LINE_MAX + 1 bytes): the
// message of format, cut to ORU_LOG_LINE_MAX - 1 characters in all, carriage returns and line feeds
// turned into tabs, then a line feed. The line's length, or 0 when the message can't be formatted.
size_t end_line(char *text, size_t n, const char *format, va_list ap);
// The same with a message already made: body, cut and made one line as end_line does.
size_t end_line_text(char *text, size_t n, std::string_view body);
// The version line, line feed included, into buf; its length.
size_t version_line(char *buf, size_t len);
// The errno lines of a failed system call, to the system log; a call on a file names it at the end.
void syslog_errno(int err, const char *path = nullptr);
// The errno lines to the run log at error level; a call on a file names it at the end.
void runlog_errno(int err, const char *path = nullptr);

// Root-prefixed product path into buf. 0, or -1 when it does not fit.
int rooted(const char *abs_path, char *buf, size_t len);

// Bounded lock of the log locks (about 200 ms at most). 0 when taken.
int lock_bounded(pthread_mutex_t *mutex);

// oru_log_lock with the bound, remembering on this thread that it is held, so that the log module's
// own messages written while holding it go straight to the buffer instead of waiting for it.
int run_lock_bounded();
void run_lock();
void run_unlock();
bool run_lock_held_here();
// Held around "copy the buffer into g_log_tmp_buff, write the copy" (tick, oru_log_buf_to_file) and
// around the tick's separation of the run log.
void write_lock();
void write_unlock();
// Whether oru_log_exit has closed the run log since its last oru_log_init; the caller holds the write
// lock. File work that gets the lock after the close does nothing, so the files stay as the exit left
// them.
bool run_log_closed();
// Writes the buffered run-log text out now, as oru_log_buf_to_file does, unless another thread is
// writing it out (then false; that one takes these lines too) or the run log's lock is not had within
// its bound (false). For a writer: it never waits for a write-out.
bool try_write_out(int fsync_flag);

// Copies len bytes at the tail when they fit; false otherwise.
bool buf_put(position_log_t *buf, const char *text, size_t len);
// The append policy of the run and sub-health logs: the line while it fits with room for a marker;
// else, with flow control on, the marker while it fits; with it off, flush_full(text, len) of the
// buffered text, reset, then the line. Caller holds the buffer's lock.
void buf_append_line(position_log_t *buf, const char *line, size_t len,
                     void (*flush_full)(const char *text, size_t len, int fsync_flag),
                     void (*too_long)());

// Writes len bytes to the file (O_APPEND, mode 0600), fsync when asked. 0; -1 when it can't be opened;
// -2 on a short write.
int write_file(const char *path, const char *text, size_t len, int fsync_flag, size_t *written);

// Separated name: "<dir>log-UVO-<base>.<time>". 0, or -1 when it does not fit.
int separate_name(const char *dir, const char *base, const char *time, char *buf, size_t len);

// The whole number of key in the flat file path (read with oru_log_get_conf_var) within range, into
// *out: 0. 1 when the key or the file is missing, *out untouched: the caller says so in its own line.
// 2 when the value can't be taken whole: *out = def, and one system-log line names the value as
// written and the default.
int conf_number(const char *path, const char *key, OruSettingRange range, int def, int *out);

// For tests, after oru_log_exit and oru_audit_log_exit: frees the three logs' blocks and the flood
// table and restores every setting's start value, so that a test may initialise again.
void TEST_reset();

}  // namespace oru_log_inner
