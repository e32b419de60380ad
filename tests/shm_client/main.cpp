// nrv_shm_client KEY_FILE PROC_ID: attaches to the instance in KEY_FILE as a client, starts slot
// PROC_ID, prints "started", then answers one line per command on standard input:
//   hold N       allocate N 100-byte blocks and keep them        -> "held <blocks held>"
//   send P N     send N messages, each with one 100-byte buffer, to slot P -> "sent N" or "send failed"
//   keep         keep received messages instead of freeing them  -> "keeping"
//   count        -> "received <messages received>"
//   release      free every held block and kept message          -> "released"
//   quit         leave the segment and exit 0
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shm/nrv_shm_comm.h"

namespace {

std::atomic<int> g_received{0};
std::atomic<bool> g_keep{false};
std::mutex g_mutex;
std::vector<void *> g_held;                 // plain blocks
std::vector<nrv_message_block_t *> g_kept;  // received messages

void free_message(nrv_message_block_t *m) {
  int n = m->head.seg_num <= NRV_MSG_SEG_MAX ? m->head.seg_num : NRV_MSG_SEG_MAX;
  for (int j = 0; j < n; ++j) plog_client_shm_free(m->seg_buf[j]);
  plog_client_shm_free(m);
}

int on_message(void *, nrv_message_block_t *m) {
  ++g_received;
  if (g_keep) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_kept.push_back(m);
    return 0;
  }
  free_message(m);
  return 0;
}

bool send_one(uint32_t nid, uint32_t to) {
  auto *m = static_cast<nrv_message_block_t *>(plog_client_shm_alloc_msg(nid));
  void *buf = plog_client_shm_alloc(100, nid);
  if (m == nullptr || buf == nullptr) {
    plog_client_shm_free(m);
    plog_client_shm_free(buf);
    return false;
  }
  memset(m, 0, 158);
  memset(buf, 'b', 100);
  m->head.seg_num = 1;
  m->head.seg_desc[0].length = 100;
  m->seg_buf[0] = buf;
  int rc = p_shm_send_msg(m, to);
  // The receiver holds its own references; the sender's go either way.
  plog_client_shm_free(buf);
  plog_client_shm_free(m);
  return rc == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s KEY_FILE PROC_ID\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int proc = atoi(argv[2]);
  const uint32_t nid = p_construct_shm_index(0, static_cast<uint32_t>(proc));
  if (p_shm_client_init(argv[1]) != 0) {
    printf("attach failed\n");
    return 1;
  }
  p_shm_set_thread_num(2);
  int rc = p_shm_client_proc_start(on_message, proc);
  if (rc != 0) {
    printf("start failed %d\n", rc);
    return 1;
  }
  printf("started\n");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "hold") {
      int n = 0;
      in >> n;
      std::lock_guard<std::mutex> lock(g_mutex);
      for (int i = 0; i < n; ++i) {
        void *b = plog_client_shm_alloc(100, nid);
        if (b != nullptr) g_held.push_back(b);
      }
      printf("held %zu\n", g_held.size());
    } else if (cmd == "send") {
      uint32_t to = 0;
      int n = 0;
      in >> to >> n;
      bool ok = true;
      for (int i = 0; i < n && ok; ++i) ok = send_one(nid, p_construct_shm_index(0, to));
      printf(ok ? "sent %d\n" : "send failed\n", n);
    } else if (cmd == "keep") {
      g_keep = true;
      printf("keeping\n");
    } else if (cmd == "count") {
      printf("received %d\n", g_received.load());
    } else if (cmd == "release") {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (void *p : g_held) plog_client_shm_free(p);
      for (nrv_message_block_t *m : g_kept) free_message(m);
      g_held.clear();
      g_kept.clear();
      g_keep = false;
      printf("released\n");
    } else if (cmd == "quit") {
      break;
    } else {
      printf("unknown\n");
    }
  }
  shm_seg_exit(p_shm_get_client_ins());
  return 0;
}
