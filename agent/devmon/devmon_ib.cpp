/*
 * Turns a group of remote LIDs behind one local InfiniBand port into one run of the check script,
 * and the text it prints into a group of per-LID results. send_ib_ping_group runs the script
 * without holding a lock, then appends the result to a mutex-guarded queue that
 * ib_ping_take_result empties from the front. Request and result groups are single heap blocks
 * with their entries behind the header, so one free releases either. The request stays with the
 * caller, while a result belongs to the queue until it is taken.
 */
#include "devmon/devmon_ib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "devmon/devmon_dev.h"
#include "devmon/devmon_roce_util.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

namespace {

struct ib_sub_health_recv_q_t {
  std::mutex ib_recv_q_lock;
  // An empty circular list is a head that points at itself. The pointers hold this object's own
  // address, so it must not be copied or moved.
  list_head_t ib_sub_health_recv_q = {&ib_sub_health_recv_q, &ib_sub_health_recv_q};
};
// Lives for the process: the worker thread never ends.
ib_sub_health_recv_q_t &g_ib_recv_vector_q = *new ib_sub_health_recv_q_t;

// Milliseconds as the script prints them to whole microseconds; a delay past the field's range is the
// largest the field holds, never its low bits (a very slow link must not read as fast).
nrv_u16 DelayUs(float ms) {
  float us = ms * 1000.0f;
  // The negated comparison makes NaN, for which > is false, give 0 along with zero and negative
  // input.
  if (!(us > 0.0f)) return 0;
  // Tested before the cast, because converting a float that does not fit the integer type is
  // undefined: 70 ms gives 70000 and is stored as 65535, 1.5 ms gives 1500.
  if (us >= static_cast<float>(IB_PING_DELAY_MAX_US)) return static_cast<nrv_u16>(IB_PING_DELAY_MAX_US);
  return static_cast<nrv_u16>(us);
}

}  // namespace

ib_ping_send_q_group_t *devmon_ib_alloc_send_group(nrv_u32 n) {
  auto *g = static_cast<ib_ping_send_q_group_t *>(calloc(1, sizeof(ib_ping_send_q_group_t) + n * sizeof(ibping_send_entry_t)));
  if (g == nullptr) return nullptr;
  list_init_head(&g->q_chain);
  g->entry_count = n;
  return g;
}

// Takes request and result groups alike. The group must already be off its queue, since the list
// links lie inside the freed block.
void destory_ibping_queue_entry(void *entry) {
  if (entry == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "NULL pointer.");
    return;
  }
  free(entry);
}

// Entry 0 is read before the loop, so the group needs at least one entry; send_ib_ping_shell_exec
// checks that. A LID that does not fit fails the whole group instead of sending a shortened list.
int ib_ping_send_dstbuf_construct(char *buf, const ib_ping_send_q_group_t *group, char src_lid[64]) {
  memset(src_lid, 0, 64);
  memcpy(src_lid, group->entry_buff[0].src_lid, strnlen(group->entry_buff[0].src_lid, 63));
  size_t used = 0;
  for (nrv_u32 i = 0; i < group->entry_count; ++i) {
    const char *dst = group->entry_buff[i].dst_lid;
    size_t n = strnlen(dst, 63);
    size_t piece = n + (i == 0 ? 0 : 1);
    // piece includes the comma before each LID but the first, and the extra 1 is the terminator.
    // LIDs 12 and 7 give the text 12,7 with used at 4.
    if (n > 47 || used + piece + 1 > IB_PING_LID_BUF_LEN) {
      if (i == 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] read send entry to buf error!.");
      } else {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] read send entry to buf error!. dst_lid: %.63s", dst);
      }
      return -1;
    }
    if (i != 0) buf[used++] = ',';
    memcpy(buf + used, dst, n);
    used += n;
    buf[used] = '\0';
  }
  return 0;
}

// Records are separated by | and hold source, destination, drop percentage, average delay and
// maximum delay in milliseconds. The record 12,7,10,0.5,1.25 gives destination 7, drop 10, delay
// 500 and max_delay 1250. max must be at least 1, because the first slot is written before the
// count is compared with it.
int parser_ibping_shell_rsp(char *text, ibping_recv_entry_t *entries, int max, const char *src_lid) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "analyze ibping command rsp. string=%s ", text);
  int count = 0;
  char *save = nullptr;
  for (char *rec = strtok_r(text, "|", &save); rec != nullptr; rec = strtok_r(nullptr, "|", &save)) {
    ibping_recv_entry_t &slot = entries[count];
    memset(&slot, 0, sizeof(slot));
    float delay = 0;
    float max_delay = 0;
    int got = sscanf(rec, "%63[^,],%63[^,],%hu,%f,%f", slot.src_lid, slot.dst_lid, &slot.drop_percent, &delay,
                     &max_delay);
    // The answer's source field is replaced by the LID the group was sent with, because
    // StoreResult looks the link up by this text.
    memset(slot.src_lid, 0, sizeof(slot.src_lid));
    memcpy(slot.src_lid, src_lid, strnlen(src_lid, 63));
    slot.delay = DelayUs(delay);
    slot.max_delay = DelayUs(max_delay);
    // count does not move for a bad record, so the next one reuses the slot; clearing it leaves no
    // half-read fields behind.
    if (got != 5) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] analyze ibpingcommand rsp failed, strtok_r sting is %s ", rec);
      memset(&slot, 0, sizeof(slot));
      continue;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[IB_PING] recv slid:%s, dst_lid:%s, drop_percent:%u, delay: %u(us), max_delay:%u(us) ",
                       slot.src_lid, slot.dst_lid, slot.drop_percent, slot.delay, slot.max_delay);
    if (++count >= max) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] analyze ibping shell command rsp out of max_struct_num=%d", max);
      break;
    }
  }
  return count;
}

ib_ping_recv_q_group_t *send_ib_ping_shell_exec(const ib_ping_send_q_group_t *group) {
  if (group == nullptr || group->entry_count == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] read send queue is null!");
    return nullptr;
  }
  std::unique_ptr<char, devmon_roce::Free> lids(static_cast<char *>(calloc(1, IB_PING_LID_BUF_LEN)));
  if (!lids) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] malloc dst_lid_buf failed.");
    return nullptr;
  }
  char src_lid[64];
  if (ib_ping_send_dstbuf_construct(lids.get(), group, src_lid) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] ib_ping_send_dstbuf_construct error!");
    return nullptr;
  }
  nrv_net_device_t *dev = nullptr;
  if (nrv_get_ib_net_dev_by_lid(src_lid, group->storage_net_type, &dev) != 0 || dev == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] Get ib net dev by lid failed, lid = %s.", src_lid);
    return nullptr;
  }
  char port[16] = "";
  memcpy(port, dev->eth_net_device.name, strnlen(dev->eth_net_device.name, sizeof(port) - 1));
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                     "[IB_PING] start send ib ping, src_lid=%s, storage_net_type=%hhu, port_name=%s, dst_lid=%s",
                     src_lid, group->storage_net_type, port, lids.get());
  // The port name and the LID list (the LIDs come from the management service's check list) reach the
  // script as one quoted argument each.
  char dir[ORU_DIR_LEN];
  char qport[64];
  // Room for each character growing to four, as a single quote can in shell quoting, plus two
  // enclosing quotes and the terminator. By the same sum the 15 characters of port need at most 63
  // bytes in qport.
  std::unique_ptr<char, devmon_roce::Free> qlids(static_cast<char *>(calloc(1, IB_PING_LID_BUF_LEN * 4 + 3)));
  if (!qlids || DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || OruShellQuoteArg(port, qport, sizeof(qport)) != 0 ||
      OruShellQuoteArg(lids.get(), qlids.get(), IB_PING_LID_BUF_LEN * 4 + 3) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "shell cmd =%s, error, status is not 0.", "ib_ping_check");
    return nullptr;
  }
  std::string cmd = std::string(dir) + "net_sub_health/ib_sub_health_check.sh ib_ping_check " + qport + " " + qlids.get();
  std::unique_ptr<shell_rsp_size_8k, devmon_roce::Free> rsp(static_cast<shell_rsp_size_8k *>(calloc(1, sizeof(shell_rsp_size_8k))));
  if (!rsp) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] malloc cmd_rsp failed.");
    return nullptr;
  }
  shell_operate_with_size_do_read(cmd.c_str(), &rsp->status, rsp->value, sizeof(rsp->value), 300);
  if (rsp->status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] sub health ibping schedule failed, cmd: %s", cmd.c_str());
    return nullptr;
  }
  std::unique_ptr<ibping_recv_entry_t, devmon_roce::Free> infos(
      static_cast<ibping_recv_entry_t *>(calloc(IB_PING_MAX_RESULTS, sizeof(ibping_recv_entry_t))));
  if (!infos) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] malloc ibping_infos failed.");
    return nullptr;
  }
  // strtok_r writes terminators over the separators in rsp->value, so the failure log below needs
  // this copy to show the whole answer.
  std::string answer(rsp->value, strnlen(rsp->value, sizeof(rsp->value)));
  int n = parser_ibping_shell_rsp(rsp->value, infos.get(), IB_PING_MAX_RESULTS, src_lid);
  if (n <= 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] analyze ibping shell command rsp failed return string=%s",
                       answer.c_str());
    return nullptr;
  }
  auto *out = static_cast<ib_ping_recv_q_group_t *>(
      calloc(1, sizeof(ib_ping_recv_q_group_t) + static_cast<size_t>(n) * sizeof(ibping_recv_entry_t)));
  if (out == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING] NULL pointer.");
    return nullptr;
  }
  memcpy(out->entry_buff, infos.get(), static_cast<size_t>(n) * sizeof(ibping_recv_entry_t));
  out->entry_count = static_cast<nrv_u32>(n);
  // Sequence and group id travel back with the answer, so that the drop scheduler can find the
  // ring slot and tell whether a cycle is complete.
  out->recv_seq = group->send_seq;
  out->group_id = group->group_id;
  out->storage_net_type = group->storage_net_type;
  list_init_head(&out->q_chain);
  return out;
}

// Does not free the request group. Results queue up in the order their runs finish, which
// deal_recv_data relies on when it treats the last one as the newest.
int send_ib_ping_group(void *group) {
  ib_ping_recv_q_group_t *res = send_ib_ping_shell_exec(static_cast<ib_ping_send_q_group_t *>(group));
  if (res == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lk(g_ib_recv_vector_q.ib_recv_q_lock);
    list_add_tail(&res->q_chain, &g_ib_recv_vector_q.ib_sub_health_recv_q);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_PING] finish ibping schedule!");
  return 0;
}

bool ib_ping_result_q_is_empty() {
  std::lock_guard<std::mutex> lk(g_ib_recv_vector_q.ib_recv_q_lock);
  return list_is_empty(&g_ib_recv_vector_q.ib_sub_health_recv_q) != 0;
}

ib_ping_recv_q_group_t *ib_ping_take_result() {
  std::lock_guard<std::mutex> lk(g_ib_recv_vector_q.ib_recv_q_lock);
  list_head_t *q = &g_ib_recv_vector_q.ib_sub_health_recv_q;
  if (list_is_empty(q) != 0) return nullptr;
  list_head_t *first = q->next;
  list_del_node(first);
  // The list node is embedded in the group, so the group's address is computed back from it. The
  // caller frees the group.
  return list_entry(first, ib_ping_recv_q_group_t, q_chain);
}
