// The module sequence of the start-up: configuration, sizing, formats and pools, the phased
// initialisation, task creation, launch, cancel and wait, the command lists and the node manager address.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_store.h"
#include "core/nrv_instance_mem.h"
#include "core/nrv_node.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_task.h"
#include "mem/nrv_cache_split.h"
#include "mem/nrv_mem_module.h"
#include "mem/nrv_mem_wrap.h"
#include "nrv_cmd_list.h"
#include "nrv_root.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_io_stat.h"

namespace nrv_frm {

// Takes the enabled modules' registered callbacks through start-up, walking the registry in
// ascending mid order and leaving the results in the shared descriptors. Configuration creates the
// config objects, reads and assigns the attribute file, then runs the post functions.
// nrv_module_init_all does sizing, formats and pools, phased initialisation and task creation;
// launching, cancelling and waiting are separate calls over the task slots. A module callback that
// is not registered is passed over, while one that fails ends its step with -1 and nothing done
// before it is undone. With g_create_task_single other than 1, nrv_module_init_all stops short of
// creating tasks.
nrv_bool g_create_task_single = 1;

namespace {


// Calls fn on every enabled module in ascending mid order; stops at the first non-zero result.
template <typename Fn>
nrv_int for_each_enabled(Fn fn) {
  // fn gets the descriptor by reference and writes into the registry itself, so modules visited
  // before a failure keep their new values.
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    nrv_module_t &m = g_nrv_module_single[mid];
    if (!m.enable) continue;
    if (fn(m, static_cast<unsigned>(mid)) != 0) return -1;
  }
  return 0;
}

// Runs op on every task slot of every enabled module; each failure is logged with fail_text and counted.
nrv_int for_each_task(nrv_int (*op)(nrv_task_t *), const char *fail_text) {
  // Unlike for_each_enabled, this goes on after a failure, so one bad task does not keep the rest
  // from being launched, cancelled or waited for: if the second of 3 tasks fails, op still runs on
  // the third and the result is -1.
  nrv_u32 failed = 0;
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    nrv_module_t &m = g_nrv_module_single[mid];
    if (!m.enable) continue;
    // task_num is an nrv_u8 and could hold more than 32; the second bound keeps the index inside
    // task[].
    for (nrv_u32 i = 0; i < m.task_num && i < NRV_MODULE_TASK_MAX; i++) {
      if (op(m.task[i]) != 0) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "%s (mid=%u, task=%u).", fail_text, mid, i);
        failed++;
      }
    }
  }
  return failed == 0 ? 0 : -1;
}

// One format callback into a fresh zeroed 4 MiB buffer.
nrv_int set_fmt(unsigned mid, nrv_set_fmt_info fn, nrv_u32 *num, nrv_module_memfmt_info_t **info,
                void *(*take)(size_t)) {
  // Counts as success for the caller: *num and *info stay untouched, which after nrv_module_init
  // means 0 and null.
  if (fn == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "not registered (mid=%u).", mid);
    return 0;
  }
  void *buf = take(NRV_MODULE_FMT_BUF_SIZE);
  if (buf == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "alloc memory fail (mid=%u).", mid);
    return -1;
  }
  // Fields the callback leaves out read as 0. It is given no capacity, so its records must fit in
  // this buffer by its own care.
  memset(buf, 0, NRV_MODULE_FMT_BUF_SIZE);
  *info = static_cast<nrv_module_memfmt_info_t *>(buf);
  // *info is already set here, so the descriptor points at the buffer even when the callback
  // fails.
  if (fn(num, *info) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "set fmt info fail (mid=%u).", mid);
    return -1;
  }
  return 0;
}

// These two wrappers fit the take parameter of set_fmt, which lets the formats and the simple
// formats share one routine with different allocators.
void *instance_take(size_t n) { return nrv_multi_instance_malloc(n); }
void *plain_take(size_t n) { return nrv_malloc(n); }

}  // namespace


// m.config takes whatever the callback returns. A null result ends the walk with -1, and
// nrv_module_config_all then gives up before it reads the attribute file.
nrv_int nrv_module_create_config(void) {
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    if (m.config_create_func == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "not registered (mid=%u).", mid);
      return 0;
    }
    m.config = m.config_create_func();
    if (m.config == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config_create_func failed (mid=%u).", mid);
      return -1;
    }
    return 0;
  });
}

// The two pseudo-modules live outside the registry, so the walk would miss them; their post
// functions are called by hand, ahead of those of the modules.
nrv_int nrv_module_config_post(void) {
  if (nrv_global_config_post() != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config_post_func failed for global_config");
    return -1;
  }
  if (nrv_global_pool_config_post() != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config_post_func failed for global_pool_config");
    return -1;
  }
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    if (m.config_post_func == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "not registered ((mid=%u).", mid);
      return 0;
    }
    if (m.config_post_func() != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config_post_func failed (mid=%u).", mid);
      return -1;
    }
    return 0;
  });
}

// The order matters: the config objects exist before the attributes are assigned, and the post
// functions run last, once the assignment has succeeded.
nrv_int nrv_module_config_all(char *file_path) {
  if (nrv_module_create_config() != 0) return -1;
  if (nrv_attrib_read_config(file_path) != 0) return -1;
  if (nrv_attrib_assign_to_module() != 0) return -1;
  return nrv_module_config_post();
}

// The result is 0 in every case. A module without a callback keeps the size it has, for example
// one stored by nrv_module_update_nvram_size; a module with one has that size replaced.
nrv_int nrv_module_calc_nvram(void) {
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    if (m.nvram.calc_func == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "not registered (mid=%u).", mid);
      return 0;
    }
    m.nvram.size = m.nvram.calc_func();
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "nvram size(mid=%u).nvramsize:%u", mid, static_cast<unsigned>(m.nvram.size));
    if (m.nvram.size == 0) NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "nvram size is 0 (mid=%u).", mid);
    return 0;
  });
}

// Cannot fail either, so nrv_module_init_all loses nothing by ignoring the results of both sizing
// calls.
nrv_int nrv_module_calc_heap(void) {
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    if (m.heap.calc_func == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "not registered (mid=%u).", mid);
      return 0;
    }
    m.heap.size = m.heap.calc_func();
    if (m.heap.size == 0) NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "heap size is 0 (mid=%u).", mid);
    return 0;
  });
}

// The mid for the log lines is the descriptor's index in g_nrv_module_single, so module must point
// into that array; a pseudo-module must not be passed.
nrv_int nrv_set_simple_fmt_by_module(nrv_module_t *module) {
  return set_fmt(static_cast<unsigned>(module - g_nrv_module_single), module->memfmt.set_simple_fmt_func, &module->memfmt.simple_fmt_num,
                 &module->memfmt.simple_fmt_info, plain_take);
}

nrv_int nrv_module_set_fmt_and_pool(void) {
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    nrv_memfmt_t &f = m.memfmt;
    if (set_fmt(mid, f.set_fmt_func, &f.fmt_num, &f.fmt_info, instance_take) != 0) return -1;
    if (nrv_set_simple_fmt_by_module(&m) != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_set_simple_fmt_by_module failed");
      return -1;
    }
    if (f.set_pool_func == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "not registered (mid=%u).", mid);
      return 0;
    }
    // pool_info has room for 2 records and the count is checked only after the return, so the
    // callback must not write a third one, whatever number it reports.
    if (f.set_pool_func(&f.pool_num, f.pool_info) != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "set pool info fail (mid=%u).", mid);
      return -1;
    }
    if (f.pool_num > NRV_MODULE_POOL_MAX) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "pool number[%u] exceeded the maximum[%u] (mid=%u).", f.pool_num,
                          NRV_MODULE_POOL_MAX, mid);
      return -1;
    }
    // A module's two pools must differ in type: types 0 and 1 pass, 1 and 1 fail. With fewer pools
    // the second record means nothing and is not compared.
    if (f.pool_num == NRV_MODULE_POOL_MAX && f.pool_info[0].type == f.pool_info[1].type) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "the two pool type is same (mid=%u).", mid);
      return -1;
    }
    return 0;
  });
}

nrv_int nrv_module_set_bs_info(void) {
  // Comes before the callbacks, and also runs when no module has registered one.
  nrv_mem_big_pool_init();
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    if (m.memfmt.set_bs_func == nullptr) return 0;
    if (m.memfmt.set_bs_func() != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "set_bs_func failed. mid = %d", static_cast<int>(mid));
      return -1;
    }
    return 0;
  });
}

// Returns 0 for a mid to be initialised and -1 for one to be left out; an empty list selects every
// mid. nrv_module_batch_init asks again in each phase, so a listed module is logged five times.
nrv_int nrv_module_batch_init_check(nrv_u32 *mids, nrv_u32 midNum, nrv_u32 mid) {
  if (mids == nullptr || midNum == 0) return 0;
  for (nrv_u32 i = 0; i < midNum; i++) {
    if (mids[i] == mid) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "module(%u) specified for initialization.", mid);
      return 0;
    }
  }
  return -1;
}

nrv_int nrv_module_batch_init(nrv_u32 *mids, nrv_u32 midNum) {
  // The phase is the outer loop: all selected modules finish one phase before any enters the next,
  // so phase 1 of a low mid can rely on phase 0 of a high one. Only phases 0 to 4 run here, not
  // NRV_INIT_PHASE_2PC_0.
  for (int phase = NRV_INIT_PHASE_0; phase < NRV_INIT_PHASE_NR; phase++) {
    for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
      nrv_module_t &m = g_nrv_module_single[mid];
      // Being listed does not override enable: a disabled module is skipped even when mids names
      // it.
      if (!m.enable || nrv_module_batch_init_check(mids, midNum, mid) != 0) continue;
      if (m.init_func == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "not registered (mid=%u).", mid);
        continue;
      }
      void *fn = reinterpret_cast<void *>(m.init_func);
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "init start, (mid=%u, phase=%d, func=%p).", mid, phase, fn);
      if (m.init_func(static_cast<nrv_u8>(phase)) != 0) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "init_func return error (mid=%u, ip=%d).", mid, phase);
        return -1;
      }
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "init end, (mid=%u, phase=%d, func=%p).", mid, phase, fn);
    }
  }
  return 0;
}

nrv_int nrv_module_batch_init_by_mid(nrv_u32 *mids, nrv_u32 midNum) {
  // nrv_module_batch_init takes an empty list to mean all modules; refusing it here keeps a caller
  // with an empty list from initialising everything.
  if (mids == nullptr || midNum == 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Param error, mids(%p), midNum(%u).", static_cast<void *>(mids), midNum);
    return -1;
  }
  return nrv_module_batch_init(mids, midNum);
}

nrv_int nrv_module_create_task(void) {
  return for_each_enabled([](nrv_module_t &m, unsigned mid) {
    if (m.task_num > NRV_MODULE_TASK_MAX) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "too much task (mid=%u, task_num=%d).", mid, static_cast<int>(m.task_num));
      return -1;
    }
    for (nrv_u32 i = 0; i < m.task_num; i++) {
      // A gap in the slots or a task without a routine is an error here, not something to pass
      // over; tasks created before it stay created.
      if (m.task[i] == nullptr || m.task[i]->routine_func == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "not registered (mid=%u, task=%u).", mid, i);
        return -1;
      }
      if (nrv_task_create(m.task[i]) != 0) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "pthread_create failed (mid=%u, task=%u).", mid, i);
        return -1;
      }
    }
    return 0;
  });
}

nrv_int nrv_module_init_all(void) {
  if (nrv_split_metada_dev() != 0) return -1;
  nrv_module_calc_nvram();
  nrv_module_calc_heap();
  // On other node types the formats and pools are skipped, and the sequence goes on.
  if (nrv_node_get_node_type() == 1 && nrv_module_set_fmt_and_pool() != 0) return -1;
  if (nrv_module_set_bs_info() != 0) return -1;
  // The empty list selects every enabled module.
  if (nrv_module_batch_init(nullptr, 0) != 0) return -1;
  if (nrv_stat_init() != 0) return -1;
  nrv_mem_display_all_info();
  if (g_create_task_single == 1) return nrv_module_create_task();
  return 0;
}

nrv_int nrv_module_launch_all(void) { return for_each_task(nrv_task_run, "nrv_task_resume failed"); }
nrv_int nrv_module_cancel_all(void) { return for_each_task(nrv_task_cancel, "nrv_task_resume failed"); }
nrv_int nrv_module_wait_all(void) { return for_each_task(nrv_task_wait_exit, "nrv_task_wait_exit failed"); }
// Does not walk the registry: the wait and its limit are handed to the task layer as a whole.
nrv_int nrv_module_timedwait_all(int max_wait_seconds) { return nrv_task_wait_all_exit(max_wait_seconds); }

nrv_int nrv_module_set_msg_cmdtype_info(void) {
  // The three maps must be ready before the module callbacks run, because those add commands to
  // them.
  if (nrv_init_msg_blacklist_comm_map(9997) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_init_msg_blacklist_comm_map failed");
    return -1;
  }
  if (nrv_init_msg_whitelist_comm_map(9997) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_init_msg_whitelist_comm_map failed");
    return -1;
  }
  if (nrv_init_msg_blackwhite_list_comm_map(9997) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_init_msg_blackwhite_list_comm_map failed");
    return -1;
  }
  if (for_each_enabled([](nrv_module_t &m, unsigned mid) {
        if (m.msg_cmdtype_func == nullptr || m.msg_cmdtype_func() == 0) return 0;
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "msg_cmdtype_func failed. mid = %d", static_cast<int>(mid));
        return -1;
      }) != 0)
    return -1;
  // Contradictions show only when every module has added its commands: if module 3 blacklists 77
  // and module 4 whitelists it, neither callback fails, but this check does.
  if (nrv_check_blackwhite_list() != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_check_blackwhite_list failed");
    return -1;
  }
  return 0;
}

// Use ip_addr only after a result of 0: text that fails the address check has already been copied
// into it.
nrv_int nrv_get_node_manage_ip(char *ip_addr, const nrv_u32 ip_addr_len) {
  static const char kKey[] = "node_manager_ip=";
  std::string path = nrv_rooted(NRV_NODE_MANAGER_IP_FILE);
  if (ip_addr == nullptr || ip_addr_len == 0) return -1;
  FILE *fp = fopen(path.c_str(), "r");
  if (fp == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "fopen:%s fail", path.c_str());
    return -1;
  }
  char buf[256] = {0};
  // One element of 255 bytes: the result is 1 only when all 255 were read. A shorter file gives 0
  // with end of file set, and the code relies on its bytes being in buf. So at most 254 bytes are
  // accepted, and 0 without end of file is a read error.
  size_t blocks = fread(buf, 255, 1, fp);
  if (blocks != 0 || !feof(fp)) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "fread file:%s fail errno:%d, size:%d", path.c_str(), errno, static_cast<int>(blocks));
    fclose(fp);
    return -1;
  }
  buf[255] = '\0';
  // The first match anywhere in the text counts, so other lines may stand before it.
  const char *at = strstr(buf, kKey);
  if (at == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "strstr file:%s fail, buf=%s", path.c_str(), buf);
    fclose(fp);
    return -1;
  }
  // Bounded by what the file held behind the key; the text always ends within the caller's buffer.
  at += sizeof(kKey) - 1;
  size_t held = strnlen(at, static_cast<size_t>(buf + sizeof(buf) - at));
  size_t n = held < ip_addr_len - 1 ? held : ip_addr_len - 1;
  memcpy(ip_addr, at, n);
  ip_addr[n] = '\0';
  // The copy may include the line end and later lines; it is cut at the first CR or LF.
  ip_addr[strcspn(ip_addr, "\r\n")] = '\0';
  // The converted address is not used; the conversion only validates the text.
  unsigned char addr[16];
  if (nrv_tcp_inet_pton(ip_addr, addr) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "invalid ip address:%s errno:%d", ip_addr, errno);
    fclose(fp);
    return -1;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Get node manage ip: %s", ip_addr);
  fclose(fp);
  return 0;
}

}  // namespace nrv_frm
