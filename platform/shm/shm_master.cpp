#include "shm_master.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "shm_config.h"
#include "shm_debug_cmd.h"
#include "shm_log.h"
#include "shm_recovery.h"
#include "shm_segment.h"

pthread_mutex_t g_master_mutex = PTHREAD_MUTEX_INITIALIZER;
shm_hb_info_t g_shm_hb_info;

namespace {

shm_timer_s *g_shm_timer_head = nullptr;
pthread_cond_t g_shm_timer_cond;
bool g_shm_is_master_thread_init = false;

bool expired(const timespec &e, const timespec &now) {
  return e.tv_sec < now.tv_sec || (e.tv_sec == now.tv_sec && e.tv_nsec <= now.tv_nsec);
}

void *timer_thread(void *) {
  pthread_mutex_lock(&g_master_mutex);
  for (;;) {
    timespec until{};
    if (g_shm_timer_head != nullptr) {
      until = g_shm_timer_head->expire;
    } else {
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_sec += 1;
    }
    pthread_cond_timedwait(&g_shm_timer_cond, &g_master_mutex, &until);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    shm_timer_s *t = g_shm_timer_head;
    if (t != nullptr && expired(t->expire, now)) {
      g_shm_timer_head = t->next;
      t->next = nullptr;
      t->func(t);
    }
  }
  return nullptr;
}

// Starts the process-wide threads once (the caller holds g_master_mutex). 0 or -1.
int start_master_threads() {
  if (g_shm_is_master_thread_init) return 0;
  SHM_LOG_I("master timer thread isn't running, will create the thread immediately.");
  if (shm_timer_thread_start() != 0) {
    SHM_LOG_E("the shm_timer_thread_start failed!");
    return -1;
  }
  if (shm_unix_sock_timer_start() != 0) {
    SHM_LOG_E("the shm_unix_sock_timer_start failed!");
    return -1;
  }
  init_test_server();
  g_shm_is_master_thread_init = true;
  return 0;
}

void hb_timer(shm_timer_s *t) {
  g_shm_hb_info.shm_hb_func(g_shm_hb_info.shm_arg_of_hb);
  shm_timer_set_expire(t, static_cast<long>(g_shm_hb_info.shm_max_sec_of_hb) * 1000000L);
  shm_timer_add(t);
}

void cleanup_failed_init(shm_seg_s *handle, shm_seg_sysv_s *seg) {
  if (seg->shm_key.type == SHM_KEY_MMAP && seg->all_seg_shm != nullptr) {
    munmap(seg->all_seg_shm, seg->all_seg_shm->head.total_size);
    unlink(seg->shm_key.mmap_name);
  } else if (seg->shm_key.type == SHM_KEY_SYSV && seg->all_seg_shm != nullptr) {
    shmdt(seg->all_seg_shm);  // a kept segment may be live: detached, not removed
  }
  if (shm_delete_seg_key_item(seg->shm_key) != 0) {
    SHM_LOG_E("the key_list have been delete! there are no this seg in seg_array.");
  }
  delete static_cast<shm_timer_s *>(seg->recover_timer);
  delete seg;
  delete handle;
}

}  // namespace

void shm_master_prepare_classes(shm_mem_class_t *c, int *n) {
  for (int pass = 0; pass < *n; ++pass) {
    for (int i = 0; i + 1 < *n; ++i) {
      if (c[i + 1].size < c[i].size) std::swap(c[i], c[i + 1]);
    }
  }
  for (int i = 0; i < *n; ++i) {
    if (c[i].size > 0 && c[i].size % 8 != 0) c[i].size = (c[i].size + 7) / 8 * 8;
  }
  int out = 0;
  for (int i = 0; i < *n; ++i) {
    if (out > 0 && c[out - 1].size == c[i].size && c[out - 1].num >= 0 && c[i].num >= 0) {
      c[out - 1].num += c[i].num;
    } else {
      c[out++] = c[i];
    }
  }
  *n = out;
}

shm_timer_s *shm_timer_alloc(void *arg, shm_timer_fn func) {
  auto *t = new (std::nothrow) shm_timer_s{};
  if (t == nullptr) {
    SHM_LOG_E("out of memory");
    return nullptr;
  }
  t->arg = arg;
  t->func = func;
  return t;
}

timespec shm_expire_after(timespec now, long usec) {
  now.tv_sec += usec / 1000000;
  now.tv_nsec += (usec % 1000000) * 1000;
  if (now.tv_nsec >= 1000000000) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000;
  }
  return now;
}

void shm_timer_set_expire(shm_timer_s *t, long usec) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    SHM_LOG_E("clock_gettime error, errno=%d", errno);
    return;
  }
  t->expire = shm_expire_after(now, usec);
}

void shm_timer_add(shm_timer_s *t) {
  shm_timer_s **at = &g_shm_timer_head;
  while (*at != nullptr && expired((*at)->expire, t->expire)) at = &(*at)->next;
  t->next = *at;
  *at = t;
  if (g_shm_timer_head == t) pthread_cond_signal(&g_shm_timer_cond);
}

void shm_timer_del(shm_timer_s *t) {
  for (shm_timer_s **at = &g_shm_timer_head; *at != nullptr; at = &(*at)->next) {
    if (*at == t) {
      *at = t->next;
      t->next = nullptr;
      return;
    }
  }
}

int shm_timer_thread_start(void) {
  static bool started = false;  // one thread for the process, even after a later start step failed
  if (started) return 0;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&g_shm_timer_cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_t t;
  if (pthread_create(&t, nullptr, timer_thread, nullptr) != 0) {
    SHM_LOG_E("pthread_create error, errno=%d", errno);
    return -1;
  }
  pthread_detach(t);
  started = true;
  return 0;
}

void shm_recovery_timer(shm_timer_s *t) {
  auto *seg = static_cast<shm_seg_sysv_s *>(t->arg);
  shm_area *a = seg->all_seg_shm;
  a->head.master_ticks += 1;
  long next_us = 500000;
  if (seg->master_status == 1) {
    uint32_t revived = 0, died = 0;
    shm_check_proc(seg, &revived, &died);
    if (revived != 0 || died != 0) SHM_LOG_I("is_revived = 0x%04x, is_died = 0x%04x", revived, died);
    if (died != 0) {
      __atomic_store_n(&a->head.recovering, 1, __ATOMIC_RELEASE);
      seg->master_status = 2;
      next_us = 100000;
    }
  } else {
    shm_recover(seg);
    __atomic_store_n(&a->head.recovering, 0, __ATOMIC_RELEASE);
    seg->master_status = 1;
  }
  shm_timer_set_expire(t, next_us);
  shm_timer_add(t);
}

void *shm_recovery_thread(void *arg) {
  auto *seg = static_cast<shm_seg_sysv_s *>(arg);
  pthread_detach(pthread_self());
  pthread_mutex_lock(&seg->master_recovery_mutex);
  __atomic_store_n(&seg->all_seg_shm->head.recovering, 1, __ATOMIC_RELEASE);
  shm_recover(seg);
  __atomic_store_n(&seg->all_seg_shm->head.recovering, 0, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&seg->master_recovery_mutex);
  SHM_LOG_I("[%s] the recovery have been done.", key_name(seg->shm_key));
  __atomic_sub_fetch(&seg->nr_proc, 1, __ATOMIC_ACQ_REL);
  return nullptr;
}

void shm_sysv_master_set_hb(shm_seg_s *handle, int max_sec, shm_hb_fn hb_func, void *arg) {
  pthread_mutex_lock(&g_master_mutex);
  if (g_shm_hb_info.shm_is_hb_init != 0) {
    SHM_LOG_E("the shm_hb_set_fun have been called %d times, there will be more timer added in master", 1);
    pthread_mutex_unlock(&g_master_mutex);
    return;
  }
  g_shm_hb_info.shm_is_hb_init = 1;
  SHM_ASSERT(max_sec > 0, "the max_sec = %d is error!", max_sec);
  SHM_ASSERT(hb_func != nullptr, "the hb_func is NULL!please check the code!");
  g_shm_hb_info.shm_max_sec_of_hb = max_sec;
  g_shm_hb_info.shm_hb_func = hb_func;
  g_shm_hb_info.shm_arg_of_hb = arg;
  shm_timer_s *t = shm_timer_alloc(handle != nullptr ? handle->priv : nullptr, hb_timer);
  if (t == nullptr) {
    SHM_LOG_E("shm_timer_alloc error");
    pthread_mutex_unlock(&g_master_mutex);
    return;
  }
  g_shm_hb_info.shm_hb_timer = t;
  shm_timer_set_expire(t, static_cast<long>(max_sec) * 1000000L);
  if (start_master_threads() == 0) shm_timer_add(t);
  pthread_mutex_unlock(&g_master_mutex);
}

shm_seg_s *shm_sysv_master_init(shm_key_t *key, shm_mem_class_t *mem_class, int nr_mem_class) {
  if (mem_class != nullptr && nr_mem_class > 0) shm_master_prepare_classes(mem_class, &nr_mem_class);
  pthread_mutex_lock(&g_master_mutex);
  if (key == nullptr || __atomic_load_n(&g_current_seg_num, __ATOMIC_ACQUIRE) >= SHM_MAX_SEG || mem_class == nullptr ||
      nr_mem_class <= 0) {
    SHM_LOG_E("the Segment, the mem_class or the nr_mem_class must not be NULL");
    pthread_mutex_unlock(&g_master_mutex);
    return nullptr;
  }
  auto *handle = new (std::nothrow) shm_seg_s{};
  auto *seg = new (std::nothrow) shm_seg_sysv_s{};
  if (handle == nullptr || seg == nullptr) {
    SHM_LOG_E("malloc error !the segment is NULL");
    delete handle;
    delete seg;
    pthread_mutex_unlock(&g_master_mutex);
    return nullptr;
  }
  if (key->type == SHM_KEY_IVSHM) {
    handle->type = SHM_KEY_IVSHM;
    handle->ops = &g_shm_ivshm_ops;
    seg->is_server = 1;
  } else {
    handle->type = key->type;
    handle->ops = &g_shm_sysv_ops;
    seg->is_server = 0;
  }
  seg->shm_key = *key;
  seg->running = 1;
  seg->type = shm_segtype_master;
  seg->seg_proc = -1;
  seg->listen_fd = -1;
  int rc = pthread_mutex_init(&seg->master_recovery_mutex, nullptr);
  if (rc != 0) {
    SHM_LOG_E("the pthread_mutex_init error, ret = %d, errno = %d", rc, errno);
    delete seg;
    delete handle;
    pthread_mutex_unlock(&g_master_mutex);
    return nullptr;
  }
  auto fail = [&]() -> shm_seg_s * {
    cleanup_failed_init(handle, seg);
    pthread_mutex_unlock(&g_master_mutex);
    return nullptr;
  };
  if (shm_was_init(seg, &seg->shm_key, mem_class, nr_mem_class, 1, nullptr) != 0) {
    if (seg->all_seg_shm == nullptr) {
      SHM_LOG_E("master init addr map error, the seg->all_seg_shm = NULL.");
      return fail();
    }
    shm_start(seg, mem_class, nr_mem_class);
    memset(seg->seg_proc_tracker, 0, sizeof(seg->seg_proc_tracker));
  }
  if (start_master_threads() != 0) return fail();
  if (key->type == SHM_KEY_IVSHM) {
    auto *t = shm_timer_alloc(seg, shm_recovery_timer);
    if (t == nullptr) {
      SHM_LOG_E("shm_timer_alloc error");
      return fail();
    }
    seg->recover_timer = t;
    shm_timer_set_expire(t, 500000);
    shm_timer_add(t);
    seg->master_status = 1;
  } else if (shm_add_one_seg_listenner(seg) != 0) {
    SHM_LOG_E("shm_add_one_seg_listenner failed!");
    return fail();
  }
  seg->_seg = handle;
  handle->priv = seg;
  if (shm_seg_table_add(seg) != 0) {
    SHM_LOG_E("the Segment have been the maximum");
    return fail();
  }
  if (shm_set_slot(handle, seg->all_seg_shm) != 0) SHM_LOG_E("set shm_seg_addr table fail");
  pthread_mutex_unlock(&g_master_mutex);
  return handle;
}

int shm_sysv_master_exit(shm_seg_s *handle) {
  auto *seg = static_cast<shm_seg_sysv_s *>(handle->priv);
  pthread_mutex_lock(&g_master_mutex);
  uint32_t alive = 0;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    int32_t st = __atomic_load_n(&seg->all_seg_shm->procs[i].state, __ATOMIC_ACQUIRE);
    if (st == SHM_PROC_ALIVE || st == SHM_PROC_CHECKING) alive |= 1u << i;
  }
  if (alive != 0) {
    SHM_LOG_E("The seg have already had proc is alive, so its master cannot exit. alive_bits = %lx",
              static_cast<unsigned long>(alive));
    pthread_mutex_unlock(&g_master_mutex);
    return -1;
  }
  if (seg->recover_timer != nullptr) {
    shm_timer_del(static_cast<shm_timer_s *>(seg->recover_timer));
    delete static_cast<shm_timer_s *>(seg->recover_timer);
    seg->recover_timer = nullptr;
  }
  // Out of the address table too when the master's creation put it there.
  if (shm_seg_of_addr(seg->all_seg_shm) == handle) {
    shm_seg_exit(handle);
  } else {
    shm_sysv_and_mmap_seg_exit(handle);
  }
  pthread_mutex_unlock(&g_master_mutex);
  return 0;
}

