// The byte layout of a shared segment and of the records the library keeps about it. Processes built
// apart map one segment, so every offset and width here is a format: each is pinned by a static_assert.
// Host byte order (x86-64, little-endian). Links between blocks are 32-bit offsets from the segment
// start; the pool table and segment-buffer pointers are absolute, valid because every process maps a
// segment at its slot address.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "shm_sem.h"

// Address window: 128 slots of 4 GiB from 0x300000000000.
inline constexpr uint64_t SHM_ADDR_START = 0x300000000000ull;
inline constexpr uint64_t SHM_SLOT_SIZE = 1ull << 32;
inline constexpr int SHM_SLOT_NUM = 128;
inline constexpr uint64_t SHM_ADDR_WINDOW = SHM_SLOT_SIZE * SHM_SLOT_NUM;
inline constexpr uint64_t SHM_MAX_SIZE = 0x100000000ull;

inline constexpr uint64_t SHM_MAGIC = 0xDF5DA7A972345678ull;
inline constexpr uint16_t SHM_BLK_MAGIC = 0x6819;
inline constexpr int SHM_MAX_PROC = 20;
inline constexpr int SHM_MAX_MEM_CLASS = 32;
inline constexpr int SHM_SIZE_CHAIN_NUM = 64;
inline constexpr int SHM_MAX_BUDDY = 128;
inline constexpr int SHM_MAX_SEG = 128;
inline constexpr uint64_t SHM_PAGE = 4096;
inline constexpr uint64_t SHM_EMPTY_SEG_SIZE = 12288;  // a segment with no classes

// Block flags.
inline constexpr uint8_t SHM_BLK_ALLOCATED = 0x10;
inline constexpr uint8_t SHM_BLK_MARK_QUEUED = 0x01;  // recovery: reachable from a live receive queue
inline constexpr uint8_t SHM_BLK_MARK_FREE = 0x02;    // recovery: found on a free list
inline constexpr uint8_t SHM_BLK_MARK_HELD = 0x04;    // recovery: held by a live process

// Reference word: 3 bits per slot, bit 63 while queued.
inline constexpr int SHM_REF_BITS = 3;
inline constexpr uint64_t SHM_REF_MASK = 0x7;
inline constexpr uint64_t SHM_REF_QUEUE_BIT = 1ull << 63;

// Slot states.
enum : int32_t {
  SHM_PROC_NOT_RUNNING = 0,
  SHM_PROC_ALIVE = 1,
  SHM_PROC_CHECKING = 2,
  SHM_PROC_UNKNOWN = 4,
};
inline constexpr uint64_t SHM_TICKS_NOT_RUNNING = 0xFFFF;

typedef uint32_t shm_ptr_t;

// A versioned 64-bit stack word: low half the version, high half the first block's offset.
union shm_rcvq {
  uint64_t word;
  struct {
    uint32_t q_version;
    uint32_t q_head;
  };
};
union shm_free_list {
  uint64_t word;
  struct {
    uint32_t fl_version;
    uint32_t head;
  };
};
static_assert(sizeof(shm_rcvq) == 8 && sizeof(shm_free_list) == 8);

struct shm_mem_class {
  int32_t size;
  int32_t num;  // -1: a buddy class
};
typedef shm_mem_class shm_mem_class_t;

struct shm_buddy_s;
struct nrv_message_block_t;
typedef int (*shm_recv_msg_fn)(void *seg, nrv_message_block_t *msg);

struct shm_head {
  uint64_t magic;
  uint32_t version;
  uint32_t pad;
  uint64_t forvm_bits_map[64];
  uint64_t addr;
  uint64_t total_size;
  uint64_t used_size;
  uint64_t total_buddy_size;
  int64_t buddy_num;
  uint64_t each_buddy_size;
  shm_buddy_s *buddy_start;
  shm_buddy_s *buddy[SHM_MAX_BUDDY];
  int32_t nr_mem_class;
  int32_t recovering;
  uint32_t master_ticks;
  uint32_t delay_stat_switch;
  uint8_t reserve[128];
};
typedef shm_head shm_head_t;

struct shm_ivadp_event {
  int32_t efd;
  int32_t efd_max;
  uint8_t fds[128];
  int32_t peer_id;
  int32_t vector_id;
};

struct shm_proc {
  uint32_t version;
  uint32_t pad;
  shm_rcvq rcvq_high;
  shm_rcvq rcvq_normal;
  shm_sem sem;
  uint32_t nr_poll;
  uint32_t nr_poll_init;
  uint64_t last_ticks;
  uint64_t nr_total_msg;
  uint64_t nr_total_qlen;
  shm_recv_msg_fn recv_msg;
  int32_t state;
  int32_t sock_fd;
  int32_t shm_ref;
  int32_t pad2;
  shm_ivadp_event ivadp_event;
  uint8_t reserve[128];
};

struct shm_mem_list {
  shm_free_list free_list;
  uint32_t version;
  int32_t size;
  int32_t total;
  uint8_t list_id;
  uint8_t pad[3];
  shm_ptr_t start;
  shm_ptr_t next;
  // Blocks at the end of the class that were never handed out, so never written: a master lays a
  // class out without touching its blocks, and the first allocation of each writes its header. 0 in
  // a segment whose classes were laid out block by block.
  int32_t untouched;
  uint8_t reserve[28];
};

// Blocks of the class with a header: those handed out at least once or laid out by an older master.
inline int32_t shm_class_laid(const shm_mem_list &m) {
  int32_t untouched = __atomic_load_n(&m.untouched, __ATOMIC_ACQUIRE);
  return untouched > 0 && untouched <= m.total ? m.total - untouched : m.total;
}

struct shm_area {
  shm_head head;
  shm_proc procs[SHM_MAX_PROC];
  shm_mem_list mem_list[SHM_MAX_MEM_CLASS];
  shm_ptr_t size_chain[SHM_SIZE_CHAIN_NUM];
};

struct shm_list_hdr_s {
  uint32_t h_next;
  uint32_t h_prev;
};

struct mem_blk_hdr {
  uint16_t hdr_magic;
  uint8_t list_id;  // fixed block: its list; buddy block: its order
  uint8_t flags;
  shm_ptr_t next;
  union {
    uint64_t ref_proc;
    shm_list_hdr_s node;
  };
};

static_assert(offsetof(shm_head, version) == 8);
static_assert(offsetof(shm_head, forvm_bits_map) == 16);
static_assert(offsetof(shm_head, addr) == 528);
static_assert(offsetof(shm_head, total_size) == 536);
static_assert(offsetof(shm_head, used_size) == 544);
static_assert(offsetof(shm_head, total_buddy_size) == 552);
static_assert(offsetof(shm_head, buddy_num) == 560);
static_assert(offsetof(shm_head, each_buddy_size) == 568);
static_assert(offsetof(shm_head, buddy_start) == 576);
static_assert(offsetof(shm_head, buddy) == 584);
static_assert(offsetof(shm_head, nr_mem_class) == 1608);
static_assert(offsetof(shm_head, recovering) == 1612);
static_assert(offsetof(shm_head, master_ticks) == 1616);
static_assert(offsetof(shm_head, delay_stat_switch) == 1620);
static_assert(offsetof(shm_head, reserve) == 1624);
static_assert(sizeof(shm_head) == 1752);

static_assert(sizeof(shm_ivadp_event) == 144);
static_assert(offsetof(shm_proc, rcvq_high) == 8);
static_assert(offsetof(shm_proc, rcvq_normal) == 16);
static_assert(offsetof(shm_proc, sem) == 24);
static_assert(offsetof(shm_proc, nr_poll) == 32);
static_assert(offsetof(shm_proc, nr_poll_init) == 36);
static_assert(offsetof(shm_proc, last_ticks) == 40);
static_assert(offsetof(shm_proc, nr_total_msg) == 48);
static_assert(offsetof(shm_proc, nr_total_qlen) == 56);
static_assert(offsetof(shm_proc, recv_msg) == 64);
static_assert(offsetof(shm_proc, state) == 72);
static_assert(offsetof(shm_proc, sock_fd) == 76);
static_assert(offsetof(shm_proc, shm_ref) == 80);
static_assert(offsetof(shm_proc, ivadp_event) == 88);
static_assert(offsetof(shm_proc, reserve) == 232);
static_assert(sizeof(shm_proc) == 360);

static_assert(offsetof(shm_mem_list, version) == 8);
static_assert(offsetof(shm_mem_list, size) == 12);
static_assert(offsetof(shm_mem_list, total) == 16);
static_assert(offsetof(shm_mem_list, list_id) == 20);
static_assert(offsetof(shm_mem_list, start) == 24);
static_assert(offsetof(shm_mem_list, next) == 28);
static_assert(offsetof(shm_mem_list, untouched) == 32);
static_assert(offsetof(shm_mem_list, reserve) == 36);
static_assert(sizeof(shm_mem_list) == 64);

static_assert(offsetof(shm_area, procs) == 1752);
static_assert(offsetof(shm_area, mem_list) == 8952);
static_assert(offsetof(shm_area, size_chain) == 11000);
static_assert(sizeof(shm_area) == 11256);

static_assert(offsetof(mem_blk_hdr, list_id) == 2);
static_assert(offsetof(mem_blk_hdr, flags) == 3);
static_assert(offsetof(mem_blk_hdr, next) == 4);
static_assert(offsetof(mem_blk_hdr, ref_proc) == 8);
static_assert(sizeof(mem_blk_hdr) == 16);

// Segment keys (also stored byte for byte in the instance-id file).
enum : int32_t {
  SHM_KEY_SYSV = 1,
  SHM_KEY_MMAP = 2,
  SHM_KEY_UNIX = 3,
  SHM_KEY_VSOCK = 4,
  SHM_KEY_IVSHM = 5,
};
inline constexpr int SHM_KEY_NAME_LEN = 255;

struct shm_key_s {
  int32_t type;
  union {
    int32_t sysv_key;
    char mmap_name[SHM_KEY_NAME_LEN];
    char unix_name[SHM_KEY_NAME_LEN];
    struct {
      char vsock_port;
      char vsock_cid;
    };
    struct {
      char dev_name[SHM_KEY_NAME_LEN];
      char sock_path[SHM_KEY_NAME_LEN];
    };
    uint8_t raw[512];
  };
};
typedef shm_key_s shm_key_t;
static_assert(sizeof(shm_key_s) == 516);
static_assert(offsetof(shm_key_s, sysv_key) == 4);
static_assert(offsetof(shm_key_s, sock_path) == 4 + 255);

// Process-private records.
struct shm_ops_s;
struct shm_seg_s {
  int32_t type;
  const shm_ops_s *ops;
  void *priv;
};

enum shm_type_e { shm_segtype_master = 0, shm_segtype_app = 1 };

struct shm_proc_tracker_s {
  int32_t pad;
  uint32_t changing_time;
  uint64_t last_ticks;
};

struct shm_seg_sysv_s {
  shm_seg_s *_seg;
  shm_area *all_seg_shm;
  shm_type_e type;
  shm_key_t shm_key;
  int32_t master_status;
  int32_t seg_proc;
  int32_t seg_init;
  int32_t t_thread_nr;
  int32_t seg_id;
  int32_t shm_id;
  int32_t recv_t_nr;
  int32_t is_server;
  int32_t running;
  int32_t nr_proc;
  int32_t listen_fd;
  sem_t epoll_sem;
  pthread_mutex_t master_recovery_mutex;
  void *recover_timer;
  shm_proc_tracker_s seg_proc_tracker[SHM_MAX_PROC];
};

// Slot of an address in the window, or -1 when it lies outside.
inline int shm_addr_slot(uint64_t p) {
  uint64_t off = p - SHM_ADDR_START;  // unsigned: below the start wraps to a huge value
  return off < SHM_ADDR_WINDOW ? static_cast<int>(off >> 32) : -1;
}
inline constexpr uint64_t shm_slot_addr(int slot) { return SHM_ADDR_START + static_cast<uint64_t>(slot) * SHM_SLOT_SIZE; }

// size_chain bucket of a block size: one MurmurHash3 x86-32 block step, seed 0, no finalisation.
constexpr uint32_t shm_rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
constexpr uint32_t shm_murmur_step(uint32_t h, uint32_t k) {
  k *= 0xCC9E2D51u;
  k = shm_rotl32(k, 15);
  k *= 0x1B873593u;
  h ^= k;
  return shm_rotl32(h, 13) * 5 + 0xE6546B64u;
}
constexpr int shm_size_bucket(uint32_t size) { return static_cast<int>(shm_murmur_step(0, size) & 63); }
static_assert(shm_size_bucket(40) == 39 && shm_size_bucket(184) == 38 && shm_size_bucket(1024) == 46);
static_assert(shm_size_bucket(192) == 23 && shm_size_bucket(36864) == 17 && shm_size_bucket(80) == 39);
