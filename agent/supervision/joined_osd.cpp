// The OSDs writing their heartbeats into the one shared FIFO, and the table of start results.
#include <string.h>

#include "process_monitor.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"

// Carries its own lock, proc_start_list_lock, apart from the one that guards the joined OSDs
// below.
start_process_status_tbl_t g_process_status_tbl;

namespace {

// One element of a fixed pool. Once the lists are set up, it is linked through list into exactly
// one of them, joined or idle, so nothing is allocated or freed.
typedef struct joined_osd_instances {
  list_head_t list;
  char osd_param[PROCESS_PARA_LEN];
} joined_osd_instances_t;

// Guards the elements, both lists, the count and the shared descriptor.
std::mutex joined_osd_inst_lock;
joined_osd_instances_t joined_osd_elements[MAX_JOINED_OSD_NUM];
list_head_t joined_osd_inst_head = {&joined_osd_inst_head, &joined_osd_inst_head};
list_head_t idle_osd_inst_head = {&idle_osd_inst_head, &idle_osd_inst_head};
int joined_osd_inst_count = 0;
int joined_osd_fifo_fd = -1;

// Caller holds joined_osd_inst_lock.
void init_lists_locked() {
  joined_osd_inst_count = 0;
  list_init_head(&joined_osd_inst_head);
  list_init_head(&idle_osd_inst_head);
  for (joined_osd_instances_t &e : joined_osd_elements) {
    memset(e.osd_param, 0, sizeof(e.osd_param));
    list_init_head(&e.list);
    list_add_tail(&e.list, &idle_osd_inst_head);
  }
}

// Caller holds joined_osd_inst_lock, and the returned element may be used only while it is held.
joined_osd_instances_t *find_joined(const char *para) {
  list_head_t *pos = nullptr;
  list_for_each(pos, &joined_osd_inst_head) {
    auto *e = list_entry(pos, joined_osd_instances_t, list);
    if (strncmp(e->osd_param, para, PROCESS_PARA_LEN) == 0) return e;
  }
  return nullptr;
}

}  // namespace

void init_joined_osd_instances() {
  std::lock_guard<std::mutex> lock(joined_osd_inst_lock);
  init_lists_locked();
  ORU_LOG(ORU_LOG_INFO, "init joined osd instances list");
}

// Returns the number of joined OSDs after the call, or -1 for null. A name already joined is not
// counted twice: adding SERA, SERA, SERB to an empty list returns 1, 1, 2.
int add_joined_osd_instance(const char *para) {
  if (para == nullptr) return -1;
  std::lock_guard<std::mutex> lock(joined_osd_inst_lock);
  if (joined_osd_inst_count >= MAX_JOINED_OSD_NUM) return MAX_JOINED_OSD_NUM;
  // With nothing joined, a rebuild loses nothing, and it fills the idle list even if
  // init_joined_osd_instances has not run yet.
  if (joined_osd_inst_count == 0) {
    init_lists_locked();
    ORU_LOG(ORU_LOG_INFO, "init joined osd instances list when add");
  }
  if (find_joined(para) != nullptr) {
    ORU_LOG(ORU_LOG_INFO, "osd instance already exists,no need to add it again,osd is:%s,the osd_count is:%d", para,
            joined_osd_inst_count);
    return joined_osd_inst_count;
  }
  // The idle list cannot be empty here: the count is below MAX_JOINED_OSD_NUM, and every element
  // that is not joined is idle.
  auto *e = list_entry(idle_osd_inst_head.next, joined_osd_instances_t, list);
  list_del_node(&e->list);
  // Clearing first and copying at most PROCESS_PARA_LEN - 1 bytes keeps the last byte zero, and
  // nothing of the element's former name remains.
  memset(e->osd_param, 0, sizeof(e->osd_param));
  strncpy(e->osd_param, para, PROCESS_PARA_LEN - 1);
  list_add_tail(&e->list, &joined_osd_inst_head);
  ++joined_osd_inst_count;
  ORU_LOG(ORU_LOG_INFO, "add osd instance success,osd is:%s,osd_count is:%d", para, joined_osd_inst_count);
  return joined_osd_inst_count;
}

// Returns how many stay joined, or -1 for null. With SERA and SERB joined, removing SERA returns
// 1, removing it again still returns 1, and removing SERB returns 0.
int remove_joined_osd_instance(const char *para) {
  if (para == nullptr) return -1;
  std::lock_guard<std::mutex> lock(joined_osd_inst_lock);
  if (joined_osd_inst_count == 0) {
    init_lists_locked();
    ORU_LOG(ORU_LOG_INFO, "init joined osd instances list when remove");
    return 0;
  }
  joined_osd_instances_t *e = find_joined(para);
  if (e != nullptr) {
    list_del_node(&e->list);
    list_add_tail(&e->list, &idle_osd_inst_head);
    --joined_osd_inst_count;
    ORU_LOG(ORU_LOG_INFO, "remove osd instance success,osd is:%s,osd_count is:%d", para, joined_osd_inst_count);
  }
  return joined_osd_inst_count;
}

// Stores the number only; the descriptor held before is not closed here.
void set_joined_osd_fifo_fd(int fd) {
  std::lock_guard<std::mutex> lock(joined_osd_inst_lock);
  joined_osd_fifo_fd = fd;
}

int get_joined_osd_fifo_fd() {
  std::lock_guard<std::mutex> lock(joined_osd_inst_lock);
  return joined_osd_fifo_fd;
}

void start_process_status_tbl_init() {
  std::lock_guard<std::mutex> lock(g_process_status_tbl.proc_start_list_lock);
  memset(g_process_status_tbl.proc_start_list, 0, sizeof(g_process_status_tbl.proc_start_list));
  g_process_status_tbl.proc_start_num = 0;
}

int joined_osd_instance_count() {
  std::lock_guard<std::mutex> lock(joined_osd_inst_lock);
  return joined_osd_inst_count;
}
