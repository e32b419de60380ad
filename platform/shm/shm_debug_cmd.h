// The library's text debug commands: a command table served by a line-oriented connection handler, one
// client at a time. The library opens no listening socket; whoever accepts a connection hands it to the
// handler recorded by test_srv_init.
#pragma once

typedef int (*mng_func_t)(int argc, char **argv);
typedef void *(*test_conn_handler_t)(int sock);

inline constexpr int SHM_CMD_BUCKETS = 256;
inline constexpr int SHM_CMD_LINE = 1024;
inline constexpr int SHM_CMD_MAX_WORDS = 33;
inline constexpr int SHM_CMD_OUT_SIZE = 32768;

// Bucket of a command name.
int shm_cmd_bucket(const char *name);
// Adds a command at the front of its bucket (dropped when memory runs out).
void test_reg_mng_func(const char *name, mng_func_t func);
// The command of a name, or NULL.
mng_func_t shm_cmd_find(const char *name);
// Records the port (a thread id) and the connection handler.
void test_srv_init(int port);
int test_srv_port(void);
test_conn_handler_t test_srv_handler(void);
// Registers the library's commands once per process; logs "the test_srv have start!".
void init_test_server(void);
// Appends to the connection's output, sending what is pending past 16,384 bytes first. Output that
// would pass 32,766 bytes is a consistency failure. Without a connection the text is dropped.
void t_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Serves one connection until the peer closes it or a send fails; closes sock.
void *test_connect_server_thr(int sock);

// The library's commands.
int shm_cmd_help(int argc, char **argv);
int shm_cmd_sa(int argc, char **argv);
int shm_cmd_mm(int argc, char **argv);
int shm_cmd_rq(int argc, char **argv);
int shm_cmd_sp(int argc, char **argv);
int shm_cmd_delay(int argc, char **argv);
