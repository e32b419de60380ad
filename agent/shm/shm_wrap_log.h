// The wrapper's printer: the agent's shared-memory layer logs through it, separately from the library's.
// Lines begin "[I]: file:line "; a line that does not fit 1,023 characters is not printed at all.
#pragma once

typedef void (*p_shm_log_writer_t)(const char *text, int len);

// A non-NULL writer becomes the wrapper printer; then the 8 fixed classes are logged, one line each.
void p_shm_set_client_log_writer(p_shm_log_writer_t writer);
// The library's printer.
void p_shm_set_log_writer(p_shm_log_writer_t writer);

void p_shm_trace_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define P_SHM_LOG(fmt, ...) p_shm_trace_print("[I]: %s:%d " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)
