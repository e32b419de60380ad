// Logging library: module log files with backups.
//
// Each module writes "<path>/mod_<module>.log" (path under the sandbox root, NORVANE_ROOT). A file
// that grows past the size limit moves to "<backup path>/mod_<module>.log.1", older backups shifting
// up to the configured count; the oldest is dropped. Until a path is set (and after tvax_log_destroy)
// lines are dropped from the files. Thread-safe.
//
// Levels are switched per module: tvlog_level_check says whether a level is on, and callers ask it
// before they format a line (the write calls themselves write whatever they are given). A capture
// hook, for tests, sees every line written, with or without files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVLOG_OK 0
#define TVLOG_ERR_PARA 1  // a count or path out of range
#define TVLOG_ERR_IO 2    // a folder cannot be made

#define TVLOG_LEVEL_ERROR 3
#define TVLOG_LEVEL_WARNING 4
#define TVLOG_LEVEL_EVENT 5
#define TVLOG_LEVEL_INFO 6
#define TVLOG_LEVEL_DEBUG 7

#define TVLOG_MAX_BACKUP 1000

// Backups kept per module file: 1..TVLOG_MAX_BACKUP.
int tvlog_set_backup_num(uint32_t num);
// Folders of the live files and of the backups: absolute paths, made when missing.
int tvlog_set_file_path_ext(const char *path, const char *backup_path);
// Size at which a module file moves to its backups (default 10 MiB; at least 1 KiB).
int tvlog_set_max_file_size(size_t bytes);
void tvlog_write(uint32_t module, int level, const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
// The same line, in the platform's argument order (flags: 0; no flag is defined).
void tvlog(uint32_t module, int level, const char *file, int line, const char *func, uint32_t flags, const char *fmt,
           ...) __attribute__((format(printf, 7, 8)));

// 0 when lines of level are written for module, non-zero when that level is off. A module writes the
// levels up to its threshold: TVLOG_LEVEL_INFO unless tvlog_set_level changed it.
int tvlog_level_check(uint32_t module, int level);
// Sets the highest level written for module (below 4096) to TVLOG_LEVEL_ERROR .. TVLOG_LEVEL_DEBUG.
int tvlog_set_level(uint32_t module, int level);

// Receives every line written: module, level, source position and the formatted text (without the
// time and position prefix of the file line). Called under the library's lock: it must not log.
typedef void (*tvlog_capture_fn)(void *ctx, uint32_t module, int level, const char *file, int line,
                                 const char *func, const char *text);
// Installs (or, with null, removes) the one capture hook of the process.
void tvlog_set_capture(tvlog_capture_fn fn, void *ctx);
// Readies the library for a component that logs through it (the paths stay as they were set). 0.
int tvax_log_init(void);
// Closes the module files; later lines are dropped until a path is set again.
void tvax_log_destroy(void);
// For a crash path: pushes the open module files to the disk without taking a lock or allocating
// (async-signal-safe). Returns the number of files synced.
int tvlog_flush_signal_safe(void);

#ifdef __cplusplus
}
#endif

#define TVLOG(module, level, fmt, ...) tvlog_write((module), (level), __FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)
