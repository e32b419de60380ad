// nrv_frm_proc: a storage process on the framework for whole-program tests and by hand.
//
//   NRV_FRM_NODE_TYPE=N nrv_frm_proc -c ATTRIB_FILE [-u ID] [-m 0]      (node type 2, VBS, by default)
//
// Its test module (40, "FRM_TEST") has one task that registers for the inner heartbeat and answers its
// pings, owns a one-second timer, asks for a configuration reload when the file "frm_reload" appears in
// the root's /var/run, logs what it receives into the framework's log ("frm_proc: ..."), and answers
// exit notices. Its attributes: stop_answering=1 leaves the pings unanswered, fail_phase=N fails that
// phase of its initialisation.
// SIGHUP, SIGINT, SIGTERM and SIGUSR2 are the safe-exit signals; in node types 0 to 3 and 12 the
// process ticks the framework timer itself every 100 ms.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "attrib/nrv_attrib.h"
#include "attrib/nrv_attrib_store.h"
#include "core/nrv_boot.h"
#include "core/nrv_inner_hb.h"
#include "core/nrv_module.h"
#include "core/nrv_signal.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_timer.h"
#include "core/nrv_tlv.h"
#include "nrv_message_local.h"
#include "nrv_root.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_ids.h"
#include "om/nrv_om_loop.h"

using namespace nrv_frm;

namespace {

constexpr nrv_u8 kMid = 40;

struct FrmTestConf {
  nrv_s32 stop_answering;
  nrv_s32 fail_phase;
};
FrmTestConf g_conf = {0, -1};
nrv_attrib_config_table_t g_rows[] = {
    {"stop_answering", nrv_attrib_set_number_s32, nullptr, static_cast<nrv_s32>(offsetof(FrmTestConf, stop_answering))},
    {"fail_phase", nrv_attrib_set_number_s32, nullptr, static_cast<nrv_s32>(offsetof(FrmTestConf, fail_phase))},
    {nullptr, nullptr, nullptr, 0},
};

// The module's inbox outlives the exit's static destructors: the message library's delivery threads may
// still hand a message in while the process exits.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<nrv_message_block_t *> queue;
};
Inbox &g_box = *new Inbox;

#define FRM_LOG(...) nrv_om_log(0, 3, 0, static_cast<nrv_u16>(__LINE__), __VA_ARGS__)

int frm_entry(nrv_message_block_t *msg) {
  {
    std::lock_guard<std::mutex> g(g_box.mu);
    g_box.queue.push_back(msg);
  }
  g_box.cv.notify_one();
  return 0;
}

void on_timer(void *) { FRM_LOG("frm_proc: timer fired"); }

void on_reload(nrv_message_block_t *msg) {
  nrv_u32 len = 0;
  if (msg->head.seg_num == 0 || msg->seg_buf[0] == nullptr || msg->head.seg_desc[0].length < 4) return;
  memcpy(&len, msg->seg_buf[0], 4);
  if (len > msg->head.seg_desc[0].length - 4 || nrv_tlv_open() != 0) return;
  for (const nrv_attrib_config_table_t *r = g_rows; r->name != nullptr; r++) tlv_register(r->name);
  if (nrv_tlv_parse(msg->seg_buf[0] + 4, len)) {
    for (const nrv_attrib_config_table_t *r = g_rows; r->name != nullptr; r++) {
      map_tlv_entry_t *e = tlv_read(r->name);
      if (e != nullptr && e->value.pValue != nullptr) {
        FRM_LOG("frm_proc: reload %s=%.*s", r->name, static_cast<int>(e->value.length), static_cast<const char *>(e->value.pValue));
      }
    }
  }
  nrv_tlv_close();
}

void handle(nrv_message_block_t *msg) {
  const nrv_u32 type = msg->head.cmd_type;
  if (type == NRV_CMD_INNER_HB) {
    if (g_conf.stop_answering == 0) nrv_om_inner_hb_ack(msg, kMid);
  } else if (type == NRV_CMD_TIMEOUT && msg->head.seg_desc[0].length >= sizeof(nrv_timeout_msg_t)) {
    nrv_timeout_msg_t t;
    memcpy(&t, msg->seg_buf[0], sizeof t);
    if (t.usr_data.timeout_msg_proc != nullptr) t.usr_data.timeout_msg_proc(t.usr_data.data);
  } else if (type == NRV_CMD_CONFIG_CHANGE) {
    on_reload(msg);
  } else if (type == NRV_CMD_EXIT) {
    FRM_LOG("frm_proc: exit notice");
    nrv_message_block_t *ack = nrv_message_alloc(kMid);
    if (ack != nullptr) {
      ack->head.cmd_type = NRV_CMD_EXIT_ACK;
      ack->head.src_mid = kMid;
      ack->head.dst_mid = 19;
      nrv_message_send(ack);
      nrv_message_free(ack);
    }
  } else {
    FRM_LOG("frm_proc: message %u", type);
  }
  nrv_message_free(msg);
}

int frm_task(void *) {
  nrv_om_regsiter_inner_hb_info(1, 1, 10, kMid);
  nrv_u32 timer_id = 0;
  nrv_timer_create(kMid, {on_timer, nullptr}, 1000, 0, &timer_id);
  const std::string trigger = nrv_rooted("/var/run/frm_reload");
  for (;;) {
    nrv_message_block_t *msg = nullptr;
    {
      std::unique_lock<std::mutex> g(g_box.mu);
      g_box.cv.wait_for(g, std::chrono::milliseconds(100), [] { return !g_box.queue.empty(); });
      if (!g_box.queue.empty()) {
        msg = g_box.queue.front();
        g_box.queue.pop_front();
      }
    }
    if (msg != nullptr) handle(msg);
    if (access(trigger.c_str(), F_OK) == 0 && unlink(trigger.c_str()) == 0) {
      FRM_LOG("frm_proc: reload asked");
      om_reload_config_file(0);
    }
  }
  return 0;
}

int frm_init(nrv_u8 phase) {
  return static_cast<nrv_s32>(phase) == g_conf.fail_phase ? -1 : 0;
}

int frm_root(void) {
  nrv_attrib_insert_mid_register_table(kMid);
  return nrv_module_register_base_info(kMid, frm_init, frm_entry) +
         nrv_module_register_config_info(kMid, [] { return static_cast<void *>(&g_conf); }, nullptr) +
         nrv_module_register_task_info(kMid, "frm_task", -1, ~0ull, frm_task, nullptr);
}

nrv_module_config_table_t g_app_table[] = {{kMid, "FRM_TEST", frm_root, g_rows}, {0, nullptr, nullptr, nullptr}};

void on_safe_exit(int signo) { om_safe_exit_signal_captured_function(signo); }

int frm_config(nrv_boot_param_t *b) {
  nrv_om_set_log_vbs_id(b->vbs_id);
  nrv_om_set_log_vfs_id(b->vfs_id);
  nrv_om_set_log_kvs_id(b->kvs_id);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGUSR2}) signal(s, on_safe_exit);
  const nrv_u8 t = b->node_type;
  if (t <= 3 || t == 12) {
    std::thread([] {
      for (;;) {
        usleep(100000);
        (void)nrv_timer_tick_trig();  // -1 until the timer module has laid out its store
      }
    }).detach();
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  nrv_boot_param_t bp{};
  const char *type = getenv("NRV_FRM_NODE_TYPE");
  bp.node_type = static_cast<nrv_u8>(type != nullptr ? atoi(type) : 2);
  bp.create_task = 1;
  bp.app_module_table = g_app_table;
  bp.fnConfig = frm_config;
  return nrv_boot_and_run(argc, argv, &bp);
}
