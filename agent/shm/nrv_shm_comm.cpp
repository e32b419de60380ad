/*
 * Keeps a process-wide table of shared-memory instances and matches it with the keys stored in the
 * shm configuration. Master and server start-up first drop instances whose key is no longer
 * configured, then open each configured one through p_shm_ins_init, which takes a slot, opens the
 * segment and starts the service. A client has a single instance, in slot 0. Allocation and
 * sending pick the segment from the instance index inside a nid, and received messages go through
 * one registered callback per role.
 */
#include "nrv_shm_comm.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "shm_config.h"
#include "shm_mem_class.h"
#include "shm_wrap_log.h"

namespace {

constexpr int kMaxStep = 4;
// A message block of 184 bytes is allocated from the 192-byte class, whatever classes are
// configured.
constexpr uint32_t kMsgSize = 184;
constexpr uint32_t kMsgClass = 192;

// A slot is free exactly when its shm_seg is null; the lookups by id and the slot search rely on
// that.
shm_ins g_shm_key_ins_array[SHM_INS_MAX];
int g_shm_thread_num = 6;
int g_shm_poll_cnt = 0;
p_shm_recv_msg_fn g_client_recv = nullptr;
p_shm_recv_msg_fn g_server_recv = nullptr;
// Makes only the first init of the process clear the table, so that a later init finds the
// instances already open.
int is_process_first_init = 1;
// Scratch lists shared by start-up and the configuration queries below; the next of those calls
// overwrites them.
shm_key_t g_cfg_keys[SHM_INS_MAX];
shm_key_t g_ins_keys[SHM_INS_MAX];

// Only forgets the slot. The segment must have been left or destroyed before, since its pointer is
// lost here.
void free_slot(shm_ins &s) { s = shm_ins{}; }

void free_all_slots() {
  for (auto &s : g_shm_key_ins_array) free_slot(s);
}

// Type-2 key from a path; -1 for a name that does not fit.
int build_key(const char *name, shm_key_t *key) {
  *key = shm_key_t{};
  key->type = SHM_KEY_MMAP;
  size_t n = strnlen(name, sizeof key->mmap_name);
  // strnlen returns the full buffer size when no terminator lies within it, so the longest name
  // accepted is one character shorter than the buffer. The zeroed key then supplies the
  // terminator.
  if (n >= sizeof key->mmap_name) return -1;
  memcpy(key->mmap_name, name, n);
  return 0;
}

// A freed slot has an empty name and so matches no real path.
int slot_of_key_name(const char *name) {
  for (int i = 0; i < SHM_INS_MAX; ++i) {
    if (strcmp(g_shm_key_ins_array[i].shm_key.mmap_name, name) == 0) return i;
  }
  return -1;
}

// Keys are equal when their paths are equal; the type is not compared.
bool key_in(const shm_key_t &k, const shm_key_t *list, int n) {
  for (int i = 0; i < n; ++i) {
    if (strcmp(list[i].mmap_name, k.mmap_name) == 0) return true;
  }
  return false;
}

// Reads the configuration keys into g_cfg_keys: the number, or -1.
int read_cfg_keys() {
  int pos = 0;
  return shm_get_all_keys(&pos, g_cfg_keys, SHM_INS_MAX);
}

void clear_scratch() {
  for (auto &k : g_cfg_keys) k = shm_key_t{};
  for (auto &k : g_ins_keys) k = shm_key_t{};
}

// Creates or truncates a new instance's file; an existing path is used through its real path.
int create_ins_file(const char *name) {
  char real[PATH_MAX];
  const char *path = name;
  struct stat st {};
  // lstat also sees a symbolic link whose target is gone. realpath then fails and the call ends,
  // where open with O_CREAT would have created the target.
  if (lstat(name, &st) == 0) {
    if (realpath(name, real) == nullptr) {
      P_SHM_LOG("open file error! errno[%d]", errno);
      return -1;
    }
    path = real;
  }
  // O_TRUNC discards earlier contents, so this may run only for a new instance and not for one
  // being reopened.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    P_SHM_LOG("open file error! errno[%d]", errno);
    return -1;
  }
  close(fd);
  return 0;
}

// A slot for the index; *index gets the slot number of a new instance. The slot, or -1.
int take_slot(uint32_t *index) {
  // The index packs a memory step and a slot number. A number below SHM_INS_NONE asks for that
  // very slot, and fails if it is in use instead of moving to another.
  uint32_t seq = p_get_shm_seq_num(*index);
  if (seq < SHM_INS_NONE) {
    if (g_shm_key_ins_array[seq].shm_seg == nullptr) {
      P_SHM_LOG("alloc ins success! index[%u].", seq);
      return static_cast<int>(seq);
    }
    P_SHM_LOG("alloc ins failed, shm ins index[%u] is in use.", seq);
    return -1;
  }
  // With SHM_INS_NONE the first free slot is taken. Its number is written back beside the
  // unchanged step, so the saved index leads to the same slot next time. The slot counts as taken
  // only once the caller stores a segment in it.
  for (uint32_t i = 0; i < SHM_INS_MAX; ++i) {
    if (g_shm_key_ins_array[i].shm_seg == nullptr) {
      *index = p_construct_shm_index(p_get_shm_step_num(*index), i);
      P_SHM_LOG("alloc ins success! shm index[%u]", i);
      return static_cast<int>(i);
    }
  }
  P_SHM_LOG("alloc ins failed, there is not any free ins left.");
  return -1;
}

// Opens one instance for a role and returns 0 on success. Each later step undoes the earlier ones
// on failure: the segment is left, the saved key removed and the slot emptied.
int p_shm_ins_init(const char *ins_id, const char *name, int role, uint32_t shm_key_index) {
  P_SHM_LOG("shm init key[%s], key_index[%u], role(%d)", name, shm_key_index, role);
  int at = slot_of_key_name(name);
  // A path that is already open counts as success; the existing slot keeps its id and index.
  if (at >= 0) {
    P_SHM_LOG("shm key already exist!ret[%d]  key[%s]", at, name);
    return 0;
  }
  shm_key_t key;
  int ret = build_key(name, &key);
  if (ret != 0) {
    P_SHM_LOG("init shm key error!ret[%d]  key[%s]", ret, name);
    return ret;
  }
  // Only a master adding an instance without a slot number creates the file. A master that comes
  // back with a saved index must skip this, or the truncation would wipe the live segment's file.
  if (role == SHM_MASTER && p_get_shm_seq_num(shm_key_index) == SHM_INS_NONE) {
    if (create_ins_file(name) != 0) {
      P_SHM_LOG("init shm file error!ret[%d]  key[%s]", -1, name);
      return -1;
    }
  }
  int slot = take_slot(&shm_key_index);
  if (slot < 0) {
    P_SHM_LOG("alloc ins error!key[%s]", name);
    return -1;
  }
  shm_seg_s *seg = p_shm_init(&key, role);
  if (seg == nullptr) {
    P_SHM_LOG("init shm error!key[%s]", name);
    return -1;
  }
  char id[SHM_INS_ID_MAX + 1] = {};
  snprintf(id, sizeof id, "%s", ins_id);
  // The master alone records the instance. The index saved here already holds the slot chosen by
  // take_slot.
  if (role == SHM_MASTER) {
    ret = shm_save_key_ins_id(&key, id, shm_key_index);
    if (ret != 0) {
      P_SHM_LOG("save key error!key[%s]", name);
      p_shm_exit(seg, role);
      return ret;
    }
  }
  // The slot is filled before the service starts, so that code run by the service can already find
  // the segment by its nid.
  shm_ins &s = g_shm_key_ins_array[slot];
  s.shm_seg = seg;
  s.shm_key = key;
  memcpy(s.ins_id, id, sizeof s.ins_id);
  ret = p_shm_start_service(seg, 0, role);
  if (ret != 0) {
    P_SHM_LOG("start shm error!key[%s] ret[%d]", name, ret);
    if (role == SHM_MASTER) shm_del_key_ins_id(&key);
    p_shm_exit(seg, role);
    free_slot(s);
    return ret;
  }
  return 0;
}

// Brings the table in line with the configuration, removals first so that their slots are free for
// the keys opened afterwards. It can be called again: keys already open are left as they are.
int p_shm_common_init(int role) {
  clear_scratch();
  if (is_process_first_init != 0) {
    free_all_slots();
    is_process_first_init = 0;
  }
  int nr_cfg = read_cfg_keys();
  if (nr_cfg < 0) {
    P_SHM_LOG("get shm key error!role[%d]", role);
    return -1;
  }
  int nr_ins = shm_get_all_ins_key(g_ins_keys, SHM_INS_MAX);
  if (nr_ins < 0) {
    P_SHM_LOG("get shm ins key error!role[%d]", role);
    return -1;
  }
  // Looks for instance keys that are recorded but no longer among the configured keys.
  for (int i = 0; i < nr_ins; ++i) {
    shm_key_t &k = g_ins_keys[i];
    if (key_in(k, g_cfg_keys, nr_cfg)) continue;
    P_SHM_LOG("clear shm key[%s]!", k.mmap_name);
    int at = slot_of_key_name(k.mmap_name);
    int ret;
    if (at >= 0 && role == SHM_SERVER) {
      // The server's delete only leaves the segment, so the recorded key is removed separately;
      // the master's delete does both.
      ret = p_shm_server_ins_del(g_shm_key_ins_array[at].ins_id);
      if (ret == 0) ret = shm_del_key_ins_id(&k);
    } else if (at >= 0 && role == SHM_MASTER) {
      ret = p_shm_master_ins_del(g_shm_key_ins_array[at].ins_id);
    } else {
      // The instance is not open in this process, so only its record has to go.
      ret = shm_del_key_ins_id(&k);
    }
    if (ret != 0) {
      P_SHM_LOG("sync config key error!role[%d]", role);
      return -1;
    }
  }
  P_SHM_LOG("shm key num(%d), role(%d)", nr_cfg, role);
  for (int i = 0; i < nr_cfg; ++i) {
    shm_key_t &k = g_cfg_keys[i];
    P_SHM_LOG("start handle shm key, mmap_name[%s], role(%d)", k.mmap_name, role);
    uint32_t index = 0;
    char *id = shm_get_key_ins_id(&k, &index);
    // A key without an instance id is skipped, while a failed open below ends the whole start-up
    // and leaves the instances opened so far in place.
    if (id == nullptr) {
      P_SHM_LOG("get shm key error!mmap_name[%s]", k.mmap_name);
      continue;
    }
    // The id and name are copied to locals first, because p_shm_ins_init may write to the
    // configuration the id pointer came from.
    char ins_id[SHM_INS_ID_MAX + 1] = {};
    snprintf(ins_id, sizeof ins_id, "%s", id);
    char name[sizeof k.mmap_name];
    memcpy(name, k.mmap_name, sizeof name);
    int ret = p_shm_ins_init(ins_id, name, role, index);
    if (ret != 0) {
      P_SHM_LOG("get shm key error!mmap_name[%s] insid[%s]", name, ins_id);
      return ret;
    }
  }
  return 0;
}

// Without a registered callback a delivery is dropped whole, so its blocks do not leak.
int forward(p_shm_recv_msg_fn fn, void *seg, nrv_message_block_t *msg) {
  if (fn != nullptr) return fn(seg, msg);
  P_SHM_LOG("no receive callback registered, message dropped");
  // The segment count comes from the message, so it is capped at the size of seg_buf: with room
  // for 4 pointers, a count of 9 is treated as 4.
  int n = msg->head.seg_num <= NRV_MSG_SEG_MAX ? msg->head.seg_num : NRV_MSG_SEG_MAX;
  for (int j = 0; j < n; ++j) {
    if (msg->seg_buf[j] != nullptr) shm_free(nullptr, msg->seg_buf[j]);
  }
  // The block goes last, since the segment pointers are read from it.
  shm_free(nullptr, msg);
  return -1;
}

// Gives null both for an index outside the table and for a slot with no open instance.
shm_seg_s *seg_of_nid(uint32_t nid) {
  uint32_t i = p_shm_get_ins_index(nid);
  return i < SHM_INS_MAX ? g_shm_key_ins_array[i].shm_seg : nullptr;
}

}  // namespace

// Forgets all state without leaving any segment, so tests delete their instances first.
void p_shm_comm_test_reset(void) {
  free_all_slots();
  g_shm_thread_num = 6;
  g_shm_poll_cnt = 0;
  g_client_recv = g_server_recv = nullptr;
  is_process_first_init = 1;
}

int p_shm_master_init(void) { return p_shm_common_init(SHM_MASTER); }
int p_shm_server_init(void) { return p_shm_common_init(SHM_SERVER); }

int p_shm_master_ins_add(const char *ins_id, const char *key, uint32_t mem_size) {
  // Zero stands for the default size. The step chosen for the size goes into the index, and
  // SHM_INS_NONE makes p_shm_ins_init create the file and pick a slot.
  if (mem_size == 0) mem_size = SHM_DEFAULT_MEM_SIZE;
  uint32_t step = 0;
  if (p_shm_set_mem_class(mem_size, &step) != 0) {
    P_SHM_LOG("set mem class error!! shm ins[%s] key[%s] mem[%u]", ins_id, key, mem_size);
    return -1;
  }
  uint32_t index = p_construct_shm_index(step, SHM_INS_NONE);
  P_SHM_LOG("add shm ins[%s] key[%s] mem[%u]!", ins_id, key, mem_size);
  return p_shm_ins_init(ins_id, key, SHM_MASTER, index);
}

int p_shm_master_ins_del(const char *ins_id) {
  shm_ins *s = p_shm_get_ins_by_ins_id(ins_id);
  // An unknown id counts as already deleted.
  if (s == nullptr) return 0;
  int ret = shm_master_exit(s->shm_seg);
  // If the segment cannot be destroyed, the slot and the recorded key stay, so the delete can be
  // tried again.
  if (ret != 0) return ret;
  if (shm_del_key_ins_id(&s->shm_key) != 0) P_SHM_LOG("del shm key[%s] error!", s->shm_key.mmap_name);
  // The id is copied before the slot is cleared. The ins_id argument may itself point into this
  // slot, as it does when called from p_shm_common_init.
  char id[SHM_INS_ID_MAX + 1];
  memcpy(id, s->ins_id, sizeof id);
  free_slot(*s);
  P_SHM_LOG("del shm ins success!(%s).", id);
  return 0;
}

int p_shm_server_ins_add(const char *ins_id, const char *key, uint32_t shm_key_index) {
  // A slot number equal to SHM_INS_NONE is allowed and means any free slot. An overlong id is
  // refused here, since p_shm_ins_init would silently cut it short.
  if (ins_id == nullptr || key == nullptr || strnlen(ins_id, SHM_INS_ID_MAX + 1) > SHM_INS_ID_MAX ||
      p_get_shm_seq_num(shm_key_index) > SHM_INS_NONE || p_get_shm_step_num(shm_key_index) > kMaxStep) {
    P_SHM_LOG("check shm add args error!  shm ins[%s] key[%s] index[%u]", ins_id != nullptr ? ins_id : "",
              key != nullptr ? key : "", shm_key_index);
    return -1;
  }
  return p_shm_ins_init(ins_id, key, SHM_SERVER, shm_key_index);
}

// Leaves the segment and frees the slot but does not touch the configuration; an unknown id also
// returns 0.
int p_shm_server_ins_del(const char *ins_id) {
  shm_ins *s = p_shm_get_ins_by_ins_id(ins_id);
  if (s != nullptr) {
    shm_seg_exit(s->shm_seg);
    free_slot(*s);
  }
  return 0;
}

void p_shm_server_exit_all_shm(void) {
  for (auto &s : g_shm_key_ins_array) {
    if (s.shm_seg == nullptr) continue;
    shm_seg_exit(s.shm_seg);
    free_slot(s);
  }
}

// Starts from an empty table and uses slot 0 directly, without an id or a saved index. On failure
// the table stays empty.
int p_shm_client_init(const char *key) {
  free_all_slots();
  shm_key_t k;
  int ret = build_key(key, &k);
  if (ret != 0) return ret;
  shm_seg_s *seg = shm_init(&k, 0);
  if (seg == nullptr) return -1;
  g_shm_key_ins_array[0].shm_seg = seg;
  g_shm_key_ins_array[0].shm_key = k;
  return 0;
}

// Needs a successful p_shm_client_init first, as it uses slot 0. The callback is registered before
// the service starts, so the first message is not dropped.
int p_shm_client_proc_start(p_shm_recv_msg_fn recv, int proc_id) {
  p_register_client_recv_msg(recv);
  return p_shm_start_service(g_shm_key_ins_array[0].shm_seg, proc_id, SHM_CLIENT);
}

int p_shm_start_service(shm_seg_s *seg, int proc_id, int role) {
  // A master receives no messages, so it has nothing to start.
  if (role != SHM_CLIENT && role != SHM_SERVER) return 0;
  // The poll count is set before the start; later changes to the count or the thread number affect
  // only services started afterwards.
  shm_proc_set_poll_count(seg, proc_id, g_shm_poll_cnt, g_shm_poll_cnt);
  return shm_proc_start(seg, proc_id, g_shm_thread_num,
                        role == SHM_CLIENT ? p_client_shm_recv_msg : p_server_shm_recv_msg);
}

shm_seg_s *p_shm_init(shm_key_t *key, int role) {
  switch (role) {
    case SHM_MASTER: {
      // Classes with a count; a class without one may sit between them after a configuration text.
      std::vector<shm_mem_class_t> classes;
      shm_mem_class_t *fixed = p_shm_get_fixed_mem_class();
      for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) {
        if (fixed[i].num > 0) classes.push_back(fixed[i]);
      }
      return shm_master_init(key, classes.data(), static_cast<int>(classes.size()));
    }
    case SHM_CLIENT:
      return shm_init(key, 0);
    case SHM_SERVER:
      return shm_init(key, 1);
    default:
      return nullptr;
  }
}

void p_shm_exit(shm_seg_s *seg, int role) {
  if (role == SHM_MASTER) {
    shm_master_exit(seg);
  } else if (role == SHM_CLIENT || role == SHM_SERVER) {
    shm_seg_exit(seg);
  }
}

// Takes no segment, so it can be called before any instance exists, as agent_shm_init does.
void plog_client_shm_master_set_hb(int max_sec, shm_hb_fn hb, void *arg) { shm_master_set_hb(nullptr, max_sec, hb, arg); }

// Rounds a length up to the configured class that holds it. With classes 64 and 256, a length of
// 100 gives 256. A length above every class comes back unchanged, as does 0.
uint32_t get_shm_alloc_align_size(uint32_t len) {
  if (len == kMsgSize) return kMsgClass;
  shm_mem_class_t *fixed = p_shm_get_fixed_mem_class();
  uint32_t prev = 0;
  for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) {
    if (fixed[i].num <= 0 || fixed[i].size <= 0) continue;
    auto size = static_cast<uint32_t>(fixed[i].size);
    // Testing prev as well means that a class is chosen only when the length lies between it and
    // the class before it.
    if (size >= len && prev < len) return size;
    prev = size;
  }
  return len;
}

void *plog_client_shm_alloc(uint32_t len, uint32_t nid) {
  uint32_t size = get_shm_alloc_align_size(len);
  shm_seg_s *seg = seg_of_nid(nid);
  void *p = seg != nullptr ? shm_alloc(seg, size) : nullptr;
  if (p == nullptr) P_SHM_LOG("alloc share memory buffer failed, alloc size(%u), nid(%u), shm_len(%u)", len, nid, size);
  return p;
}

void *plog_client_shm_alloc_msg(uint32_t nid) {
  auto *m = static_cast<nrv_shm_message_block_t *>(plog_client_shm_alloc(kMsgSize, nid));
  // The library keeps its send time stamp in this field and 0 means unset. Nothing else in the
  // block is cleared here.
  if (m != nullptr) m->sgl = 0;
  return m;
}

void plog_client_shm_free(void *blk) {
  if (blk != nullptr) shm_free(nullptr, blk);
}

void plog_client_shm_inc_ref(void *blk) { shm_add_ref(nullptr, blk); }

int plog_client_is_shm(void *blk) { return is_shm(nullptr, blk); }

// The nid carries both parts of the address: the instance index picks the segment and the inner
// process id picks the receiver in it.
int p_shm_send_msg(nrv_message_block_t *msg, uint32_t global_proc_id) {
  return shm_send_msg(seg_of_nid(global_proc_id), static_cast<int>(p_shm_get_inner_proc_id(global_proc_id)), msg);
}

void p_shm_set_thread_num(int num) { g_shm_thread_num = num; }
void p_shm_set_poll_count(int num) { g_shm_poll_cnt = num; }
void p_register_client_recv_msg(p_shm_recv_msg_fn fn) { g_client_recv = fn; }
void p_register_server_recv_msg(p_shm_recv_msg_fn fn) { g_server_recv = fn; }
// The callback is read at each delivery, so one registered later takes effect on a service that is
// already running.
int p_client_shm_recv_msg(void *seg, nrv_message_block_t *msg) { return forward(g_client_recv, seg, msg); }
int p_server_shm_recv_msg(void *seg, nrv_message_block_t *msg) { return forward(g_server_recv, seg, msg); }

shm_seg_s *p_shm_get_ins(uint32_t index) {
  if (index >= SHM_INS_MAX) {
    P_SHM_LOG("ins index is invalid!index[%u]", index);
    return nullptr;
  }
  return g_shm_key_ins_array[index].shm_seg;
}

shm_seg_s *p_shm_get_client_ins(void) { return g_shm_key_ins_array[0].shm_seg; }
shm_ins *p_shm_get_ins_array(void) { return g_shm_key_ins_array; }

// Only open slots are compared; 0xFFFFFFFF means not found, which p_shm_get_ins_by_ins_id turns
// into null.
uint32_t p_shm_get_index_from_ins_id(const char *ins_id) {
  for (uint32_t i = 0; i < SHM_INS_MAX; ++i) {
    const shm_ins &s = g_shm_key_ins_array[i];
    if (s.shm_seg != nullptr && strncmp(s.ins_id, ins_id, SHM_INS_ID_MAX + 1) == 0) return i;
  }
  return 0xFFFFFFFFu;
}

shm_ins *p_shm_get_ins_by_ins_id(const char *ins_id) {
  uint32_t i = p_shm_get_index_from_ins_id(ins_id);
  return i < SHM_INS_MAX ? &g_shm_key_ins_array[i] : nullptr;
}

uint32_t p_get_shm_key_index(const char *key_name) {
  int at = slot_of_key_name(key_name);
  return at >= 0 ? static_cast<uint32_t>(at) : SHM_INS_NONE;
}

// Returns 0 when the path is not in the table and -1 when it is.
int p_shm_check_ins(const char *key_name) { return slot_of_key_name(key_name) >= 0 ? -1 : 0; }

int p_check_current_has_shm_memery(void) {
  int pos = 0;
  int nr_cfg = shm_get_all_keys(&pos, g_cfg_keys, SHM_INS_MAX);
  // When nothing is found, the configuration is reloaded and asked once more; success needs at
  // least one key of each kind.
  if (nr_cfg <= 0) {
    pos = 0;
    nr_cfg = shm_get_all_keys_reload_config(&pos, g_cfg_keys, SHM_INS_MAX);
  }
  int nr_ins = shm_get_all_ins_key(g_ins_keys, SHM_INS_MAX);
  if (nr_ins <= 0) nr_ins = shm_get_all_ins_key_reload_config(g_ins_keys, SHM_INS_MAX);
  if (nr_cfg >= 1 && nr_ins >= 1) return 0;
  P_SHM_LOG("get shm ins key num[%d,%d]!", nr_cfg, nr_ins);
  return -1;
}

// Lists recorded instances whose key is no longer configured or whose file is gone, and returns
// their number or -1. The caller must provide room for SHM_INS_MAX - 1 entries in both arrays.
int p_shm_get_invalid_ins_file_path_in_config(char (*paths)[256], char **ids) {
  clear_scratch();
  int nr_cfg = read_cfg_keys();
  if (nr_cfg < 0 || nr_cfg > SHM_INS_MAX - 1) {
    P_SHM_LOG("get shm key error!");
    return -1;
  }
  int nr_ins = shm_get_all_ins_key(g_ins_keys, SHM_INS_MAX);
  if (nr_ins < 0 || nr_ins >= SHM_INS_MAX) {
    P_SHM_LOG("get shm ins key error!");
    return -1;
  }
  int n = 0;
  for (int i = 0; i < nr_ins; ++i) {
    shm_key_t &k = g_ins_keys[i];
    struct stat st {};
    if (key_in(k, g_cfg_keys, nr_cfg) && stat(k.mmap_name, &st) == 0) continue;
    uint32_t index = 0;
    char *id = shm_get_key_ins_id(&k, &index);
    if (id == nullptr) {
      P_SHM_LOG("get shm ins_id error!key[%s]", k.mmap_name);
      continue;
    }
    // The id is handed out as the pointer obtained from the configuration, while the path is
    // copied and cut to 255 characters.
    ids[n] = id;
    snprintf(paths[n], 256, "%s", k.mmap_name);
    ++n;
  }
  return n;
}
