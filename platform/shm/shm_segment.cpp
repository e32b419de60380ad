/*
 * Maps shared segments into the process at their configured addresses, formats new ones and takes
 * them down again. An application enters through shm_sysv_init, which builds the handle, lets
 * shm_was_init map and check the area by key type, and records the segment in a process-wide table
 * guarded by g_init_mutex. A master uses shm_was_init to learn whether the area holds live slots
 * to keep; if not, shm_start lays it out afresh. The area holds absolute pointers to its pools, so
 * each process must map it at the same address, and the attach functions refuse any other.
 */
#include "shm_segment.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

#include "shm_buddy.h"
#include "shm_config.h"
#include "shm_debug_cmd.h"
#include "shm_ivshm.h"
#include "shm_log.h"
#include "shm_ops.h"
#include "shm_recovery.h"

// Entries 0 to g_current_seg_num - 1 are in use without gaps. Both variables change only under
// g_init_mutex.
shm_seg_sysv_s *g_seg_array[SHM_MAX_SEG];
int g_current_seg_num = 0;
pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Set once per process under g_init_mutex and not reset at exit, so detaching and attaching again
// does not start the commands twice.
bool g_test_svr_started = false;

}  // namespace

// For a SYSV key the text sits in one buffer per thread and lasts until that thread's next such
// call, so two of these keys in one log line would show the same text. For other types the result
// points into k and lives no longer than k.
const char *key_name(const shm_key_t &k) {
  static thread_local char text[32];
  if (k.type == SHM_KEY_SYSV) {
    snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(k.sysv_key));
    return text;
  }
  return k.mmap_name;
}

namespace {


// Maps the file of a type-2 key exactly at addr. 0 or -1.
int mmap_attach(shm_seg_sysv_s *seg, void *addr, uint64_t size, bool master) {
  const char *name = seg->shm_key.mmap_name;
  int fd = open(name, O_RDWR | O_CLOEXEC);
  // Reached only when the plain open failed. An existing file is therefore opened without
  // truncation, and a restarting master still finds the segment in it.
  if (fd < 0) fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    SHM_LOG_E("shm_mmap_get_attach open file failed! file=%s, errno = %d", name, errno);
    return -1;
  }
  // A file that already has this size keeps its contents; added space reads as zeros.
  if (master && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SHM_LOG_E("shm_mmap_get_attach ftruncate failed! file=%s, errno = %d", name, errno);
    close(fd);
    return -1;
  }
  // Never over another mapping: a segment lands at its slot address or not at all.
  void *p = mmap(addr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  if (p == MAP_FAILED) {
    SHM_LOG_E("shm_mmap_get_attach mmap error! addr=%p, total_size = %ld, errno = %d", addr, static_cast<long>(size),
              err);
    return -1;
  }
  // Older kernels that do not know MAP_FIXED_NOREPLACE take the address as a mere hint and may map
  // elsewhere.
  if (p != addr) {
    SHM_LOG_E("mmap error! the addr(%p) is not the true seg_addr(%p), pls checked the code", p, addr);
    munmap(p, size);
    return -1;
  }
  // A segment is other processes' memory as well, and an instance file runs to gigabytes: crash dumps and
  // snapshots leave it out, as the kernel's own core dumps leave out shared file mappings. Blocks are
  // used in no order: a fault reads in its own page, not a read-ahead window around it.
  (void)madvise(p, size, MADV_DONTDUMP);
  (void)madvise(p, size, MADV_RANDOM);
  seg->all_seg_shm = static_cast<shm_area *>(p);
  return 0;
}

int sysv_attach(shm_seg_sysv_s *seg, void *addr, uint64_t size, bool master) {
  // The master gets an existing segment for the key or creates one; shmget fails if an existing
  // one is smaller than size. Size 0 lets the application accept a segment of any size.
  int id = master ? shmget(seg->shm_key.sysv_key, size, IPC_CREAT | 0600) : shmget(seg->shm_key.sysv_key, 0, 0);
  SHM_LOG_I("%s", master ? "master will upload!" : "App process will upload!");
  if (id < 0) {
    SHM_LOG_E("can not shmget, errno = %d", errno);
    return -1;
  }
  seg->shm_id = id;
  void *p = shmat(id, addr, 0);
  if (p == reinterpret_cast<void *>(-1) || p != addr) {
    // A mapping at another address is of no use here, so it is undone before reporting failure.
    if (p != reinterpret_cast<void *>(-1)) shmdt(p);
    SHM_LOG_E("seg->all_seg_shm == NULL! shmat error! addr=%p", addr);
    return -1;
  }
  seg->all_seg_shm = static_cast<shm_area *>(p);
  return 0;
}

// Maps a device-key segment: the host side (master or server) opens the shared-memory object, a guest
// the device node past its register page; then the host or guest set-up runs on its own thread and
// attach waits for it. 0 or -1.
int iv_attach(shm_seg_sysv_s *seg, void *addr, uint64_t size, bool master) {
  const shm_key_t &k = seg->shm_key;
  const bool host = master || seg->is_server;
  int fd = host ? shm_open(k.dev_name, O_RDWR | O_CREAT | O_CLOEXEC, 0700) : open(k.dev_name, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    SHM_LOG_E("shm_iv_get_attach open failed, devname=%s err=%d:%s.", k.dev_name, errno, strerror(errno));
    return -1;
  }
  const off_t offset = host ? 0 : IVADP_DEV_PAGE;
  struct stat st{};
  // The object only grows: a larger one is not cut, and what it holds stays in place for a master
  // that restarts.
  if (master && fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(size) &&
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SHM_LOG_E("shm_iv_get_attach open failed, devname=%s err=%d:%s.", k.dev_name, errno, strerror(errno));
    close(fd);
    return -1;
  }
  // A shorter object would fault on the first touch past its end.
  if (fstat(fd, &st) != 0 || st.st_size < offset + static_cast<off_t>(size)) {
    SHM_LOG_E("shm_iv_get_attach mmap failed, devname=%s addr=%p err=%d:%s.", k.dev_name, addr, EINVAL,
              strerror(EINVAL));
    close(fd);
    return -1;
  }
  void *p = mmap(addr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, offset);
  int err = errno;
  close(fd);
  if (p == MAP_FAILED || p != addr) {
    if (p != MAP_FAILED) munmap(p, size);
    SHM_LOG_E("shm_iv_get_attach mmap failed, devname=%s addr=%p err=%d:%s.", k.dev_name, addr, err, strerror(err));
    return -1;
  }
  (void)madvise(p, size, MADV_DONTDUMP);
  seg->all_seg_shm = static_cast<shm_area *>(p);
  // A master that is not also the server needs only the mapping, so no set-up thread runs for it.
  if (master && !seg->is_server) return 0;
  // Lives on this stack frame while the set-up thread uses it. The wait on arg.sem keeps the frame
  // alive, so the thread must not touch arg after its post.
  ivadp_init_thread_arg_t arg{};
  snprintf(arg.dev_name, sizeof arg.dev_name, "%s", k.dev_name);
  snprintf(arg.sock_path, sizeof arg.sock_path, "%s", k.sock_path);
  arg.dev_size = static_cast<int>(size);
  arg.proc_id = seg->seg_proc;
  sem_init(&arg.sem, 1, 0);
  pthread_t t;
  int rc = pthread_create(&t, nullptr, host ? ivadp_host_init_handle : ivadp_guest_init_handle, &arg);
  if (rc != 0) {
    SHM_LOG_E("create ivadp %s init thread failed, %d:%s.", host ? "host" : "guest", rc, strerror(rc));
    sem_destroy(&arg.sem);
    munmap(p, size);
    seg->all_seg_shm = nullptr;
    return -1;
  }
  pthread_detach(t);
  // A signal can interrupt the wait; returning then would pull arg away from the running thread.
  while (sem_wait(&arg.sem) != 0 && errno == EINTR) {
  }
  sem_destroy(&arg.sem);
  // The thread is detached and yields no result, so success is read from the ready state of its
  // side.
  if (!(host ? ivadp_host_ready() : ivadp_guest_ready())) {
    SHM_LOG_E("shm ivadp attach failed, the %s set-up failed, devname=%s.", host ? "host" : "guest", k.dev_name);
    munmap(p, size);
    seg->all_seg_shm = nullptr;
    return -1;
  }
  SHM_LOG_I("shm ivadp attach success, type=%d is_master=%d is_server=%d devname=%s sockpath=%s size=%d.", k.type,
            master ? 1 : 0, seg->is_server, k.dev_name, k.sock_path, static_cast<int>(size));
  return 0;
}

void fail_attach() {
  SHM_LOG_E("attach error");
  SHM_LOG_E("shm_was_init:shm_get_process_addr error.");
}

// Unmaps whatever shm_was_init mapped.
void release_mapping(shm_seg_sysv_s *seg, uint64_t size) {
  // A null pointer means nothing is mapped. Clearing it at the end makes a second call harmless;
  // size matters only for the munmap branch.
  if (seg->all_seg_shm == nullptr) return;
  if (seg->shm_key.type == SHM_KEY_SYSV) {
    shmdt(seg->all_seg_shm);
  } else {
    munmap(seg->all_seg_shm, size);
  }
  seg->all_seg_shm = nullptr;
}

}  // namespace

// Hashes the build date and time of this file, so two processes agree only if their copies were
// compiled at the same moment. A mismatch is logged by shm_sysv_init but does not stop the attach.
uint32_t get_version(void) {
  uint32_t h = 0;
  for (const char *text : {__DATE__, __TIME__}) {
    for (const char *p = text; *p != '\0'; ++p) {
      h = shm_murmur_step(h, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p))));
    }
  }
  return h;
}

// Adds up the area header, the blocks with 16 bytes of header each, and the pools, where num -1
// stands for one pool. Classes {40, 8} and {176, 8} need 448 + 1536 = 1984 bytes after shm_area,
// before rounding. The pool fields of h are added to, so h must start zeroed; a null h leaves only
// the sum.
uint64_t shm_total_size(shm_mem_class_t *mem_class, int nr_mem_class, uint32_t *p_vsize, shm_head_t *h) {
  if (p_vsize != nullptr) *p_vsize = 0;
  if (nr_mem_class < 1) return SHM_EMPTY_SEG_SIZE;
  uint64_t total = sizeof(shm_area);
  int32_t vsize = -1;
  uint64_t pool = 0;
  for (int i = 0; i < nr_mem_class; ++i) {
    const shm_mem_class_t &c = mem_class[i];
    if (c.num != -1) {
      // Widened to 64 bits before multiplying, so large classes do not overflow an int. Negative
      // counts other than -1 add nothing.
      total += static_cast<uint64_t>(static_cast<int64_t>(c.size) + 16) * static_cast<uint64_t>(c.num < 0 ? 0 : c.num);
      continue;
    }
    // The first pool fixes the size and later ones must equal it, since shm_start places all pools
    // with one each_buddy_size.
    if (vsize < 0) {
      vsize = c.size;
      pool = buddy_total_size(nullptr, static_cast<uint32_t>(c.size));
    }
    SHM_ASSERT(c.size == vsize, "all buddy size should be equal.");
    total += pool;
    if (h != nullptr) {
      ++h->buddy_num;
      h->total_buddy_size += pool;
      h->each_buddy_size = pool;
    }
  }
  if (p_vsize != nullptr) *p_vsize = vsize < 0 ? 0 : static_cast<uint32_t>(vsize);
  // Rounds up to whole pages: with pages of 4096, 5000 becomes 8192. Pools are placed from the
  // end, so the padding falls between the class blocks and the pools.
  total = (total + SHM_PAGE - 1) / SHM_PAGE * SHM_PAGE;
  if (h != nullptr) {
    SHM_LOG_I("total shm size = %lu buddy total size = %lu buddy_num = %ld each buddy size = %lu",
              static_cast<unsigned long>(total), static_cast<unsigned long>(h->total_buddy_size),
              static_cast<long>(h->buddy_num), static_cast<unsigned long>(h->each_buddy_size));
  }
  SHM_ASSERT(total <= SHM_MAX_SIZE, "size is too large, total_size=%lx, SHM_MAX_SIZE=%lx",
             static_cast<unsigned long>(total), static_cast<unsigned long>(SHM_MAX_SIZE));
  return total;
}

// Returns 0 when the area can be used as it stands. For a master, -1 has two meanings told apart
// by all_seg_shm: null if the attach failed, set if the area is mapped but must be formatted. An
// application gets -1 with nothing left mapped.
int shm_was_init(shm_seg_sysv_s *seg, shm_key_t *shm_key, shm_mem_class_t *mem_class, int nr_mem_class,
                 int is_master, int *) {
  seg->seg_init = -1;
  seg->t_thread_nr = 0;
  seg->all_seg_shm = nullptr;
  void *addr = nullptr;
  uint64_t size = 0;
  if (shm_get_seg_config(shm_key, is_master, seg->is_server, &addr, &size) != 0) {
    SHM_LOG_E("shm_get_seg_config error");
    SHM_LOG_E("shm_was_init:shm_get_process_addr error.");
    return -1;
  }
  // The master's class table decides the size and replaces the configured one.
  if (is_master) size = shm_total_size(mem_class, nr_mem_class, nullptr, nullptr);
  SHM_LOG_I("is_master=%d, the addr is %p", is_master, addr);
  int rc = -1;
  switch (shm_key->type) {
    case SHM_KEY_SYSV:
      rc = sysv_attach(seg, addr, size, is_master != 0);
      break;
    case SHM_KEY_MMAP:
      rc = mmap_attach(seg, addr, size, is_master != 0);
      break;
    case SHM_KEY_IVSHM:
      rc = iv_attach(seg, addr, size, is_master != 0);
      break;
    default:
      SHM_LOG_E("shm_get_seg_config error");
      break;
  }
  if (rc != 0) {
    fail_attach();
    return -1;
  }
  shm_area *area = seg->all_seg_shm;
  // Checked before the slots are read, because their states mean nothing in an unformatted area.
  if (area->head.magic != SHM_MAGIC) {
    SHM_LOG_E("The shared memory segment was not initialized yet.");
    SHM_LOG_E("shm_was_init:shm_get_process_addr error.");
    if (!is_master) release_mapping(seg, size);
    return -1;
  }
  bool alive = false;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    int32_t st = __atomic_load_n(&area->procs[i].state, __ATOMIC_ACQUIRE);
    if (st == SHM_PROC_ALIVE || st == SHM_PROC_CHECKING) {
      SHM_LOG_I("[ %s ] the proc_id : %d alived in shmem!state : %d", key_name(*shm_key), i, st);
      alive = true;
    }
  }
  if (is_master) {
    // No slot is in use, so the contents need not be kept; the mapping stays for shm_start.
    if (!alive) {
      SHM_LOG_I("master start and init");
      return -1;
    }
    SHM_LOG_I("master start but not init, master will clear proc alive flag.");
    for (auto &p : area->procs) {
      // Unknown instead of not running: shm_active_mask still counts these slots, so their
      // references are not dropped. The stored descriptors belonged to the earlier master process
      // and mean nothing in this one.
      __atomic_store_n(&p.state, SHM_PROC_UNKNOWN, __ATOMIC_RELEASE);
      p.sock_fd = -1;
    }
    shm_buddy_recovery_lock(seg);
    return 0;
  }
  // The application polls once a second and stays here for as long as the flag is set.
  while (__atomic_load_n(&area->head.recovering, __ATOMIC_ACQUIRE) != 0) {
    SHM_LOG_I("master is recovering, init need wait.");
    sleep(1);
  }
  return 0;
}

// Lays out the area header, then the class blocks in table order, then the pools at the very end.
// It wipes lists, slots and queues, so no process may be using the segment.
void shm_start(shm_seg_sysv_s *seg, shm_mem_class_t *mem_class, int nr_mem_class) {
  SHM_ASSERT(nr_mem_class <= SHM_MAX_MEM_CLASS, "too many mem classes: %d", nr_mem_class);
  for (int i = 0; i < nr_mem_class; ++i) {
    SHM_LOG_I("mem_class[%d]. size = %d, num = %d", i, mem_class[i].size, mem_class[i].num);
  }
  shm_area *area = seg->all_seg_shm;
  auto *base = reinterpret_cast<uint8_t *>(area);
  // Later steps rely on the zeros: shm_total_size adds to the pool counters, a list of size 0
  // counts as unassigned, and offset 0 ends a chain.
  memset(static_cast<void *>(area), 0, sizeof(shm_area));
  shm_head &h = area->head;
  uint32_t vsize = 0;
  h.total_size = shm_total_size(mem_class, nr_mem_class, &vsize, &h);
  h.used_size = sizeof(shm_area);
  h.master_ticks = 0;
  h.recovering = 0;
  h.version = get_version();
  h.delay_stat_switch = 0;
  h.addr = reinterpret_cast<uint64_t>(area);
  for (auto &p : area->procs) {
    SHM_ASSERT(shm_sem_init(&p.sem, 0) == 0, "sem_init error!, ");
    // With 0 left here, shm_check_proc would take the unused slot for a running one and set it
    // alive.
    p.last_ticks = SHM_TICKS_NOT_RUNNING;
    p.sock_fd = -1;
    p.state = SHM_PROC_NOT_RUNNING;
  }
  // Pools are not counted: {40, 2} and {1 << 20, -1} give 2 - 1 = 1.
  h.nr_mem_class = static_cast<int32_t>(nr_mem_class - h.buddy_num);
  for (int i = 0; i < nr_mem_class; ++i) {
    const shm_mem_class_t &c = mem_class[i];
    if (c.num == -1) continue;
    // The first list without a size is free, so lists fill up in table order. The index becomes
    // list_id, by which force_free finds the list again.
    int li = 0;
    while (li < SHM_MAX_MEM_CLASS && area->mem_list[li].size != 0) ++li;
    SHM_ASSERT(li < SHM_MAX_MEM_CLASS, "alloc_empty_mem_list failed, the mem_list already was assigned!");
    if (c.size == 0) continue;
    shm_mem_list &l = area->mem_list[li];
    l.size = c.size;
    l.total = c.num;
    l.list_id = static_cast<uint8_t>(li);
    l.start = static_cast<shm_ptr_t>(h.used_size);
    const uint64_t span = static_cast<uint64_t>(c.num) * (16 + static_cast<uint64_t>(c.size));
    SHM_ASSERT(h.used_size + span <= h.total_size, "format past the end, used=%lu",
               static_cast<unsigned long>(h.used_size));
    // The blocks stay as the file holds them (a new file reads zeros): each gets its header when it
    // is first handed out, so a segment of gigabytes costs no memory for the blocks nobody uses.
    l.free_list.head = 0;
    l.untouched = c.num;
    h.used_size += span;
    int bucket = shm_size_bucket(static_cast<uint32_t>(c.size));
    // Pushed at the front of its bucket, so of two classes in one bucket the later in the table is
    // met first.
    l.next = area->size_chain[bucket];
    area->size_chain[bucket] = static_cast<shm_ptr_t>(reinterpret_cast<uint8_t *>(&l) - base);
  }
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  h.magic = SHM_MAGIC;
  if (h.buddy_num > 0) {
    // With a total of 10 MB and two pools of 3 MB, the pools start at 4 MB and 7 MB. The pointers
    // stored are absolute.
    h.buddy_start = reinterpret_cast<shm_buddy_s *>(base + h.total_size - h.total_buddy_size);
    for (int64_t k = 0; k < h.buddy_num; ++k) {
      h.buddy[k] = shm_buddy_new(vsize, static_cast<uint32_t>(h.each_buddy_size),
                                 reinterpret_cast<uint8_t *>(h.buddy_start) + k * h.each_buddy_size);
    }
  }
  SHM_LOG_I("the shm master start successful !! [file=%s, line=%d]", __FILE_NAME__, __LINE__);
}

int shm_seg_table_add(shm_seg_sysv_s *seg) {
  pthread_mutex_lock(&g_init_mutex);
  if (g_current_seg_num >= SHM_MAX_SEG) {
    pthread_mutex_unlock(&g_init_mutex);
    return -1;
  }
  seg->seg_id = g_current_seg_num;
  g_seg_array[g_current_seg_num++] = seg;
  pthread_mutex_unlock(&g_init_mutex);
  return 0;
}

// Attaches an application to an existing segment. On success the handle owns the segment record
// through priv, and shm_sysv_and_mmap_seg_exit deletes both; on failure both are freed here and
// *addr is left unset.
shm_seg_s *shm_sysv_init(shm_key_t *shm_key, int is_server, void **addr) {
  // An early way out before anything is allocated. Another thread may still take the last place,
  // so shm_seg_table_add checks again under the mutex.
  if (__atomic_load_n(&g_current_seg_num, __ATOMIC_ACQUIRE) >= SHM_MAX_SEG) {
    SHM_LOG_E("the Segment have been the maximum");
    return nullptr;
  }
  auto *handle = new (std::nothrow) shm_seg_s{};
  auto *seg = new (std::nothrow) shm_seg_sysv_s{};
  if (handle == nullptr || seg == nullptr) {
    SHM_LOG_E("malloc error !the segment is NULL, errno = %d", errno);
    delete handle;
    delete seg;
    return nullptr;
  }
  handle->type = shm_key->type;
  handle->ops = shm_key->type == SHM_KEY_IVSHM ? &g_shm_ivshm_ops : &g_shm_sysv_ops;
  handle->priv = seg;
  seg->nr_proc = 0;
  seg->type = shm_segtype_app;
  seg->is_server = is_server;
  seg->shm_key = *shm_key;
  seg->listen_fd = -1;
  seg->seg_proc = -1;
  // Attaching as non-master passes no class table, so the size comes from the configuration.
  if (shm_was_init(seg, shm_key, nullptr, 0, 0, nullptr) != 0) {
    delete seg;
    delete handle;
    SHM_LOG_E("Shm init failed");
    return nullptr;
  }
  if (seg->all_seg_shm->head.version != get_version()) {
    SHM_LOG_E("version is not match, g_shm->head.version=%x, get_version()=%x", seg->all_seg_shm->head.version,
              get_version());
  }
  if (shm_seg_table_add(seg) != 0) {
    // The table filled up in the meantime, so the mapping is undone before the records go.
    release_mapping(seg, seg->all_seg_shm->head.total_size);
    delete seg;
    delete handle;
    SHM_LOG_E("the Segment have been the maximum");
    return nullptr;
  }
  // The debug commands are registered with the process's first attached segment.
  pthread_mutex_lock(&g_init_mutex);
  bool first = !g_test_svr_started;
  g_test_svr_started = true;
  pthread_mutex_unlock(&g_init_mutex);
  // Called after the unlock, so g_init_mutex is not held while the commands are set up.
  if (first) init_test_server();
  seg->_seg = handle;
  *addr = seg->all_seg_shm;
  return handle;
}

int shm_detach_mmap(void *addr, uint64_t total_size) {
  if (munmap(addr, total_size) != 0) {
    SHM_LOG_E("the addr = %p is detache error, total size = %d, the err = %d.", addr, static_cast<int>(total_size),
              errno);
    return -1;
  }
  return 0;
}

// Stops the segment's threads, unmaps the area, takes the segment out of the table and deletes the
// handle, which the caller must not use afterwards. A master also removes the SYSV segment or the
// mapped file, and the key's configuration entry.
void shm_sysv_and_mmap_seg_exit(shm_seg_s *handle) {
  auto *seg = static_cast<shm_seg_sysv_s *>(handle->priv);
  SHM_LOG_I("seg will exit, all business proc must call shm_seg_exit before call this function. _seg->type = %d %d",
            handle->type, static_cast<int>(getpid()));
  // Clearing running comes first, then the wait until nr_proc is 0: a thread still counted there
  // could touch the area after it is unmapped.
  __atomic_store_n(&seg->running, 0, __ATOMIC_RELEASE);
  while (int n = __atomic_load_n(&seg->nr_proc, __ATOMIC_ACQUIRE)) {
    SHM_LOG_I("the seg [%s] have recovery thread in proccess!seg->nr_proc = %d", key_name(seg->shm_key), n);
    usleep(100000);
  }
  bool master = seg->type == shm_segtype_master;
  // Read now because the size is stored in the area that is about to be unmapped.
  uint64_t total = seg->all_seg_shm != nullptr ? seg->all_seg_shm->head.total_size : 0;
  if (seg->shm_key.type == SHM_KEY_SYSV) {
    shmdt(seg->all_seg_shm);
    // The kernel destroys the segment only after the last process has detached, so applications
    // still attached keep their memory.
    if (master) shmctl(seg->shm_id, IPC_RMID, nullptr);
  } else if (seg->shm_key.type == SHM_KEY_IVSHM) {
    // The object or device node stays: the ivshmem server and the virtual machines own it.
    if (!master && seg->seg_proc >= 0 && seg->seg_proc < SHM_MAX_PROC) {
      // Writes into the area, so it has to come before munmap.
      __atomic_store_n(&seg->all_seg_shm->procs[seg->seg_proc].last_ticks, 255, __ATOMIC_RELEASE);
    }
    if (seg->all_seg_shm != nullptr) munmap(seg->all_seg_shm, total);
  } else if (seg->shm_key.type == SHM_KEY_MMAP) {
    shm_detach_mmap(seg->all_seg_shm, total);
    if (master) {
      if (seg->listen_fd >= 0) close(seg->listen_fd);
      // Removes only the name: processes that still map the file keep its contents, and a later
      // master creates a new file.
      unlink(seg->shm_key.mmap_name);
    }
  }
  pthread_mutex_lock(&g_init_mutex);
  int at = -1;
  for (int i = 0; i < g_current_seg_num; ++i) {
    if (g_seg_array[i] == seg) at = i;
  }
  if (at < 0) {
    SHM_LOG_E("the seg have been delete! there are no this seg in seg_array");
  } else {
    // The last entry fills the gap: removing A from A, B, C leaves C, B. If the entry is itself
    // the last, it is copied onto itself and then cleared.
    g_seg_array[at] = g_seg_array[g_current_seg_num - 1];
    g_seg_array[--g_current_seg_num] = nullptr;
  }
  if (master && shm_delete_seg_key_item(seg->shm_key) != 0) {
    SHM_LOG_E("the key_list have been delete! there are no this seg in seg_array.");
  }
  pthread_mutex_unlock(&g_init_mutex);
  SHM_LOG_I("[ %s ] the proc : %d exit successful!type = %d", key_name(seg->shm_key), seg->seg_proc, 0);
  delete seg;
  delete handle;
}
