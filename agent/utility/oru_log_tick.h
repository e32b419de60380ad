// The log tick: once a second on the agent timer it writes the three logs' buffers out at the flush
// period, separates (renames) their files at the separation period under
// "log-UVO-<file name>.<%F_%H-%M-%S>", and runs the backup scripts of the run and audit logs.
#pragma once

#define ORU_LOG_TICK_MS 1000
#define ORU_LOG_SEPARATE_NAME_LEN 512

// Reads ds_log_fflush_interval and ds_log_separate_inerval (conf/log.cfg) and
// server_log_backup_interval (conf/norvane_agent_conf) into norvane_agent_logger.
void oru_log_init_interval();
// Arms the separation counter and the tick's timer for the next second. The timer is then armed, tick
// by tick, for the next second with something to do (a buffered line, the flood table's sweep, the
// separation); the seconds in between are counted when it fires. 0, or 1.
int oru_log_tick_start();
// Deletes the tick's timer (no-op when none).
void oru_log_tick_stop();
// A line was put in one of the three buffers (or a call site counted): a tick asleep for more than a
// second wakes at the next second. Cheap when it is not; any thread, also with a log lock held.
void oru_log_tick_line_came();

// The tick itself (timer callback signature).
void oru_log_flush_file_check(const void *arg);

// The start's write-out. The tick runs on the agent timer's thread, which the start starts only in its
// service step "AsyncThread", and its first run comes a second after that: until then the writers
// stand in for it. A line put in the run log's buffer a flush period (at least a second) after the
// last write-out makes its writer write the buffer out (without fsync), so that however quick or slow
// the start, the buffer holds at most about a second of its lines. Armed by oru_log_init (the last
// write-out is then), ended by the tick's first run and by oru_log_exit.
void oru_log_start_write_out_arm();
void oru_log_start_write_out_end();
// Called by the writer of a line just put in the buffer, holding no log lock. Nothing once it has ended.
void oru_log_start_write_out_check();
// Test hook: the clock of the start's write-out, milliseconds that only go forward (the monotonic clock
// by default); null restores it.
void oru_log_start_write_out_TEST_set_clock(long long (*now_ms)());

// Renames the run log to its separated name for the time text. 0, or -1 (reported to the system log).
int oru_log_change_file(const char *time);
// Runs norvane_agent_handle.sh log_backup <time> <capacity threshold>. 0, or 1 on a non-zero status.
int oru_log_backup(const char *time);
