// The library flavour of the early start-up, and module 19's flush task, one pass at a time in a forked
// child (the init-finished flags stay set once
// raised): before the end of the start-up a request is served in the caller, afterwards it waits for
// the task's pass; probes handed to the task are answered for module 19 and released.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_tlv.h"
#include "nrv_message_local.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_log_ids.h"
#include "om/nrv_io_trace.h"
#include "om/nrv_om_file_id.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_module.h"
#include "tvax_await.h"

using namespace nrv_frm;

namespace om_module_test {

std::string file_text(const char *path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::atomic<int> g_acks{0};
int count_ack(nrv_message_block_t *m) {
  if (m->head.cmd_type == NRV_CMD_INNER_HB_ACK && m->head.src_mid == 19) g_acks++;
  nrv_message_free(m);
  return 0;
}
void *unit_alloc(nrv_u8, nrv_u32 size) { return calloc(1, size); }

TEST(OmFlushTask, RequestsWaitForThePassOnceStartedAndProbesAreAnswered) {
  const std::string root = NrvMakeTempDir("nrv_om_module_");
  ASSERT_NE("", root);
  pid_t pid = fork();
  if (pid == 0) {
    snprintf(g_custom_log_file_path, sizeof(g_custom_log_file_path), "%s/", root.c_str());
    nrv_node_set_node_type(2);
    nrv_om_set_log_vbs_id(3);
    if (nrv_om_log_init_buf() != 0 || nrv_log_init_tmp_file_path() != 0) _exit(2);
    nrv_om_log(0, 3, 0, 1, "before start");
    nrv_om_log_flush_both();  // served here: no task yet
    if (file_text(g_tmp_log_file_path).find("before start") == std::string::npos) _exit(3);
    nrv_om_sys_init_finish();
    nrv_om_log(0, 3, 0, 2, "after start");
    nrv_om_log_flush_both();  // left to the task
    if (file_text(g_tmp_log_file_path).find("after start") != std::string::npos) _exit(4);
    om_log_flush_pass();
    if (file_text(g_tmp_log_file_path).find("after start") == std::string::npos) _exit(5);
    nrv_module_mem_hook_t mem = {unit_alloc, unit_alloc, free};
    nrv_frm_set_module_mem_hook(&mem);
    nrv_message_set_module_entry(19, count_ack);
    nrv_message_block_t *probe = nrv_message_alloc(19);
    probe->head.cmd_type = NRV_CMD_INNER_HB;
    nrv_om_log_msg_add(probe);
    nrv_message_free(probe);  // the loop's own reference
    nrv_om_log_flush_both();  // a pending request: the pass does not wait
    om_log_flush_pass();
    if (!tvax_test::await([] { return g_acks.load() == 1; })) _exit(6);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
  EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
}

// A process using the framework as a library: its log buffers, file-id map, TLV codec and the IO-trace
// pools of its node type are ready, and it has no temporary log file. Each node type in a child of its own.
TEST(OmInitForInsight, ReadiesTheLibraryServicesOfItsNodeType) {
  struct Case {
    nrv_u8 node_type;
    nrv_u16 trace_handles;
  } cases[] = {{1, 8192}, {0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.node_type));
    pid_t pid = fork();
    if (pid == 0) {
      nrv_node_set_node_type(c.node_type);
      g_tmp_log_file_path[0] = '\0';
      p_map_tlv_single = nullptr;  // as a fresh process has it
      nrv_io_trace_release_bufs();
      if (nrv_om_init_for_insight() != 0) _exit(2);
      if (g_om_log_cur_buf_p == nullptr || g_om_log_backup_buf_p == nullptr) _exit(3);
      if (g_filename_to_fileid_map_single == nullptr) _exit(4);
      if (p_map_tlv_single == nullptr) _exit(5);
      if (g_nrv_io_trace_root_handle_nums_single != c.trace_handles) _exit(6);
      if (g_tmp_log_file_path[0] != '\0') _exit(7);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
  }
}

}  // namespace om_module_test
