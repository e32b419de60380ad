// The supervised storage processes in memory: one process_s record per process in seven lists, one
// per family, each with its own mutex; the names that may be supervised; the lookups every other part
// of supervision uses; the OSDs sharing one heartbeat FIFO; the table of start results.
//
// Results are int: lookups answer 0 for one match, -2 for none, -1 for an error or a duplicate.
//
// Locks, outermost first: g_refresh_osd_list_mutex, g_monitor_op_osd_mutex, g_monitor_epoll_fd_mutex,
// one list mutex, and innermost the configuration-file mutex. No list mutex is taken while another
// is held. process_monitor_get_process runs the para script while holding the list mutex.
#pragma once

#include <pthread.h>

#include <mutex>
#include <span>

#include "core/agent_node.h"
#include "utility/nrv_types.h"

#define PROCESS_NAME_LEN 32      // name with its terminator: at most 31 characters
#define PROCESS_PARA_LEN 64      // para with its terminator: at most 63 characters
#define PROCESS_PATH_LEN 256
#define PROCESS_RUNNING_STATUS_LEN 16
#define PROCESS_NAME_LIST_NUM 8
#define NO_POOL_ID 0xFFFF        // poolId of a process outside a storage pool
#define MAX_JOINED_OSD_NUM 64
#define START_PROCESS_STATUS_NUM 128

typedef enum { ALARM_FLAGE_FALSE = 0, ALARM_FLAGE_TRUE = 1 } e_process_alarm;
typedef enum { ASYNC_ADD_FLAG_NORMAL = 0, ASYNC_ADD_FLAG_TAKE_OVER = 1 } ASYNC_ADD_OSD_FLAG;
typedef enum { NON_STARTING = 0, STARTING = 1 } OsdInstanceStartStatus;

typedef struct {
  int stat;
  int previous_check_time;
  int recover_time;
} hight_temp_level2_t;

typedef struct {
  int previous_check_time;
} block_io_level1_t;

typedef union {
  hight_temp_level2_t higth_level2_specail;
  block_io_level1_t block_io_level1_specail;
} out_reason_specail_t;

// One supervised process. The monitor thread keeps most counters; this module only sets the initial
// values and the fields named by get_offset.
typedef struct process_s {
  char name[PROCESS_NAME_LEN];          // one of g_process_name_list
  int pid;
  int fifo_fd;                          // -1 no FIFO for the type, -4 making it failed
  int status;
  int monitor_status;
  int is_monitor;                       // 0 supervised, else suspended
  char running_status[PROCESS_RUNNING_STATUS_LEN];
  char para[PROCESS_PARA_LEN];          // disk serial (OSD, ZK), id (VFS, KVS), IB port (OPENSM)
  char path[PROCESS_PATH_LEN];          // "/dev/<disk>" of an OSD
  int slot;
  int fault_times;
  nrv_u32 continuous_fault_times;
  int alarm_threshold;
  int is_alarm;
  int send_alarm_status;
  int alarm_happen_time;
  int timeouts;
  int deadline;
  int times;
  int kill_times;
  int start_flag;
  int start_wait_times;
  int update_flag;
  int need_start_flag;
  int detail_retcode;
  int not_ready_start_time;
  e_process_alarm alarm_flag;
  nrv_u64 alarm_or_recover_tick;
  int status_flag;
  int out_reason;
  int auto_in_times;
  int auto_in_reason_last_time;
  int auto_in_check_times;
  int avoid_shake_time;
  int auto_in_flag;
  int out_sys_resource;
  int write_conf_flag;
  out_reason_specail_t out_specail;
  unsigned int lock_keep_flag;
  nrv_u16 vnode_id;
  ASYNC_ADD_OSD_FLAG add_flag;
  OsdInstanceStartStatus osdStartStatus;
} process_s;

// One heap block; the list holding it owns it.
typedef struct process_node_s {
  list_head_t head;
  nrv_u16 poolId;  // NO_POOL_ID outside a pool
  process_s process;
} process_node_s;

typedef struct process_monitor {
  list_head_t process_monitor_list;
  std::mutex process_monitor_lock;
} process_monitor_t;

typedef struct process_monitor_list {
  process_monitor_t zk_process_monitor;
  process_monitor_t osd_process_monitor;
  process_monitor_t vfs_process_monitor;
  process_monitor_t kvs_process_monitor;
  process_monitor_t mdc_process_monitor;
  process_monitor_t opensm_process_monitor;
  process_monitor_t other_process_monitor;
} process_monitor_list_t;

typedef struct {
  char process_name[PROCESS_NAME_LEN];
} process_name_manager;

extern process_monitor_list_t g_process_monitor_lists;
extern const process_name_manager g_process_name_list[PROCESS_NAME_LIST_NUM];

// The outer supervision locks (order above) are the process-wide mutexes of the core
// (core/agent_node.h), taken through PthreadLock. g_uvi_stop_osd_service is 1 while the OSD service is
// stopped by command.
extern int g_uvi_stop_osd_service;

// Holds a process-wide pthread mutex for a scope. A lock failing otherwise than EDEADLK, or an unlock
// failing otherwise than EPERM, is a broken invariant and stops the process.
class PthreadLock {
 public:
  explicit PthreadLock(pthread_mutex_t *m);
  ~PthreadLock();
  PthreadLock(const PthreadLock &) = delete;
  PthreadLock &operator=(const PthreadLock &) = delete;

 private:
  pthread_mutex_t *m_;
  bool held_;
};

// The seven lists, ZooKeeper, OSD, VFS, KVS, MDC, OPENSM and other, for a walk of them all.
std::span<process_monitor_t *const> all_process_monitors();
// Empties the seven lists, freeing every node. Only while no other thread uses them (start, tests).
void process_monitor_lists_reset();

// Sets *monitor to the list of a name (prefix tests: ZK, MDC, OSD, VFS, KVS, OPENSM; any other name to
// the other list). 1 for a null name or output, else 0.
int get_process_monitor(const char *process_name, process_monitor_t **monitor);
// 1 when all seven lists are empty, else 0. Unlocked: a hint.
int process_monitor_lists_is_empty();
// Appends node at the tail of its name's list under the list mutex. 1 for a null argument.
int add_process_to_process_monitor(const char *process_name, process_node_s *node);
// 0 when name is one of the eight names, else -1.
int check_process_name(const char *name);
// Asks the monitor script whether the type is told apart by a para: -1 null name, or para required
// but null/empty; 1 script failed; 2 para required and given; 3 the type has no para.
int check_process_para(const char *name, const char *para);
// Counts matching records under the list mutex: 0 one (node set), -2 none, -1 error or duplicate
// (node set to the last match). The node is only valid while nothing removes it.
int check_process_in_memory(const char *name, const char *para, process_node_s **node);
// The same for a caller holding the list mutex, without the script.
int check_process_in_memory_no_safe(const char *name, const char *para, process_node_s **node);
// Copies the node of a process into *copy: 0 found, 1 not. An OSD record's para is cut at its last
// '_' and matches when the requested para begins with it (card partitions by card serial).
int process_monitor_get_process(const char *name, const char *para, process_node_s *copy);
// 0 when a record whose name begins with name is in its list, else 1.
int check_process_monitor(const char *name);
// A private copy of one list (head and every node); free with free_process_monitor_local. 1 when an
// allocation failed (the part copied so far is kept).
int get_process_monitor_local(const char *name, process_monitor_t **copy);
void free_process_monitor_local(process_monitor_t *copy);
// Stores value into the named field of the node's record (names of get_offset), each field at its
// own width. 1 for an unknown name or null argument. Caller holds the list mutex.
int update_monitor_process_from_memory(process_node_s *node, const char *field, int value);
// The field a name sets (each listed name a prefix of the given one), or -1.
int get_offset(const char *name);
// path = "/dev/<disk_name>".
void set_process_path(process_node_s *node, const char *disk_name);
void agent_process_init_out_reason_specail(out_reason_specail_t *out_specail, int detail_retcode);
// 0 with the pool of the OSD whose para begins with serial; -1 none or null argument; -2 all lists
// empty. Takes the OSD list mutex.
int get_osd_pool_id(const char *disk_serial, nrv_u16 *pool_id);

// ---- OSDs sharing one heartbeat FIFO (under joined_osd_inst_lock) ----
void init_joined_osd_instances();
// Both return the count after the change; at most MAX_JOINED_OSD_NUM join.
int add_joined_osd_instance(const char *para);
int remove_joined_osd_instance(const char *para);
void set_joined_osd_fifo_fd(int fd);
int get_joined_osd_fifo_fd();
int joined_osd_instance_count();

// ---- Start results, filled by the monitor thread ----
typedef struct {
  char process_name[PROCESS_NAME_LEN];
  char process_para[PROCESS_PARA_LEN];
  int cur_status;
  int retcode;
  int detail_retcode;
} start_process_status_ret_t;

typedef struct {
  start_process_status_ret_t proc_start_list[START_PROCESS_STATUS_NUM];
  int proc_start_num;
  std::mutex proc_start_list_lock;
} start_process_status_tbl_t;

extern start_process_status_tbl_t g_process_status_tbl;
void start_process_status_tbl_init();
