// The system initialisation of a framework process and the configuration reload.
#include <string.h>
#include <unistd.h>

#include "attrib/nrv_attrib.h"
#include "attrib/nrv_attrib_getters.h"
#include "attrib/nrv_attrib_store.h"
#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_boot.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_instance_mem.h"
#include "core/nrv_node.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_sysinfo.h"
#include "core/nrv_task.h"
#include "core/nrv_timer.h"
#include "core/nrv_tlv.h"
#include "core/nrv_trace.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_io_stat.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_module.h"

namespace nrv_frm {

// Modules 1 and 19 have no attributes: their tables hold the end row only.
nrv_attrib_config_table_t g_mem_man_m_cfg_tbl[] = {{nullptr, nullptr, nullptr, 0}};
nrv_attrib_config_table_t g_om_m_cfg_tbl[] = {{nullptr, nullptr, nullptr, 0}};

// The last row ends the table by its null name, which is what norvane_get_module_num looks for;
// its mid is not used for that.
nrv_module_config_table_t g_norvane_core_module_table[] = {
    {1, "NRV_MID_MEM", mem_man_m_root, g_mem_man_m_cfg_tbl},
    {2, "NRV_MID_TIMER", timer_m_root, g_timer_m_cfg_tbl},
    {19, "NRV_MID_OM", om_m_root, g_om_m_cfg_tbl},
    {201, nullptr, nullptr, nullptr},
};
nrv_module_config_table_t *g_norvane_all_modules_table_single = nullptr;
nrv_int g_norvane_module_num_single = 0;

namespace {

// When set, this function takes the place of the wait for sleeping tasks in norvane_init_system.
MUTI_THREAD_JION_FUNC g_muti_thread_jion_func = nullptr;

// An unset policy counts as replication, so the caller can compare the text without a null check.
const char *redundancy_policy(void) {
  const char *p = g_global_pool_attrib_config_items_single.redundancy_policy;
  return p != nullptr ? p : "replication";
}

void sleep_10ms(void) { usleep(10000); }

}  // namespace

void norvane_init_muti_join_register(MUTI_THREAD_JION_FUNC jion_func) { g_muti_thread_jion_func = jion_func; }

// A null table counts as empty, so a process without modules of its own may pass null.
nrv_int norvane_get_module_num(const nrv_module_config_table_t *table) {
  nrv_int n = 0;
  while (table != nullptr && table[n].name != nullptr) n++;
  return n;
}

// Joins both tables into one array, core rows first: with 3 core and 2 application rows, the
// latter land at 3 and 4. The end rows are not copied, so readers must stop at
// g_norvane_module_num_single and not look for a null name.
nrv_int norvane_get_all_module_conf_table_info(const nrv_module_config_table_t *core_tbl,
                                               const nrv_module_config_table_t *app_tbl) {
  const nrv_int core_n = norvane_get_module_num(core_tbl);
  const nrv_int app_n = norvane_get_module_num(app_tbl);
  // Asks for room for one row even when both tables are empty, so the allocation size is never
  // zero.
  const size_t bytes = sizeof(nrv_module_config_table_t) * static_cast<size_t>(core_n + app_n > 0 ? core_n + app_n : 1);
  auto *all = static_cast<nrv_module_config_table_t *>(nrv_multi_instance_malloc(bytes));
  if (all == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "calloc failed.");
    return -1;
  }
  memset(all, 0, bytes);
  for (nrv_int i = 0; i < core_n; i++) all[i] = core_tbl[i];
  for (nrv_int i = 0; i < app_n; i++) all[core_n + i] = app_tbl[i];
  // The globals are set after the rows are filled; a failed allocation leaves them as they were.
  g_norvane_all_modules_table_single = all;
  g_norvane_module_num_single = core_n + app_n;
  return 0;
}

// Runs on the joined table, before norvane_config_module calls any root function or uses its rows.
// It stops at the first bad row.
nrv_int norvane_check_config_table(void) {
  for (nrv_int i = 0; i < g_norvane_module_num_single; i++) {
    const nrv_module_config_table_t &row = g_norvane_all_modules_table_single[i];
    if (row.name == nullptr || row.root_func == nullptr || row.attrib_config_table == nullptr) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "illegal config table (table: %d).", i);
      return -1;
    }
    // Leaves room for the NUL: a name may have at most NRV_MODULE_NAME_LEN - 1 characters.
    if (strlen(row.name) > NRV_MODULE_NAME_LEN - 1) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "module name overflow (module: %s).", row.name);
      return -1;
    }
    // The walk relies on an end row with a null name in each attribute table. Attribute names may
    // have up to 63 characters.
    for (const nrv_attrib_config_table_t *a = row.attrib_config_table; a->name != nullptr; a++) {
      if (a->set_func == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "set_func is NULL (attribute: %s).", a->name);
        return -1;
      }
      if (strlen(a->name) >= 64) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "attribute name overflow (attribute: %s).", a->name);
        return -1;
      }
    }
  }
  return 0;
}

// Uses the first row with this mid, so if an application row repeats the mid of a core row, the
// core row wins. A mid without a row is no error: the answer is 0 and the module stays disabled.
nrv_int norvane_config_module(nrv_int mid) {
  for (nrv_int i = 0; i < g_norvane_module_num_single; i++) {
    const nrv_module_config_table_t &row = g_norvane_all_modules_table_single[i];
    if (row.mid != mid) continue;
    nrv_module_t &m = g_nrv_module_single[mid];
    // The name, the attribute table and the enable flag are in place before root_func runs, so the
    // root function can already rely on them.
    m.name = row.name;
    m.attrib_config_table = row.attrib_config_table;
    m.enable = 1;
    if (row.root_func() != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "root function failed (module: %s).", row.name);
      return -1;
    }
    return 0;
  }
  return 0;
}

void norvane_show_all_task_info(void) {
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "All task info in current process:");
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "%-6s%-12s%-32s", "index", "tid", "name");
  // Runs on across modules and grows only for a listed task, so empty slots leave no gap in the
  // numbering.
  int index = 0;
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    const nrv_module_t &m = g_nrv_module_single[mid];
    if (!m.enable) continue;
    for (nrv_u32 i = 0; i < m.task_num && i < NRV_MODULE_TASK_MAX; i++) {
      if (m.task[i] == nullptr) continue;
      const pid_t tid = __atomic_load_n(&m.task[i]->pid, __ATOMIC_RELAXED);  // written by the starting task
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "%-6d%-12d%-32s", index++, static_cast<int>(tid), m.task[i]->name);
    }
  }
}

// Answers 0 when every task present is waiting, which includes a module without tasks, and -1 at
// the first one that is not. The flag belongs to another thread, hence the atomic load.
nrv_int norvane_task_sleep_check(nrv_module_t *module) {
  for (nrv_u32 i = 0; i < module->task_num && i < NRV_MODULE_TASK_MAX; i++)
    if (module->task[i] != nullptr && __atomic_load_n(&module->task[i]->task_in_wait, __ATOMIC_ACQUIRE) == 0) return -1;
  return 0;
}

// Has no time limit: a task that never waits keeps start-up here. Each round scans again from mid
// 0 and stops at the first module with a task awake, so only a full pass without one ends the
// loop.
void norvane_wait_all_task_fallen_in_sleep(void) {
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv waiting for all task to sleep.");
  for (;;) {
    bool awake = false;
    for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID && !awake; mid++)
      awake = g_nrv_module_single[mid].enable && norvane_task_sleep_check(&g_nrv_module_single[mid]) != 0;
    if (!awake) break;
    sleep_10ms();
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv all task have fallen in sleep.");
}

// Brings the process up in a fixed order: logging and statistics, the module tables, the modules'
// configuration, their initialisation, the tasks, then the launch. Answers 0 or -1.
// nrv_module_cancel_all is called only for failures from nrv_module_init_all onwards; earlier ones
// just return.
nrv_int norvane_init_system(nrv_module_config_table_t *app_module_conf_tbl, char *file_path) {
  (void)nrv_trace_init();
  if (nrv_om_init_for_norvane() != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Nrv om init for norvane failed.");
    return -1;
  }
  nrv_perf_stat_reset_all_items();
  nrv_counter_reset_all_items();
  (void)nrv_module_init();
  (void)nrv_attrib_init();
  nrv_om_log_flush();
  (void)nrv_task_init();
  if (nrv_sysinfo_init() != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Nrv sysinfo init failed.");
    return -1;
  }
  // The joined table has to exist before it is checked, and it has to pass the check before the
  // loop below uses its rows.
  if (norvane_get_all_module_conf_table_info(g_norvane_core_module_table, app_module_conf_tbl) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "get module conf info failed.");
    return -1;
  }
  if (norvane_check_config_table() != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config table is not correct.");
    return -1;
  }
  // The timer module builds the command lists in its phase 0.
  nrv_frm_set_msg_cmdtype_lists_hook(nrv_module_set_msg_cmdtype_info);
  // Goes through every mid, not just the rows of the table, so that slots without a row also get
  // their number and a cleared enable flag.
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    nrv_module_t &m = g_nrv_module_single[mid];
    m.mid = static_cast<nrv_u8>(mid);
    m.name = nullptr;
    m.enable = 0;
    if (norvane_config_module(static_cast<nrv_int>(mid)) != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config module failed (mid=%u).", mid);
      return -1;
    }
  }
  // Each enabled module's message entry receives what the message library delivers to its mid.
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    const nrv_module_t &m = g_nrv_module_single[mid];
    // Comes after the loop above because enable is settled there, and skips modules that have no
    // entry function.
    if (m.enable && m.entry_func != nullptr) nrv_message_set_module_entry(static_cast<uint8_t>(mid), m.entry_func);
  }
  if (nrv_module_config_all(file_path) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "config by file path failed.");
    return -1;
  }
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    const nrv_module_t &m = g_nrv_module_single[mid];
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "norvane_config_module result (mid: %u, name: %s, enable: %d).", mid,
                        m.name != nullptr ? m.name : "", static_cast<int>(m.enable));
  }
  // This choice stands between nrv_module_config_all and nrv_module_init_all, so the set of
  // modules is settled before initialisation starts.
  if (strcmp(redundancy_policy(), "replication") == 0) {
    nrv_disable_module(NRV_MID_EC_RSM);
    nrv_disable_module(NRV_MID_ECC_SNAP);
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "this osd is replication strategy");
  } else {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "this osd is ec strategy");
    // Under other policies NRV_MID_EC_RSM is left alone, and NRV_MID_ECC_SNAP is disabled for this
    // one media type only.
    if (get_eccache_media_type() == 5) {
      nrv_disable_module(NRV_MID_ECC_SNAP);
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "this osd's EC cache is close.");
    }
  }
  if (nrv_module_init_all() != 0) {
    nrv_module_cancel_all();
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "module initial failed.");
    return -1;
  }
  // For other values start-up ends here with success: neither the wait for tasks, nor
  // nrv_om_sys_init_finish, nor the launch takes place.
  if (g_create_task_single != 1) return 0;
  norvane_show_all_task_info();
  // A registered function decides on its own when the tasks are ready, and a non-zero answer
  // cancels the modules. Without one, the tasks' wait flags are polled.
  if (g_muti_thread_jion_func != nullptr) {
    sleep_10ms();
    if (g_muti_thread_jion_func() != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "g_muti_thread_jion_func: failed.");
      nrv_module_cancel_all();
      return -1;
    }
  } else {
    norvane_wait_all_task_fallen_in_sleep();
  }
  // Changes how a safe-exit signal is treated: until now the capture left the process at once,
  // from here on it only records the signal for the OM loop. As this precedes the launch, a signal
  // that arrives during the launch already takes the orderly way.
  nrv_om_sys_init_finish();
  if (nrv_module_launch_all() != 0) {
    nrv_module_cancel_all();
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "norvane_init_system: module launch failed.");
    return -1;
  }
  return 0;
}

// Adds the attributes of one section to the open TLV session. Answers 1 when all were written or
// the mid has no section, and 0 on failure; in that case it has already closed the session, so the
// caller must not close it again.
nrv_int nrv_attrib_write_tlv(nrv_u8 mid) {
  nrv_attrib_section_t *section = nrv_attrib_section_get(mid);
  if (section == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Nrv mid(%u) not need tlv write.", static_cast<unsigned>(mid));
    return 1;
  }
  for (nrv_u32 i = 0; i < section->items_num; i++) {
    const nrv_attrib_t &item = section->attrib_items[i];
    const char *name = item.attrib_config_table->name;
    // The length includes the NUL and has to fit 16 bits, so a value of 65534 characters is the
    // longest accepted; the test comes before the cast that would cut it.
    const size_t len = strlen(item.value) + 1;
    if (len > 0xFFFFu || !tlv_write(name, static_cast<nrv_u16>(len), item.value)) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "tlv_write fail, name = %s", name);
      nrv_tlv_close();
      return 0;
    }
  }
  return 1;
}

// Reads the file again, then sends each enabled module that is not on the ignore list a message
// with its settings. Each mid gets its own TLV session. The first failure ends the whole reload,
// so modules with lower mids may already have their message while the later ones get none.
void nrv_om_reload_config_file(void) {
  if (nrv_attrib_dyn_read_config(g_cfg_file_single) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "read config by file path failed.");
    return;
  }
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    // Opened for skipped mids too; the close at the end of the turn matches it.
    if (nrv_tlv_open() != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "tlv open fail");
      return;
    }
    if (g_nrv_module_single[mid].enable && !nrv_attrib_is_ignored_mid(static_cast<nrv_u8>(mid))) {
      nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(19, 1, 0xFFFF, __func__, __LINE__);
      if (msg == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_message_alloc returns null, mid = %d", static_cast<int>(mid));
        nrv_tlv_close();
        return;
      }
      char *buf = static_cast<char *>(nrv_frm_module_mem_alloc(19, NRV_RELOAD_BUF_SIZE));
      if (buf == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_mem_alloc returns null, mid = %d", static_cast<int>(mid));
        nrv_tlv_close();
        // The buffer is hung on the message only further down, so until then each way out has to
        // free the two separately.
        __nrv_message_free_func(msg, __func__, __LINE__);
        return;
      }
      // A module receives its own section and the two shared ones in a single message.
      const nrv_u8 sections[] = {static_cast<nrv_u8>(mid), NRV_MID_GLOBAL_CFG, NRV_MID_POOL_CFG};
      for (nrv_u8 s : sections) {
        if (nrv_attrib_write_tlv(s) == 0) {
          // There is no nrv_tlv_close here because nrv_attrib_write_tlv closed the session when it
          // failed.
          __nrv_message_free_func(msg, __func__, __LINE__);
          nrv_frm_module_mem_free(buf);
          NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "tlv_write fail, mid = %d", static_cast<int>(s));
          return;
        }
      }
      // The first 4 bytes are kept for the length, so the encoder gets a buffer that is 4 bytes
      // smaller.
      if (!nrv_tlv_encode(buf + 4, NRV_RELOAD_BUF_SIZE - 4)) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "map is empty or encode tlv fail");
        nrv_tlv_close();
        __nrv_message_free_func(msg, __func__, __LINE__);
        nrv_frm_module_mem_free(buf);
        return;
      }
      const nrv_u32 len = nrv_get_tlv_length();
      // Puts the length in front of the encoded text in the machine's own byte order. For 100
      // encoded bytes the buffer starts with the number 100 and the segment length below is 104.
      memcpy(buf, &len, sizeof len);
      const nrv_u32 nid = nrv_node_get_current_nid();
      msg->head.src_nid = nid;
      msg->head.dst_nid = nid;
      msg->head.src_mid = 19;
      msg->head.dst_mid = static_cast<nrv_u8>(mid);
      msg->head.cmd_type = NRV_CMD_CONFIG_CHANGE;
      msg->head.seg_num = 1;
      msg->head.seg_desc[0].type = 1;
      msg->head.seg_desc[0].length = len + 4;
      msg->seg_buf[0] = buf;  // released with the block's last reference
      // From here on the block owns the buffer, so the ways out below free the message only;
      // freeing buf as well would release it twice.
      const int ret = nrv_message_send(msg);
      if (ret != 0) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "nrv_message_send fail, ret = %d, mid = %d", ret, static_cast<int>(mid));
        nrv_tlv_close();
        __nrv_message_free_func(msg, __func__, __LINE__);
        return;
      }
      // Success means that the message was sent, not that the module has taken over the new
      // values.
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "mid[%d] reload config file success", static_cast<int>(mid));
      __nrv_message_free_func(msg, __func__, __LINE__);
    }
    // Ends this mid's session before the next turn opens another.
    nrv_tlv_close();
  }
}

}  // namespace nrv_frm
