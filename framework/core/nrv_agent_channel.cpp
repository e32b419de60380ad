// The writers of the agent channel. Every record goes through one non-blocking open, one write of the
// whole record (below the pipe's atomic size, so records of several processes never mix) and a close.
#include "core/nrv_agent_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/nrv_node.h"
#include "core/nrv_str_util.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_ids.h"
#include "nrv_root.h"
#include "tvax_time.h"

namespace nrv_frm {

namespace {

char g_fifo_dir[NRV_FIFO_DIR_LEN] = NRV_FIFO_DIR_DEFAULT;
std::atomic<nrv_bool> g_skip_hb_to_agent_single{0};
pthread_mutex_t g_osd_batch_mu = PTHREAD_MUTEX_INITIALIZER;
nrv_u64 g_osd_batch_last_ms = 0;

void para_empty(char *buf, nrv_int size) { memset(buf, 0, static_cast<size_t>(size)); }
void para_esn(char *buf, nrv_int size) {
  memset(buf, 0, static_cast<size_t>(size));
  const char *esn = nrv_node_get_esn();
  if (esn != nullptr) strncpy(buf, esn, static_cast<size_t>(size) - 1);  // at most 63 characters
}
// Whether snprintf's result n wrote the whole text into size bytes.
bool path_fits(int n, size_t size) { return n >= 0 && static_cast<size_t>(n) < size; }

void para_u32(char *buf, nrv_int size, nrv_u32 id) { snprintf(buf, static_cast<size_t>(size), "%u", id); }
void para_vbs(char *buf, nrv_int size) { para_u32(buf, size, nrv_om_get_log_vbs_id()); }
void para_vfs(char *buf, nrv_int size) { para_u32(buf, size, nrv_om_get_log_vfs_id()); }
void para_plogclient(char *buf, nrv_int size) { para_u32(buf, size, nrv_om_get_log_plogclient_id()); }
void para_libclient(char *buf, nrv_int size) { para_u32(buf, size, nrv_om_get_log_libclient_id()); }
void para_kvs(char *buf, nrv_int size) { para_u32(buf, size, nrv_om_get_log_kvs_id()); }

const nrv_om_process_info_t *row_of(nrv_u8 node_type) {
  for (const nrv_om_process_info_t &row : process_info) {
    if (row.node_type == node_type) return &row;
  }
  return nullptr;
}

// The path under the sandbox root; empty when it does not fit.
std::string rooted(const char *path) {
  char buf[4096];
  return nrv_root_path(path, buf, sizeof(buf)) == 0 ? std::string(buf) : std::string();
}

// One record into the FIFO at path: 0; -1 when the open (open_failed set) or the write failed.
int write_record(const char *path, const core_agent_msg_t *rec, bool *open_failed, int *err) {
  const std::string real = rooted(path);
  int fd = real.empty() ? -1 : open(real.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *open_failed = true;
    *err = errno;
    return -1;
  }
  *open_failed = false;
  ssize_t n = write(fd, rec, sizeof(*rec));
  *err = errno;
  close(fd);
  return n == static_cast<ssize_t>(sizeof(*rec)) ? 0 : -1;
}

}  // namespace

nrv_om_process_info_t process_info[8] = {
    {0, 0, 1, para_empty, "MDC"},      {1, 0, 1, para_esn, "OSD"},
    {2, 0, 1, para_vbs, "VBS"},        {3, 0, 1, para_vfs, "VFS"},
    {14, 0, 1, para_plogclient, "PLOGCLIENT"}, {4, 0, 1, para_libclient, "PLOGCLIETNLIB"},
    {12, 0, 1, para_kvs, "KVS"},       {13, 0, 1, para_empty, "DGW"},
};
core_agent_msg_t g_da_hb_single = {};

nrv_int nrv_set_fifo_dir(const char *fifo_dir) {
  if (fifo_dir == nullptr || strlen(fifo_dir) >= NRV_FIFO_DIR_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Set fifo_dir(%s), strncpy_s failed.", fifo_dir != nullptr ? fifo_dir : "");
    return -1;
  }
  memcpy(g_fifo_dir, fifo_dir, strlen(fifo_dir) + 1);
  return 0;
}

const char *nrv_get_fifo_dir(void) { return g_fifo_dir; }
void set_skip_hb_to_agent(nrv_bool skip) { g_skip_hb_to_agent_single = skip; }
nrv_bool should_i_skip_hb_to_agent(void) { return g_skip_hb_to_agent_single; }
nrv_bool should_skip_hb_to_agent(nrv_u32 idx) { return idx < NRV_OSD_HB_SLOTS ? g_skip_hb_to_agent_single.load() : 0; }

void nrv_osd_hb_batch_reset(void) {
  pthread_mutex_lock(&g_osd_batch_mu);
  g_osd_batch_last_ms = 0;
  pthread_mutex_unlock(&g_osd_batch_mu);
}

nrv_int nrv_om_init_agent_msg(core_agent_msg_t *agent_msg) {
  if (agent_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Failed to init agent msg, agent msg is NULL!");
    return -1;
  }
  const nrv_om_process_info_t *row = row_of(nrv_node_get_node_type());
  if (row == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Failed to init agent msg, Current node_type:%d", nrv_node_get_node_type());
    return -1;
  }
  memcpy(agent_msg->name, row->name, sizeof(agent_msg->name));
  row->get_process_para(agent_msg->para, sizeof(agent_msg->para));
  agent_msg->timeouts = row->timeouts;
  return 0;
}

nrv_int nrv_om_init_da_hb(void) {
  const nrv_om_process_info_t *row = row_of(nrv_node_get_node_type());
  if (row == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "init agent hb error. unknown node type [%d]", nrv_node_get_node_type());
    return -1;
  }
  g_da_hb_single = {};
  memcpy(g_da_hb_single.name, row->name, sizeof(g_da_hb_single.name));
  row->get_process_para(g_da_hb_single.para, sizeof(g_da_hb_single.para));
  g_da_hb_single.timeouts = row->timeouts;
  g_da_hb_single.pid = -1;
  g_da_hb_single.hb_flag = CORE_AGENT_HB_FLAG_BEAT;
  return 0;
}

nrv_int nrv_om_snd_msg_to_agent(core_agent_msg_t *req) {
  if (core_agent_msg_seal(req) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "calculate crc of msg from om to agent fail.");
    return -1;
  }
  char path[NRV_FIFO_DIR_LEN];
  const int n = snprintf(path, sizeof(path), "%s%s_%s", g_fifo_dir, req->para, req->name);
  if (!path_fits(n, sizeof(path))) path[0] = '\0';  // a cut path would name another FIFO: none is opened
  bool open_failed = false;
  int err = 0;
  if (write_record(path, req, &open_failed, &err) == 0) return 0;
  if (!open_failed) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "write fifo[%s] error!%d %d", path, CORE_AGENT_MSG_LEN, err);
  } else if (nrv_node_get_node_type() == 8) {  // elsewhere the agent may simply not listen yet
    NRV_FRM_LOG(NRV_FRM_ERROR, "open fifo [%s] error[%d].", path, err);
  }
  return -1;
}

nrv_int nrv_dgw_om_snd_msg_to_agent(core_agent_msg_t *req) {
  memset(req->para, 0, sizeof(req->para));
  req->para[0] = '1';
  if (core_agent_msg_seal(req) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "calculate crc of msg from om to agent fail.");
    return -1;
  }
  char path[NRV_FIFO_DIR_LEN];
  const int n = snprintf(path, sizeof(path), "%sdgw_%s_fifo", NRV_DGW_FIFO_DIR, req->para);
  if (!path_fits(n, sizeof(path))) path[0] = '\0';  // a cut path would name another FIFO: none is opened
  bool open_failed = false;
  int err = 0;
  if (write_record(path, req, &open_failed, &err) == 0) return 0;
  if (open_failed) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "open fifo [%s] error[%d].", path, err);
  } else {
    NRV_FRM_LOG(NRV_FRM_ERROR, "write fifo[%s] error!%d %d", path, CORE_AGENT_MSG_LEN, err);
  }
  return -1;
}

void send_hb_to_agent_for_osd(void) {
  const nrv_u64 now = tvax_time_getmillisec();  // the monotonic clock
  pthread_mutex_lock(&g_osd_batch_mu);
  const bool due = g_osd_batch_last_ms == 0 || now - g_osd_batch_last_ms >= NRV_OSD_HB_BATCH_MS;
  if (due) g_osd_batch_last_ms = now;
  pthread_mutex_unlock(&g_osd_batch_mu);
  if (!due) return;
  nrv_u8 bitmap[17] = {};
  nrv_u32 count = 0;
  char path[NRV_FIFO_DIR_LEN];
  const int n = snprintf(path, sizeof(path), "%s_OSD", g_fifo_dir);
  if (!path_fits(n, sizeof(path))) path[0] = '\0';  // a cut path would name another FIFO: none is opened
  int fd = -1;
  bool pending = false;
  nrv_u32 pending_slot = 0;
  core_agent_msg_t *rec = &g_da_hb_single;
  for (nrv_u32 slot = 0; slot < NRV_OSD_HB_SLOTS; ++slot) {
    if (should_skip_hb_to_agent(slot)) continue;
    if (fd < 0) {
      const std::string real = rooted(path);
      fd = real.empty() ? -1 : open(real.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "open fifo [%s] error[%d:%s].", path, errno, strerror(errno));
        return;
      }
    }
    if (pending) {
      rec->has_next_hb = 1;
      if (core_agent_msg_seal(rec) != 0) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "calculate crc of msg from OSD(%u) to agent fail.", pending_slot);
        continue;
      }
      NRV_FRM_LOG(NRV_FRM_DEBUG, "write osd HB(pid=%d, para=%s, next=%d)", rec->pid, rec->para, rec->has_next_hb);
      if (write(fd, rec, sizeof(*rec)) != static_cast<ssize_t>(sizeof(*rec))) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "write fifo[%s] for osd(%u) error!%d %d:%s", path, pending_slot,
                    CORE_AGENT_MSG_LEN, errno, strerror(errno));
        close(fd);
        return;
      }
      ++count;
      bitmap[pending_slot / 8] |= static_cast<nrv_u8>(1u << (pending_slot % 8));
    }
    pending = true;
    pending_slot = slot;
  }
  if (pending) {
    rec->has_next_hb = 0;
    ++count;
    bitmap[pending_slot / 8] |= static_cast<nrv_u8>(1u << (pending_slot % 8));
    char hex[sizeof(bitmap) * 2 + 1] = {};
    for (size_t i = 0; i < sizeof(bitmap); ++i) snprintf(hex + i * 2, 3, "%02x", bitmap[i]);
    NRV_FRM_LOG(NRV_FRM_DEBUG, "write osd HB(pid=%d, para=%s, next=%d), report hb num:%u, hb_bitmap(%s)", rec->pid,
                rec->para, rec->has_next_hb, count, hex);
    if (core_agent_msg_seal(rec) != 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "calculate crc of msg from OSD(%u) to agent fail.", pending_slot);
    } else if (write(fd, rec, sizeof(*rec)) != static_cast<ssize_t>(sizeof(*rec))) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "write fifo[%s] error!%d %d:%s", path, CORE_AGENT_MSG_LEN, errno, strerror(errno));
    }
  }
  if (fd >= 0) close(fd);
}

void nrv_om_snd_hb_to_agent(nrv_int timesouts) {
  if (should_i_skip_hb_to_agent()) return;
  if (timesouts != 0) g_da_hb_single.timeouts = timesouts;
  if (g_da_hb_single.pid <= 0) g_da_hb_single.pid = getpid();
  switch (nrv_node_get_node_type()) {
    case 13:
      if (nrv_dgw_om_snd_msg_to_agent(&g_da_hb_single) != 0) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "send hb to agent error![%u]", static_cast<unsigned>(g_da_hb_single.pid));
      }
      break;
    case 1:
      send_hb_to_agent_for_osd();
      break;
    default:
      (void)nrv_om_snd_msg_to_agent(&g_da_hb_single);
      break;
  }
}

nrv_int nrv_boot_fifo_write(char *fifo_name, nrv_u32, core_agent_msg_t *init_state) {
  bool open_failed = false;
  int err = 0;
  if (write_record(fifo_name, init_state, &open_failed, &err) != 0) {
    if (open_failed) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "open fifo [%s] error[%d].", fifo_name, err);
    } else {
      NRV_FRM_LOG(NRV_FRM_ERROR, "write fifo[%s] error!%d %d", fifo_name, CORE_AGENT_MSG_LEN, err);
    }
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "boot state send to agent, pid[%d],retcode[%d],detail_retcode[%d],name[%s],para[%s]",
              init_state->pid, init_state->retcode, init_state->detail_retcode, init_state->name, init_state->para);
  return 0;
}

void nrv_boot_snd_state_to_agent(nrv_boot_param_t *boot_param, nrv_u32 retcode, nrv_u32 detail_ret) {
  core_agent_msg_t rec = {};
  rec.pid = getpid();
  rec.retcode = static_cast<int32_t>(retcode);
  rec.detail_retcode = static_cast<int32_t>(detail_ret);
  rec.hb_flag = CORE_AGENT_HB_FLAG_START;
  if (should_i_skip_hb_to_agent() || boot_param == nullptr) return;
  const char *name = nullptr;
  char instance[64] = {};
  switch (boot_param->node_type) {
    case 0: name = "MDC"; break;
    case 1:
      name = "OSD";
      // rec is zeroed: the ESN, cut to the field, stays terminated.
      memcpy(rec.para, boot_param->disk_esn, strnlen(boot_param->disk_esn, sizeof(rec.para) - 1));
      break;
    case 2: name = "VBS"; nrv_itoa(static_cast<int>(boot_param->vbs_id), instance, 10); break;
    case 3: name = "VFS"; nrv_itoa(static_cast<int>(boot_param->vfs_id), instance, 10); break;
    case 4: name = "PLOGCLIETNLIB"; nrv_itoa(static_cast<int>(boot_param->libclient_id), instance, 10); break;
    case 12: name = "KVS"; nrv_itoa(static_cast<int>(boot_param->kvs_id), instance, 10); break;
    case 14: name = "PLOGCLIENT"; nrv_itoa(static_cast<int>(boot_param->vbs_id), instance, 10); break;
    case 13:
      memcpy(rec.name, "DGW", 4);
      (void)nrv_dgw_om_snd_msg_to_agent(&rec);
      return;
    default:
      NRV_FRM_LOG(NRV_FRM_ERROR, "node type invalid! nodetype=%d", boot_param->node_type);
      return;
  }
  if (boot_param->node_type != 1) memcpy(rec.para, instance, sizeof(instance));
  // The plog client's boot FIFO keeps its own suffix, unlike its heartbeat FIFO's.
  const char *suffix = boot_param->node_type == 14 ? "PLOGCLINT" : name;
  char path[NRV_FIFO_DIR_LEN];
  const int n = snprintf(path, sizeof(path), "%s%s_%s", g_fifo_dir, instance, suffix);
  if (!path_fits(n, sizeof(path))) path[0] = '\0';  // a cut path would name another FIFO: none is opened
  memcpy(rec.name, name, strlen(name) + 1);
  (void)nrv_boot_fifo_write(path, sizeof(path), &rec);
}

void nrv_exit_snd_state_to_agent(nrv_int msg_flag, nrv_u32 retcode, nrv_u32 detail_ret) {
  if (should_i_skip_hb_to_agent()) return;
  core_agent_msg_t rec = {};
  if (nrv_om_init_agent_msg(&rec) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "send exit state to agent error![%u], failed to init agent msg",
                static_cast<unsigned>(getpid()));
    return;
  }
  rec.pid = getpid();
  rec.hb_flag = msg_flag;
  rec.retcode = static_cast<int32_t>(retcode);
  rec.detail_retcode = static_cast<int32_t>(detail_ret);
  nrv_int ret = 0;
  switch (nrv_node_get_node_type()) {
    case 13:
      ret = nrv_dgw_om_snd_msg_to_agent(&rec);
      if (ret != 0) NRV_FRM_LOG(NRV_FRM_ERROR, "send exit state to agent error![%u]", static_cast<unsigned>(rec.pid));
      break;
    case 1: {
      (void)core_agent_msg_seal(&rec);
      char path[NRV_FIFO_DIR_LEN];
      const int n = snprintf(path, sizeof(path), "%s_OSD", g_fifo_dir);
      if (!path_fits(n, sizeof(path))) path[0] = '\0';  // a cut path would name another FIFO: none is opened
      bool open_failed = false;
      int err = 0;
      ret = write_record(path, &rec, &open_failed, &err);
      break;
    }
    default:
      ret = nrv_om_snd_msg_to_agent(&rec);
      break;
  }
  if (ret != 0) return;
  NRV_FRM_LOG(NRV_FRM_INFO, "exit state send to agent, pid[%d],flag[%d],retcode[%d],detail_retcode[%d],name[%s],para[%s]",
              rec.pid, rec.hb_flag, rec.retcode, rec.detail_retcode, rec.name, rec.para);
}

}  // namespace nrv_frm
