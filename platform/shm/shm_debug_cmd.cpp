/*
 * Keeps a hash table of named text commands and runs them for a client on a connected socket. The
 * handler reads a line, splits it into words, looks up the first word and calls its function,
 * whose t_printf output gathers in a buffer that is sent when the command ends. A mutex guards the
 * table, while the output buffer, its length and the peer socket are plain globals, so one
 * connection is served at a time. Commands must be registered before a client can call them.
 */
#include "shm_debug_cmd.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "shm_log.h"

namespace {

struct cmd_s {
  cmd_s *next;
  char *name;
  mng_func_t func;
};

pthread_mutex_t g_cmd_mutex = PTHREAD_MUTEX_INITIALIZER;
cmd_s *cmd_hash[SHM_CMD_BUCKETS];
int g_srv_port = 0;
test_conn_handler_t g_srv_handler = nullptr;
int g_clients = 0;

// The current connection's output.
char *g_out = nullptr;
int g_out_len = 0;
int g_peer = -1;

[[noreturn]] void out_assert(int line) {
  fprintf(stderr, "assertion failed, at %s:%d, errno=%d\n", __FILE_NAME__, line, errno);
  abort();
}

// A send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return where SIGPIPE would end the process.
int send_all(int sock, const char *p, int len) {
  while (len > 0) {
    ssize_t n = send(sock, p, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    len -= static_cast<int>(n);
  }
  return 0;
}

}  // namespace

// The byte sum times 11 wraps at 16 bits, then its two halves are folded together: "ab" gives 195
// x 11 = 0x0861, and 0x08 ^ 0x61 = 0x69. Names with the same letters in another order share a
// bucket.
int shm_cmd_bucket(const char *name) {
  uint16_t r = 0;
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c != 0; ++c) {
    r = static_cast<uint16_t>(r + *c * 11);
  }
  return (r ^ (r >> 8)) & 0xFF;
}

void test_reg_mng_func(const char *name, mng_func_t func) {
  if (name == nullptr || func == nullptr) return;
  // The name is copied, so the caller's string need not outlive the call.
  auto *c = new (std::nothrow) cmd_s{nullptr, strdup(name), func};
  if (c == nullptr || c->name == nullptr) {
    if (c != nullptr) free(c->name);
    delete c;
    return;
  }
  int b = shm_cmd_bucket(name);
  pthread_mutex_lock(&g_cmd_mutex);
  // A second registration of a name goes in front and wins the lookup, while the "cmds" listing
  // shows both.
  c->next = cmd_hash[b];
  cmd_hash[b] = c;
  pthread_mutex_unlock(&g_cmd_mutex);
}

mng_func_t shm_cmd_find(const char *name) {
  mng_func_t f = nullptr;
  pthread_mutex_lock(&g_cmd_mutex);
  for (cmd_s *c = cmd_hash[shm_cmd_bucket(name)]; c != nullptr; c = c->next) {
    if (strcmp(c->name, name) == 0) {
      f = c->func;
      break;
    }
  }
  // The lock is released before the command runs, so a command may itself use the table.
  pthread_mutex_unlock(&g_cmd_mutex);
  return f;
}

void test_srv_init(int port) {
  g_srv_port = port;
  g_srv_handler = test_connect_server_thr;
}
int test_srv_port(void) { return g_srv_port; }
test_conn_handler_t test_srv_handler(void) { return g_srv_handler; }

void init_test_server(void) {
  // Once per process, whether its first segment is attached or its master starts first.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  SHM_LOG_I("the test_srv have start!");
  test_srv_init(static_cast<int>(gettid()));
  test_reg_mng_func("help", shm_cmd_help);
  test_reg_mng_func("mm", shm_cmd_mm);
  test_reg_mng_func("rq", shm_cmd_rq);
  test_reg_mng_func("sp", shm_cmd_sp);
  test_reg_mng_func("sa", shm_cmd_sa);
  test_reg_mng_func("delay", shm_cmd_delay);
}

void t_printf(const char *fmt, ...) {
  if (g_out == nullptr) return;
  if (g_out_len > SHM_CMD_OUT_SIZE / 2) {
    if (send_all(g_peer, g_out, g_out_len) != 0) fprintf(stderr, "t_printf(), send err, num(%d)\n", errno);
    g_out_len = 0;
  }
  va_list ap;
  va_start(ap, fmt);
  // At most 16,384 bytes are pending here, so one call always has room for at least 16,382
  // characters.
  int room = SHM_CMD_OUT_SIZE - 1 - g_out_len;
  int n = vsnprintf(g_out + g_out_len, static_cast<size_t>(room), fmt, ap);
  va_end(ap);
  if (n < 0 || n >= room) out_assert(__LINE__);
  g_out_len += n;
}

void *test_connect_server_thr(int sock) {
  char *line = static_cast<char *>(malloc(SHM_CMD_LINE));
  char *out = static_cast<char *>(malloc(SHM_CMD_OUT_SIZE));
  if (line == nullptr || out == nullptr) out_assert(__LINE__);
  __atomic_add_fetch(&g_clients, 1, __ATOMIC_ACQ_REL);
  g_out = out;
  g_out_len = 0;
  g_peer = sock;
  fprintf(stderr, "A new client just have connected in.\n");
  for (;;) {
    ssize_t n = recv(sock, line, SHM_CMD_LINE, 0);
    if (n <= 0) break;
    // A read that fills the buffer gives up its last byte to the terminator.
    line[n < SHM_CMD_LINE ? n : SHM_CMD_LINE - 1] = '\0';
    g_out_len = 0;
    char *words[SHM_CMD_MAX_WORDS];
    int argc = 0;
    char *save = nullptr;
    for (char *w = strtok_r(line, " \t\r\n\v\f", &save); w != nullptr && argc < SHM_CMD_MAX_WORDS;
         w = strtok_r(nullptr, " \t\r\n\v\f", &save)) {
      words[argc++] = w;
    }
    if (argc == 0) {
      t_printf("error %d\n", -1);
    } else if (strcmp(words[0], "cmds") == 0) {
      pthread_mutex_lock(&g_cmd_mutex);
      for (auto *bucket : cmd_hash) {
        for (cmd_s *c = bucket; c != nullptr; c = c->next) t_printf("%s \n", c->name);
      }
      pthread_mutex_unlock(&g_cmd_mutex);
    } else if (mng_func_t f = shm_cmd_find(words[0]); f != nullptr) {
      int rc = f(argc, words);
      if (rc < 0) {
        // Drops what the failed command has left in the buffer, so the error line takes its place.
        g_out_len = 0;
        t_printf("error %d\n", rc);
      }
    } else {
      t_printf("error %d\n", -1);
    }
    t_printf("\n");
    if (send_all(sock, g_out, g_out_len) != 0) {
      fprintf(stderr, "send err, num(%d)\n", errno);
      break;
    }
  }
  // Cleared before the buffer is freed, so that a later t_printf drops its text and does not write
  // to released memory.
  g_out = nullptr;
  g_out_len = 0;
  g_peer = -1;
  close(sock);
  free(line);
  free(out);
  __atomic_sub_fetch(&g_clients, 1, __ATOMIC_ACQ_REL);
  return nullptr;
}
