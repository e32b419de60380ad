// Reading the heartbeat FIFOs: the drain of ready descriptors and what each record does to its
// process record.
#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <vector>

#include "heartbeat_fifo.h"
#include "monitor_ops.h"
#include "monitor_thread.h"
#include "out_reason.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Waits on the monitor epoll set, drains each ready heartbeat FIFO and applies what it read to the
// in-memory process records. Control runs from monitor_wait_and_drain through
// da_check_process_status to handle_monitor_heartbead, while start and out-reason records are
// queued and applied after the epoll lock is released. Locks nest in one order, the epoll mutex
// first and then a list's process_monitor_lock. da_prepare_for_sleep sets monitor_status to -1 and
// a heartbeat sets it back to 0, so the status tells whether one has arrived in between.
constexpr int kMaxEvents = 128;
// Signed, so that it compares directly with the result of read, which may be -1.
constexpr ssize_t kRecordLen = static_cast<ssize_t>(sizeof(core_agent_msg_t));

}  // namespace

// The lookup takes no lock: the caller holds the process_monitor_lock of the list for name, and
// keeps it while using the returned node.
process_node_s *find_process_by_name_and_para_no_safe(const char *name, const char *para) {
  process_node_s *node = nullptr;
  if (check_process_in_memory_no_safe(name, para, &node) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "NOT found_process_by_name_and_para %s %s", name, para);
    return nullptr;
  }
  return node;
}

ssize_t read_fifo(int fd, void *record, size_t length) { return read(fd, record, length); }

// Returns 1 for an empty name, otherwise the result of WithMemoryRecord, which is handed the
// update to run on the record.
int da_process_heartbeat_monitor(const core_agent_msg_t *record) {
  record_ids ids(record);
  if (ids.name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "invalid start heartbeat message");
    return 1;
  }
  return WithMemoryRecord(ids.name, ids.para, false, [](process_node_s *node) {
    node->process.start_flag = 1;
    node->process.update_flag = 1;
    return 0;
  });
}

// Setting the length to 0 marks the record as consumed, so handle_monitor_heartbead then ignores
// it. Any other hb_flag, or a length other than a full record, leaves it untouched for that
// function.
void handle_start_and_out_heartbead(ssize_t *read_length, core_agent_msg_t *record) {
  if (*read_length != kRecordLen) return;
  if (record->hb_flag == 0) {
    (void)da_process_heartbeat_monitor(record);
    (void)da_set_process_start_heartbeat(record);
    *read_length = 0;
  } else if (record->hb_flag == 2) {
    (void)da_set_osd_out_reason(record);
    *read_length = 0;
  }
}

void deal_with_broken_data(int fd) {
  for (process_monitor_t *list : all_process_monitors()) {
    std::lock_guard<std::mutex> g(list->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &list->process_monitor_list) {
      auto *node = list_entry(pos, process_node_s, head);
      process_s &p = node->process;
      ORU_LOG(ORU_LOG_INFO, "name=%s,para=%s, fifo_fd=%d", p.name, p.para, p.fifo_fd);
      if (p.fifo_fd != fd) continue;
      ORU_LOG(ORU_LOG_INFO, "find update pipe process(name=%s:para=%s)", p.name, p.para);
      // The old descriptor is still open here, so the new one cannot get the same number. The
      // caller removes and closes the old number afterwards, which would otherwise hit the new
      // FIFO end. A failed reopen stores -1.
      p.fifo_fd = open_fifo(p.name, p.para);
      ORU_LOG(ORU_LOG_INFO, "process(name=%s:para=%s) new pipe fd=%d", p.name, p.para, p.fifo_fd);
      return;
    }
  }
  ORU_LOG(ORU_LOG_WARN, "update pipe, Not found process by fifo_fd %d", fd);
}

void handle_monitor_heartbead(ssize_t read_length, const core_agent_msg_t *record, int fd) {
  if (read_length == kRecordLen) {
    record_ids ids(record);
    ORU_LOG(ORU_LOG_DEBUG, "Read from fd:[%d] <%s,%s,%d>", fd, ids.name, ids.para, record->pid);
    process_monitor_t *list = nullptr;
    if (get_process_monitor(ids.name, &list) != 0) return;
    std::lock_guard<std::mutex> g(list->process_monitor_lock);
    process_node_s *node = find_process_by_name_and_para_no_safe(ids.name, ids.para);
    if (node == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "Not Found process<%s,%s,%d> in monitor list,ignore!", ids.name, ids.para,
              record->timeouts);
      return;
    }
    process_s &p = node->process;
    // The descriptor that delivered the record wins: with 12 stored and the record read from 15,
    // 12 is offered for closing and 15 is stored.
    if (p.fifo_fd != fd) {
      ORU_LOG(ORU_LOG_ERROR, "[%d,%s,%s,%d]Read into wrong fifo at [%d] should at [%d]!", record->pid, ids.name,
              ids.para, record->timeouts, fd, p.fifo_fd);
      // Closed only when still open and not the shared OSD descriptor.
      if (p.fifo_fd != -1 && p.fifo_fd != 0) (void)close_monitor_fifo_fd(p.fifo_fd);
      p.fifo_fd = fd;
    }
    p.monitor_status = 0;
    p.pid = record->pid;
    p.kill_times = 0;
    p.timeouts = record->timeouts;
    ORU_LOG(ORU_LOG_DEBUG, "[%d,%s,%s]KO read fifo!", p.pid, p.name, p.para);
    return;
  }
  // A length of 0 (consumed or nothing read) falls through without effect; only a partial record
  // counts as a broken pipe.
  if (read_length > 0) {
    ORU_LOG(ORU_LOG_WARN, "pipe(%d) broken, try rebuild process pipe, read_something=%zd, need_size=%zd", fd,
            read_length, kRecordLen);
    deal_with_broken_data(fd);
    (void)del_fd_from_hb_epoll(fd);
    (void)close_monitor_fifo_fd(fd);
  }
}

// For names other than OSD only the last accepted read is applied, after the drain: three queued
// VFS heartbeats with timeouts 5, 5 and 10 leave 10. OSD records are applied one by one inside the
// loop, because several OSDs write to the same FIFO and each record may belong to another process.
int da_check_process_status(const struct epoll_event *events, int count, std::vector<core_agent_msg_t> *later) {
  for (int i = 0; i < count; ++i) {
    int fd = events[i].data.fd;
    ORU_LOG(ORU_LOG_DEBUG, "read data at [%d],e_fd<%d>", i, fd);
    if (fd == g_fifo_fd) continue;
    core_agent_msg_t record{};
    ssize_t last = 0;
    for (;;) {
      // A record that fails its check leaves the buffer as it was: only records that passed are applied.
      core_agent_msg_t incoming{};
      ssize_t n = read_fifo(fd, &incoming, sizeof(incoming));
      // Ends the drain on 0 (no writer left) or -1 (nothing queued). This relies on the
      // descriptors being non-blocking; a blocking one would hang here with the epoll mutex held.
      if (n <= 0) break;
      // A short read cannot be checked; it goes on as a broken FIFO.
      if (n == kRecordLen && da_process_heartbeat_crc_check(&incoming) != 0) {
        record_ids ids(&incoming);
        ORU_LOG(ORU_LOG_ERROR, "CRC check hb failed, hb_req.name(%s) hb_req.para(%s) hb_req.pid(%d)", ids.name,
                ids.para, incoming.pid);
        continue;
      }
      memcpy(&record, &incoming, static_cast<size_t>(n));
      // Without a queue these records are applied at once by the else branch. Setting n to 0 has
      // the same effect as there: the record is not taken for a heartbeat.
      if (later != nullptr && n == kRecordLen && (record.hb_flag == 0 || record.hb_flag == 2)) {
        later->push_back(record);
        n = 0;
      } else {
        handle_start_and_out_heartbead(&n, &record);
      }
      last = n;
      if (strncmp(record.name, "OSD", 4) == 0) {
        ORU_LOG(ORU_LOG_DEBUG, "osd-to-agent-hb multi-hb,pid=%d", record.pid);
        handle_monitor_heartbead(last, &record, fd);
        // A broken OSD FIFO is closed: nothing more to read from fd.
        if (last > 0 && last != kRecordLen) {
          last = 0;
          break;
        }
      }
    }
    if (strncmp(record.name, "OSD", 4) != 0) handle_monitor_heartbead(last, &record, fd);
  }
  return 0;
}

int monitor_wait_and_drain() {
  std::vector<core_agent_msg_t> later;
  int n = 0;
  {
    PthreadLock hold(&g_monitor_epoll_fd_mutex);
    struct epoll_event events[kMaxEvents];
    // The 1 ms timeout bounds how long an idle wait keeps the mutex from threads that add or
    // remove FIFOs.
    n = epoll_wait(g_monitor_epoll_fd, events, kMaxEvents, 1);
    if (n > 0) (void)da_check_process_status(events, n, &later);
  }
  // Start and out-reason records change files through scripts: applied with the lock released, so that
  // a process writing them fast keeps no request from removing its FIFO meanwhile.
  for (core_agent_msg_t &record : later) {
    // Set anew for each record, since the handler overwrites it with 0 and accepts only the full
    // length.
    ssize_t len = kRecordLen;
    handle_start_and_out_heartbead(&len, &record);
  }
  // A failed wait is reported as 0, like a timeout; otherwise the result counts ready descriptors,
  // not records.
  return n < 0 ? 0 : n;
}

int da_prepare_for_sleep() {
  for (process_monitor_t *list : all_process_monitors()) {
    std::lock_guard<std::mutex> g(list->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &list->process_monitor_list) { list_entry(pos, process_node_s, head)->process.monitor_status = -1; }
  }
  return 0;
}

