// nrv_frm_proc: a storage process on the framework for whole-program tests and by hand.
//
//   NRV_FRM_NODE_TYPE=N nrv_frm_proc -c ATTRIB_FILE [-u ID] [-m 0]      (node type 2, VBS, by default)
//
// Its framework log (the logging library's module files) lies beside its OM log, in the root's
// /var/log/norvane; a start that fails says so on standard error, with that file's path.
// Its test module (40, "FRM_TEST") has one task that registers for the inner heartbeat and answers its
// pings, owns a one-second timer, asks for a configuration reload when the file "frm_reload" appears in
// the root's /var/run, logs what it receives into the framework's log ("frm_proc: ..."), and answers
// exit notices. Run as an OSD (-s ESN -i INDEX) it logs the memory module's pools, units and XML quotas
// at its start, and copies into its NVDIMM slice when "frm_nvdimm" appears. Of a run-time change, the
// pool attribute p_min_osd_num completes at once and p_max_osd_num when "frm_change_cb" appears. It
// writes a line to its user log "userfrm_N.log" when "frm_user_log" appears. As an OSD it runs an IO
// thread that reports statistics events and takes IO-trace handles, and serves the statistics
// operation on message type 0x28000040 (answer 0x28000041). Its
// attributes: stop_answering=1 leaves the pings unanswered, fail_phase=N fails that phase of its
// initialisation.
// It is node (0, node type, VBS id or OSD index) and listens on that node's message socket once its task
// runs. SIGHUP, SIGINT, SIGTERM and SIGUSR2 are the safe-exit signals; in node types 0 to 3 and 12 the
// process ticks the framework timer itself every 100 ms from then on.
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
#include "core/nrv_node.h"
#include "core/nrv_signal.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_timer.h"
#include "core/nrv_tlv.h"
#include "mem/nrv_cache_split.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_module.h"
#include "mem/nrv_nvram.h"
#include "mem/nrv_xml_config.h"
#include "nrv_message_local.h"
#include "nrv_message_net.h"
#include "nrv_root.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_log_ids.h"
#include "om/nrv_io_trace.h"
#include "om/nrv_om_dmp.h"
#include "om/nrv_om_io_stat.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_user_log.h"
#include "tvlog.h"

using namespace nrv_frm;

namespace {

constexpr nrv_u8 kMid = 40;

struct FrmTestConf {
  nrv_s32 stop_answering;
  nrv_s32 fail_phase;
};
FrmTestConf g_conf = {0, -1};
int g_nvram_index = 0;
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

// Run-time changes of two pool attributes: p_min_osd_num completes at once, p_max_osd_num answers 128
// and completes with a callback message when "frm_change_cb" appears (held, so that a test can act
// while the request waits).
struct LaterChange {
  nrv_message_block_t *msg;
  nrv_s32 para_idx;
};
std::mutex g_later_mu;
std::deque<LaterChange> g_later;

// The attribute whose change this module takes as it stands: nothing of its own to apply, so it completes
// at once (the framework has already stored the new value).
int change_at_once(nrv_message_block_t *, nrv_s32) { return 0; }

int change_later(nrv_message_block_t *msg, nrv_s32 para_idx) {
  std::lock_guard<std::mutex> g(g_later_mu);
  g_later.push_back({msg, para_idx});
  FRM_LOG("frm_proc: change waiting msg=%llx idx=%d", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(msg)),
          para_idx);
  return DYNAMIC_MOD_PARA_CONTINUE;
}

void fill_change_hooks() {
  struct Hook {
    const char *name;
    nrv_mod_attrib_t fn;
  };
  for (const Hook &h : {Hook{"p_min_osd_num", change_at_once}, Hook{"p_max_osd_num", change_later}}) {
    nrv_attrib_config_table_t *row = nrv_attrib_config_table_reference_by_name(&g_global_pool_cfg_module_single, h.name);
    if (row != nullptr) row->mod_func = h.fn;
    FRM_LOG("frm_proc: change hook of %s %s", h.name, row != nullptr ? "filled" : "not found");
  }
}

// The callback message of each change still waiting: from this module to the OM module.
void send_change_callbacks() {
  std::deque<LaterChange> later;
  {
    std::lock_guard<std::mutex> g(g_later_mu);
    later.swap(g_later);
  }
  for (const LaterChange &c : later) {
    nrv_message_block_t *cb = nrv_message_alloc(kMid);
    auto *body = static_cast<dmp_cb_t *>(__nrv_mem_palloc(0, kMid, NRV_POOL_TYPE_NORMAL, sizeof(dmp_cb_t), __func__, __LINE__));
    if (cb == nullptr || body == nullptr) {
      FRM_LOG("frm_proc: change callback not sent");
      if (cb != nullptr) nrv_message_free(cb);
      if (body != nullptr) __nrv_mem_free(body, __func__, __LINE__);
      continue;
    }
    *body = {reinterpret_cast<nrv_u64>(c.msg), c.para_idx, 0};
    cb->head.cmd_type = 0x29500093u;
    cb->head.src_nid = cb->head.dst_nid = nrv_node_get_current_nid();
    cb->head.src_mid = kMid;
    cb->head.dst_mid = 19;
    cb->head.seg_num = 1;
    cb->head.seg_desc[0] = {1, sizeof(dmp_cb_t)};
    cb->seg_buf[0] = reinterpret_cast<char *>(body);
    nrv_message_send(cb);
    nrv_message_free(cb);
  }
}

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

// An OSD's IO thread: each IO is a received and a sent statistics event of this module's manager (thread
// 0) and, while the IO trace is on, a trace handle with one record of the module's trace type.
constexpr nrv_u32 kCmdIoStat = 0x28000040u;  // the statistics operation: a 929-byte record each way
constexpr int kTraceType = 150;
// The trace type's record parser: its records carry no fields of their own, so there is nothing to print
// (0 is "parsed").
int parse_io_step(nrv_u16, void *, nrv_u8, nrv_u32) { return 0; }

void io_thread() {
  for (nrv_u64 n = 0;; ++n) {
    __nrv_stat_io_rcv(kMid, &n, STAT_IO_GET, 0);
    nrv_u16 handle = NRV_IO_TRACE_INVALID_HANDLE;
    if (__nrv_io_trace_root_handle_alloc(NRV_IO_TRACE_INVALID_HANDLE, &handle, __FILE__, __LINE__, 0) == 0 &&
        handle != NRV_IO_TRACE_INVALID_HANDLE) {
      nrv_io_trace_record_t rec{kTraceType, &n};
      __nrv_io_trace_record(handle, &rec, __FILE__, __LINE__, 0);
      __nrv_io_trace_handle_free(handle, __FILE__, __LINE__, 0);
    }
    __nrv_stat_io_snd(kMid, &n, STAT_IO_GET, 0, 0);
    usleep(5000);
  }
}

void start_io() {
  if (__stat_init(kMid, 64, 0) != 0 ||
      nrv_io_trace_register_parse_func(kTraceType, sizeof(nrv_u64), parse_io_step, "frm io step") != 0) {
    FRM_LOG("frm_proc: io thread not started");
    return;
  }
  std::thread(io_thread).detach();
}

// The statistics operation: the request's record starts, stops or reads this module's manager, and the
// record as it then stands goes back to the sender.
void io_stat_op(const nrv_message_block_t *msg) {
  if (msg->head.seg_num != 1 || msg->seg_buf[0] == nullptr) return;
  void *res = __nrv_mem_palloc(0, kMid, NRV_POOL_TYPE_NORMAL, sizeof(nrv_stat_record_t), __func__, __LINE__);
  nrv_message_block_t *ack = nrv_message_alloc(kMid);
  if (res == nullptr || ack == nullptr ||
      __nrv_stat_debug(res, msg->seg_buf[0], sizeof(nrv_stat_record_t), msg->head.seg_desc[0].length, kMid, 0) != 0) {
    FRM_LOG("frm_proc: io stat request refused");
    if (res != nullptr) __nrv_mem_free(res, __func__, __LINE__);
    if (ack != nullptr) nrv_message_free(ack);
    return;
  }
  ack->head.cmd_type = kCmdIoStat + 1;
  ack->head.src_nid = nrv_node_get_current_nid();
  ack->head.src_mid = kMid;
  ack->head.dst_nid = msg->head.src_nid;
  ack->head.dst_mid = msg->head.src_mid;
  ack->head.seg_num = 1;
  ack->head.seg_desc[0] = {1, sizeof(nrv_stat_record_t)};
  ack->seg_buf[0] = static_cast<char *>(res);
  nrv_message_net_send(0, ack);
  nrv_message_free(ack);
}

void handle(nrv_message_block_t *msg) {
  const nrv_u32 type = msg->head.cmd_type;
  if (type == NRV_CMD_INNER_HB) {
    if (g_conf.stop_answering == 0) nrv_om_inner_hb_ack(msg, kMid);
  } else if (type == NRV_CMD_TIMEOUT && msg->head.seg_desc[0].length >= sizeof(nrv_timeout_msg_t)) {
    nrv_timeout_msg_t t;
    memcpy(&t, msg->seg_buf[0], sizeof t);
    if (t.usr_data.timeout_msg_proc != nullptr) t.usr_data.timeout_msg_proc(t.usr_data.data);
  } else if (type == kCmdIoStat) {
    io_stat_op(msg);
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

// What the memory module set up, as an OSD's modules find it: both pools, units of each kind with their
// header and alignment, references, and the process XML's quotas.
void log_memory_state() {
  nrv_u64 nor_max = 0, nor_used = 0, io_max = 0, io_used = 0;
  const bool pools = nrv_mem_pool_useinfo_get(NRV_POOL_TYPE_NORMAL, &nor_max, &nor_used) == 0 &&
                     nrv_mem_pool_useinfo_get(NRV_POOL_TYPE_IO, &io_max, &io_used) == 0;
  FRM_LOG("frm_proc: pools %s %s ok=%d", g_nor_allocator.pool_name, g_io_allocator.pool_name,
          pools && nor_max > 0 && io_max > 0 ? 1 : 0);
  struct Unit {
    nrv_u8 type;
    nrv_u32 size;
  };
  const Unit units[] = {{NRV_POOL_TYPE_NORMAL, 1},     {NRV_POOL_TYPE_NORMAL, 4096},       {NRV_POOL_TYPE_NORMAL, 65537},
                        {NRV_POOL_TYPE_NORMAL, 1u << 23}, {NRV_POOL_TYPE_NORMAL, (1u << 23) + 1}, {NRV_POOL_TYPE_IO, 1},
                        {NRV_POOL_TYPE_IO, 65536}};
  for (const Unit &u : units) {
    void *p = __nrv_mem_palloc(0, kMid, u.type, u.size, __func__, __LINE__);
    if (p == nullptr) {
      FRM_LOG("frm_proc: unit type=%u size=%u none", u.type, u.size);
      continue;
    }
    memset(p, 0x5a, u.size);
    const auto *h = reinterpret_cast<const nrv_mem_unit_header_t *>(p) - 1;
    const nrv_u64 align = u.type == NRV_POOL_TYPE_IO ? 4096 : 8;
    const bool head_ok = h->mid == kMid && h->ref == 1 &&
                         h->pad_len == (u.type == NRV_POOL_TYPE_IO ? NRV_MEM_HEAD_IO : NRV_MEM_HEAD_NORMAL) &&
                         (u.size > NRV_MEM_POOL_UNIT_MAX) == (h->slab_id == NRV_MEM_ANON_SLAB_ID);
    __nrv_mem_inc_ref(p, __func__, __LINE__);
    const int shared = __nrv_mem_get_ref(p);
    __nrv_mem_free(p, __func__, __LINE__);
    const int last = __nrv_mem_get_ref(p);
    const nrv_s32 freed = __nrv_mem_free(p, __func__, __LINE__);
    FRM_LOG("frm_proc: unit type=%u size=%u head=%d align=%d refs=%d,%d free=%d", u.type, u.size, head_ok ? 1 : 0,
            reinterpret_cast<uintptr_t>(p) % align == 0 ? 1 : 0, shared, last, freed);
  }
  nrv_tvuc_rivo_config_param_t q{};
  const int qrc = nrv_tvuc_config_get(&q);
  FRM_LOG("frm_proc: quotas rc=%d eidMaxNum=%u maxSendMsgQuota=%lu", qrc, q.eidMaxNum,
          static_cast<unsigned long>(q.maxSendMsgQuota));
}

// Two copies into this OSD's NVDIMM slice: the first meets a refused barrier when the device's switch file
// was laid, the second goes through.
void nvdimm_copies() {
  char *slice = nullptr;
  nrv_u64 size = 0;
  if (nrv_nvdimm_get_base_addr(g_nvram_index, &slice, &size) != 0 || size < 8192) {
    FRM_LOG("frm_proc: nvdimm no slice");
    return;
  }
  char src[4096];
  memset(src, 0x3c, sizeof src);
  const int first = nrv_nvdimm_memcpy(slice, src, sizeof src);
  const int second = nrv_nvdimm_memcpy(slice + 4096, src, sizeof src);
  FRM_LOG("frm_proc: nvdimm slice=%lu copies=%d,%d", static_cast<unsigned long>(size), first, second);
}

// The test module's user log, "userfrm_<node number>.log" beside the OM log; a line on "frm_user_log".
nrv_int g_user_log = -1;
void user_log_line() {
  FRM_LOG("frm_proc: user log line %d", nrv_user_log_by_logfd(g_user_log, 3, 0, __LINE__, "frm_proc: a user log line"));
}

// Actions the test asks for by laying a file in the root's /var/run.
struct Trigger {
  const char *file;
  void (*run)();
};
const Trigger kTriggers[] = {
    {"/var/run/frm_reload",
     [] {
       FRM_LOG("frm_proc: reload asked");
       om_reload_config_file(0);
     }},
    {"/var/run/frm_nvdimm", nvdimm_copies},
    {"/var/run/frm_change_cb", send_change_callbacks},
    {"/var/run/frm_user_log", user_log_line},
};

int frm_task(void *) {
  // Ticks only once every module is up: the timer module's matrix is complete by then.
  const nrv_u8 t = nrv_node_get_node_type();
  if (t <= 3 || t == 12) {
    std::thread([] {
      for (;;) {
        usleep(100000);
        nrv_timer_tick_trig();
      }
    }).detach();
  }
  fill_change_hooks();
  g_user_log = nrv_user_log_create("frm.log", 0, kMid, 8192, 0);
  // Debug tools reach the process on its node's socket once its modules take messages.
  if (nrv_message_net_start(nrv_node_get_current_nid()) == 0) {
    FRM_LOG("frm_proc: listening as node %08x", nrv_node_get_current_nid());
  }
  nrv_om_regsiter_inner_hb_info(1, 1, 10, kMid);
  nrv_u32 timer_id = 0;
  nrv_timer_create(kMid, {on_timer, nullptr}, 1000, 0, &timer_id);
  if (nrv_node_get_node_type() == NRV_NODE_TYPE_OSD) {
    log_memory_state();
    start_io();
  }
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
    for (const Trigger &t : kTriggers) {
      if (unlink(nrv_rooted(t.file).c_str()) == 0) t.run();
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
  if (b->nvram_index != 0xFFFF) g_nvram_index = b->nvram_index;
  // Node number: the VBS id, or the OSD's NVRAM index.
  const nrv_u16 nno = static_cast<nrv_u16>(b->node_type == NRV_NODE_TYPE_OSD ? g_nvram_index : b->vbs_id);
  nrv_node_set_current_nid(nrv_node_generate_nid(0, b->node_type, nno));
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGUSR2}) signal(s, on_safe_exit);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The framework's own lines (the logging library's modules 666 and 1) beside the OM log, as a storage
  // process sets up its logging library before it boots.
  const int log_rc = tvlog_set_file_path_ext(g_custom_log_file_path, g_custom_log_file_path);
  nrv_boot_param_t bp{};
  const char *type = getenv("NRV_FRM_NODE_TYPE");
  bp.node_type = static_cast<nrv_u8>(type != nullptr ? atoi(type) : 2);
  bp.create_task = 1;
  bp.app_module_table = g_app_table;
  bp.fnConfig = frm_config;
  const int rc = nrv_boot_and_run(argc, argv, &bp);
  if (rc != 0 && log_rc == 0) {
    fprintf(stderr, "nrv_frm_proc: start failed, its reason is in %s%smod_%u.log\n", nrv_root(), g_custom_log_file_path,
            NRV_FRM_LOG_MODULE);
  } else if (rc != 0) {
    fprintf(stderr, "nrv_frm_proc: start failed\n");
  }
  return rc;
}
