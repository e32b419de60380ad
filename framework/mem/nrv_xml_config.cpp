/*
 * Reads network quotas and CPU partition settings from an XML file once per process and hands out
 * copies of them. nrv_config_init asks the user-mode memory library for the path and process name
 * and runs nrv_parse_xml under a lock. Quotas are picked by memory class and process name,
 * partitions by CPU count and network name, and the back-end pass runs after the front-end pass
 * because it replaces part of that result. The results sit in file-scope variables, which the two
 * getters copy without the lock, so they are to be called after nrv_config_init has returned 0.
 */
#include "mem/nrv_xml_config.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "attrib/nrv_attrib_getters.h"
#include "core/nrv_sysinfo.h"
#include "om/nrv_frm_log.h"
#include "tvumm.h"

namespace nrv_frm {

namespace {

typedef struct {
  pthread_mutex_t lock;
  int inited;
} nrv_config_init_info_t;

nrv_config_init_info_t g_init_info = {PTHREAD_MUTEX_INITIALIZER, 0};
nrv_tvuc_rivo_config_param_t g_rivo_config;
// Slot i belongs to s_cpu_config_item[i] and counts just when g_partition_flag[i] is 1; a missing
// partition leaves a gap, which the getter closes up.
nrv_rivo_partition_info_t g_partition_info;
nrv_u8 g_partition_flag[NRV_RIVO_PARTITION_NUM];
// Result of the quota part alone, -1 until a parse has set it. It is kept apart because the load
// can succeed without quotas.
nrv_s32 s_tvuc_ret = -1;
const char *const default_process_name = "default";
// The position fixes the slot in g_partition_info, and the back-end pass takes the last one to be
// rivo_p, so that entry has to stay at the end.
const char *const s_cpu_config_item[NRV_RIVO_PARTITION_NUM] = {"rivo_ctrl", "rivo_front", "rivo_wal", "rivo_p"};
constexpr unsigned kMaxMemClasses = 16;
constexpr const char *kNotConfigured = "PARAM_NOT_CONFIGRED";

enum class Kind { U32, U64, S32 };
struct QuotaField {
  const char *name;
  size_t offset;
  Kind kind;
};
// The member's name doubles as the XML element name, so renaming a member also changes what the
// file must contain.
#define NRV_QUOTA(f, k) QuotaField{#f, offsetof(nrv_tvuc_rivo_config_param_t, f), Kind::k}
const std::array<QuotaField, 23> kQuotaFields = {
    NRV_QUOTA(maxDstSerId, U32),        NRV_QUOTA(eidMaxNum, U32),           NRV_QUOTA(multiMsgMaxNum, U32),
    NRV_QUOTA(maxSendMsgQuota, U64),    NRV_QUOTA(maxReveMsgQuota, U64),     NRV_QUOTA(ctrlMaxTcpConnNums, U32),
    NRV_QUOTA(ctrlMaxRdmaConnNums, U32), NRV_QUOTA(dataMaxTcpConnNums, U32), NRV_QUOTA(dataMaxRdmaConnNums, U32),
    NRV_QUOTA(rqQepth, S32),            NRV_QUOTA(immMsgLen, S32),           NRV_QUOTA(immDataLen, S32),
    NRV_QUOTA(privateLen, S32),         NRV_QUOTA(bind, S32),                NRV_QUOTA(deadLoop, S32),
    NRV_QUOTA(littleHead, S32),         NRV_QUOTA(tvshmFlag, S32),           NRV_QUOTA(srqSize, U32),
    NRV_QUOTA(dciPoolSize, U32),        NRV_QUOTA(dctPoolSize, U32),         NRV_QUOTA(workCtxNum, U32),
    NRV_QUOTA(srqMaxSize, U32),         NRV_QUOTA(srqLimitSize, U32),
};
#undef NRV_QUOTA

// An unsigned decimal text through a 32-bit signed result: longer texts wrap modulo 2^32, and a result
// that comes out negative is no count, so it fails like a non-numeric text.
bool parse_num(const char *text, nrv_s32 *out) {
  if (text == nullptr || *text == '\0') return false;
  // Unsigned, so that overflow wraps by definition: 4294967301 becomes 5. 2147483648 fits but
  // turns negative as signed and is refused below. Signs and blanks fail as non-digits.
  uint32_t v = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10u + static_cast<uint32_t>(*p - '0');
  }
  if (static_cast<nrv_s32>(v) < 0) return false;
  *out = static_cast<nrv_s32>(v);
  return true;
}

tvax_xml_node_t *child_named(tvax_xml_node_t *parent, const char *name) {
  return tvax_xml_find_element(parent, name, nullptr, nullptr, 0);
}

// The first element named name anywhere in the document, the loader's top node included.
tvax_xml_node_t *find_anywhere(tvax_xml_node_t *top, const char *name) {
  const char *nm = tvax_xml_element_name(top);
  if (nm != nullptr && strcmp(nm, name) == 0) return top;
  return tvax_xml_find_element(top, name, nullptr, nullptr, 1);
}

// Attribute attr of elem as a count; absent or non-numeric: 0 with a warning.
nrv_u32 attr_u32(tvax_xml_node_t *elem, const char *attr) {
  nrv_s32 v = 0;
  if (!parse_num(tvax_xml_get_attr(elem, attr), &v)) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv parse [%s] node failed.", attr);
    return 0;
  }
  return static_cast<nrv_u32>(v);
}

// Every element below n, in document order.
std::vector<tvax_xml_node_t *> elements_in_order(tvax_xml_node_t *n) {
  // Iterative, so that a deeply nested file cannot exhaust the stack.
  std::vector<tvax_xml_node_t *> out;
  // Holds the next sibling of each level still open. The sibling is pushed before going down, so a
  // subtree is finished first: for a with children b and c, followed by d, the result is a, b, c,
  // d. A null first child just skips the inner loop, so an empty node gives an empty list.
  std::vector<tvax_xml_node_t *> pending;
  pending.push_back(tvax_xml_first_child(n));
  while (!pending.empty()) {
    tvax_xml_node_t *cur = pending.back();
    pending.pop_back();
    while (cur != nullptr) {
      if (tvax_xml_element_name(cur) != nullptr) out.push_back(cur);
      tvax_xml_node_t *next = tvax_xml_next_sibling(cur);
      if (next != nullptr) pending.push_back(next);
      cur = tvax_xml_first_child(cur);
    }
  }
  return out;
}

// The strings come from strdup. Nulling them makes a second call harmless, since free accepts
// null.
void free_bind(nrv_reactor_bind_t *b) {
  free(b->high_pri_cpu);
  free(b->low_pri_cpu);
  b->high_pri_cpu = nullptr;
  b->low_pri_cpu = nullptr;
}

// Walks from the node of this memory class to its hpuc part, then to the process entry, and copies
// the quotas it finds. A missing step on that path gives -1; a missing or bad quota gives a
// warning and keeps its previous value, 0 on the first load, with the result still 0.
nrv_s32 nrv_get_hpuc_xml(tvax_xml_node_t *top, tvax_xml_node_t *config, const char *name) {
  nrv_u32 mem_class = nrv_get_sys_mem_size(top);
  if (mem_class == 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Get node mem size(%u) failed.", mem_class);
    return -1;
  }
  std::string class_text = std::to_string(mem_class);
  tvax_xml_node_t *node = tvax_xml_find_element(config, "node", "memory", class_text.c_str(), 1);
  if (node == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Can not find %u node.", mem_class);
    return -1;
  }
  tvax_xml_node_t *hpuc = tvax_xml_find_element(node, "hpuc", nullptr, nullptr, 1);
  if (hpuc == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Can not find hpuc node.");
    return -1;
  }
  tvax_xml_node_t *proc = tvax_xml_find_element(hpuc, "uprocess", "name", name, 0);
  if (proc == nullptr) proc = tvax_xml_find_element(hpuc, "uprocess", "name", default_process_name, 0);
  if (proc == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Xml format error. can't find the corresponding process.");
    return -1;
  }
  if (tvax_xml_find_element(proc, nullptr, nullptr, nullptr, 0) == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Parse xml format error.");
    return -1;
  }
  for (const QuotaField &f : kQuotaFields) {
    tvax_xml_node_t *elem = child_named(proc, f.name);
    if (elem == nullptr) {
      NRV_FRM_LOG(NRV_FRM_WARN, "%s node pointer is Null.", f.name);
      continue;
    }
    nrv_s32 v = 0;
    if (!parse_num(tvax_xml_get_attr(elem, "num"), &v)) {
      NRV_FRM_LOG(NRV_FRM_WARN, "Nrv parse [%s] node failed.", f.name);
      continue;
    }
    char *field = reinterpret_cast<char *>(&g_rivo_config) + f.offset;
    switch (f.kind) {
      case Kind::U32: *reinterpret_cast<nrv_u32 *>(field) = static_cast<nrv_u32>(v); break;
      case Kind::U64: *reinterpret_cast<nrv_u64 *>(field) = static_cast<nrv_u64>(v); break;
      case Kind::S32: *reinterpret_cast<nrv_s32 *>(field) = v; break;
    }
  }
  return 0;
}

// The node element with attribute attr whose value is the largest not above limit (first on a tie).
tvax_xml_node_t *nrv_get_node_location(tvax_xml_node_t *, tvax_xml_node_t *config, const char *elem,
                                       const char *attr, nrv_u32 limit) {
  tvax_xml_node_t *best = nullptr;
  nrv_u32 best_diff = 0;
  for (tvax_xml_node_t *n : elements_in_order(config)) {
    const char *nm = tvax_xml_element_name(n);
    nrv_s32 v = 0;
    if (nm == nullptr || strcmp(nm, elem) != 0 || !parse_num(tvax_xml_get_attr(n, attr), &v)) continue;
    if (static_cast<nrv_u32>(v) > limit) continue;
    nrv_u32 diff = limit - static_cast<nrv_u32>(v);
    // With limit 96 and values 32, 64 and 128, 128 is skipped, 32 gives a difference of 64 and 64
    // one of 32, so 64 wins. The strict comparison keeps the first of equals.
    if (best == nullptr || diff < best_diff) {
      best = n;
      best_diff = diff;
    }
  }
  return best;
}

// One partition element into entry; 0, or -1 when its reactor_bind is missing or cannot be copied.
nrv_s32 parse_partition(tvax_xml_node_t *top, tvax_xml_node_t *elem, nrv_rivo_partition_attribute_t *entry) {
  nrv_parse_bind_config(top, elem, &entry->bind_config);
  nrv_parse_reactor_unbind_config(top, elem, &entry->reactor_unbind);
  nrv_parse_slave_config(top, elem, &entry->slave_thrd_times);
  free_bind(&entry->reactor_bind);  // a repeated parse must not lose the earlier copies
  if (nrv_parse_reactor_bind_config(top, elem, &entry->reactor_bind) != 0) return -1;
  nrv_parse_reactor_link_config(top, elem, &entry->link_num);
  return 0;
}

void log_update(const nrv_rivo_partition_attribute_t &e) {
  NRV_FRM_LOG(NRV_FRM_INFO,
              "Update rivo node [%s]: bind_flag=%u deadloop_flag=%u bind_high_pri_cpu=%s bind_low_pri_cpu=%s "
              "high_pri_cpu_num=%u low_pri_cpu_num=%u high_link_num=%u low_link_num=%u success.",
              e.name, e.bind_config.bind_flag, e.bind_config.deadloop_flag,
              e.reactor_bind.high_pri_cpu ? e.reactor_bind.high_pri_cpu : "(null)",
              e.reactor_bind.low_pri_cpu ? e.reactor_bind.low_pri_cpu : "(null)", e.reactor_unbind.high_pri_thread_num,
              e.reactor_unbind.low_pri_thread_num, e.link_num.high_link_num, e.link_num.low_link_num);
}

nrv_s32 nrv_parse_cpu_param(tvax_xml_node_t *top, tvax_xml_node_t *node) {
  // Cleared first, so that the early returns below report success with no partitions. The attr
  // entries stay, because parse_partition frees their strings when it refills them.
  memset(g_partition_flag, 0, sizeof g_partition_flag);
  g_partition_info.num = 0;
  const char *info = get_network_info();
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv network info is: %s.", info ? info : "(null)");
  if (info == nullptr || strcmp(info, kNotConfigured) == 0) return 0;
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv find network info: %s.", info);
  tvax_xml_node_t *net = child_named(node, info);
  if (net == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv can not find network info: %s in node_config.xml.", info);
    return 0;
  }
  for (unsigned i = 0; i < NRV_RIVO_PARTITION_NUM; ++i) {
    nrv_rivo_partition_attribute_t &e = g_partition_info.attr[i];
    snprintf(e.name, sizeof e.name, "%s", s_cpu_config_item[i]);
    tvax_xml_node_t *elem = child_named(net, s_cpu_config_item[i]);
    if (elem == nullptr) {
      NRV_FRM_LOG(NRV_FRM_WARN, "NRV rivo node [%s] is not exist.", s_cpu_config_item[i]);
      continue;
    }
    // Ends the whole load with -1, so nrv_config_init does not mark itself done and its next call
    // parses again. A partition missing altogether is no error and just keeps its flag at 0.
    if (parse_partition(top, elem, &e) != 0) return -1;
    log_update(e);
    g_partition_flag[i] = 1;
    g_partition_info.num++;
  }
  return 0;
}

// Lets the back-end network replace the last partition. Each path returns 0: trouble here leaves
// the front-end values standing and does not fail the load.
nrv_s32 nrv_parse_backend_cpu_param(tvax_xml_node_t *top, tvax_xml_node_t *node) {
  const char *info = get_be_network_info();
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv backend network info is: %s.", info ? info : "(null)");
  if (info == nullptr || strcmp(info, kNotConfigured) == 0) return 0;
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv find backend network info: %s.", info);
  tvax_xml_node_t *net = child_named(node, info);
  if (net == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv can not find backend network info: %s in node_config.xml.", info);
    return 0;
  }
  const unsigned p = NRV_RIVO_PARTITION_NUM - 1;
  // Parsed aside, so a failure cannot spoil the front-end entry. Values the back-end element lacks
  // stay 0 here and replace the front-end ones too, as the whole entry is copied.
  nrv_rivo_partition_attribute_t scratch{};
  snprintf(scratch.name, sizeof scratch.name, "%s", s_cpu_config_item[p]);
  tvax_xml_node_t *elem = child_named(net, s_cpu_config_item[p]);
  if (elem == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "NRV rivo node [%s] is not exist.", scratch.name);
    return 0;
  }
  if (parse_partition(top, elem, &scratch) != 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "NRV parse rivo node [%s] reactor bind info failed.", scratch.name);
    return 0;
  }
  if (g_partition_flag[p] == 0) {  // no front-end rivo_p: the back-end values are dropped
    free_bind(&scratch.reactor_bind);
    return 0;
  }
  // Ownership moves: the old strings are freed, then the copy takes over scratch's pointers, so
  // scratch must not be freed after this. num stays as it is, since the slot was already counted.
  free_bind(&g_partition_info.attr[p].reactor_bind);
  g_partition_info.attr[p] = scratch;
  log_update(scratch);
  return 0;
}

}  // namespace

namespace {

// Reads two count attributes of the partition's child into first and second; a missing child leaves
// them as they were, with its line.
void read_pair(tvax_xml_node_t *partition, const char *child, const char *missing, const char *a1, nrv_u32 *first,
               const char *a2, nrv_u32 *second) {
  tvax_xml_node_t *c = child_named(partition, child);
  if (c == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "%s", missing);
    return;
  }
  *first = attr_u32(c, a1);
  // A present child has its targets written in any case: an absent or non-numeric attribute
  // becomes 0, unlike an absent child. A null second, as for slave_config, means there is one
  // attribute to read.
  if (second != nullptr) *second = attr_u32(c, a2);
}

}  // namespace

void nrv_parse_bind_config(tvax_xml_node_t *, tvax_xml_node_t *partition, nrv_bind_config_t *target) {
  read_pair(partition, "bind_config", "NRV node bind_flag is not exist.", "bind_flag", &target->bind_flag,
            "deadloop_flag", &target->deadloop_flag);
}

void nrv_parse_slave_config(tvax_xml_node_t *, tvax_xml_node_t *partition, nrv_u32 *target) {
  read_pair(partition, "slave_config", "NRV node slave_config is not exist.", "slave_thread_times", target, nullptr,
            nullptr);
}

void nrv_parse_reactor_unbind_config(tvax_xml_node_t *, tvax_xml_node_t *partition, nrv_reactor_unbind_t *target) {
  read_pair(partition, "reactor_unbind", "NRV node bind_flag is not exist.", "high_pri_thread_num",
            &target->high_pri_thread_num, "low_pri_thread_num", &target->low_pri_thread_num);
}

void nrv_parse_reactor_link_config(tvax_xml_node_t *, tvax_xml_node_t *partition, nrv_reactor_link_num_t *target) {
  read_pair(partition, "link_num", "NRV node link_num is not exist.", "high_link_num", &target->high_link_num,
            "low_link_num", &target->low_link_num);
}

// Gives 0 with both strings owned by target, -1 without the child, or -ENOMEM. target is
// overwritten without being freed, so the caller frees earlier strings first. An absent attribute
// is a null string and no error.
nrv_s32 nrv_parse_reactor_bind_config(tvax_xml_node_t *, tvax_xml_node_t *partition, nrv_reactor_bind_t *target) {
  tvax_xml_node_t *c = child_named(partition, "reactor_bind");
  if (c == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "NRV node bind_flag is not exist.");
    return -1;
  }
  // Built aside, so target gets both strings or stays untouched; if the second copy fails, the
  // first is freed.
  nrv_reactor_bind_t made{};
  const char *high = tvax_xml_get_attr(c, "high_pri_cpu");
  const char *low = tvax_xml_get_attr(c, "low_pri_cpu");
  if ((high != nullptr && (made.high_pri_cpu = strdup(high)) == nullptr) ||
      (low != nullptr && (made.low_pri_cpu = strdup(low)) == nullptr)) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Failed to copy data ret(%d).", -ENOMEM);
    free_bind(&made);
    return -ENOMEM;
  }
  *target = made;
  return 0;
}

// Gives the memory class in MiB, or 0 on failure. With classes 4096, 8192 and 16384, a machine of
// 10000 MiB gets 8192 and one of 3000 MiB gets 1. With no classes listed the result is the memory
// size itself.
nrv_u32 nrv_get_sys_mem_size(tvax_xml_node_t *top) {
  tvax_xml_node_t *memcfg = find_anywhere(top, "memcfg");
  if (memcfg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "xml format error. can't find the node");
    return 0;
  }
  std::array<int64_t, kMaxMemClasses> values{};
  unsigned count = 0;
  std::vector<tvax_xml_node_t *> all = elements_in_order(top);
  size_t at = 0;
  while (at < all.size() && all[at] != memcfg) ++at;
  // Takes the mem elements that follow memcfg in document order, at whatever depth; one without
  // text ends the list, and a seventeenth fails the call.
  for (++at; at < all.size(); ++at) {
    const char *nm = tvax_xml_element_name(all[at]);
    if (nm == nullptr || strcmp(nm, "mem") != 0) continue;
    const char *text = tvax_xml_text(all[at]);
    if (text == nullptr) break;
    if (count == kMaxMemClasses) {
      NRV_FRM_LOG(NRV_FRM_WARN, "Node config mem_size num(%u) error.", count + 1);
      return 0;
    }
    values[count] = strtoll(text, nullptr, 10);
    NRV_FRM_LOG(NRV_FRM_INFO, "Read node config idx(%u), mem_size(%ld).", count, static_cast<long>(values[count]));
    ++count;
  }
  uint64_t total = 0;
  if (nrv_get_total_mem(&total) != 0 || total == 0) return 0;
  uint64_t mib = total >> 20;
  NRV_FRM_LOG(NRV_FRM_INFO, "Get node mem_size(%lu).", static_cast<unsigned long>(mib));
  int64_t mem_class = static_cast<int64_t>(mib);
  // Stops at the first class above the memory size, so the classes have to be listed in ascending
  // order.
  for (unsigned i = 0; i < count && static_cast<int64_t>(mib) >= values[i]; ++i) mem_class = values[i];
  if (count > 0 && values[0] > mem_class) mem_class = 1;
  return static_cast<nrv_u32>(mem_class);
}

// The result reflects the partition part: a failed quota part is kept in s_tvuc_ret and the parse
// goes on. No config element or no node for this CPU count gives -1.
nrv_int nrv_parse_xml(const char *path, const char *name) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv failed to open config file[%s], error is %d.", path, errno);
    return -1;
  }
  tvax_xml_node_t *top = tvax_xml_loadfd(fd);
  if (top == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv failed to load xml tree from file[%s] err(%d).", path, errno);
    close(fd);
    return -1;
  }
  nrv_int rc = -1;
  tvax_xml_node_t *config = find_anywhere(top, "config");
  if (config == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv don't have config node.");
  } else {
    s_tvuc_ret = nrv_get_hpuc_xml(top, config, name);
    nrv_u32 cpus = nrv_get_cpu_num();
    tvax_xml_node_t *node = nrv_get_node_location(top, config, "node", "cpu", cpus);
    if (node == nullptr) {
      NRV_FRM_LOG(NRV_FRM_WARN, "Nrv can not find node attr[cpu] value[%d] in xml.", static_cast<int>(cpus));
    } else if (nrv_parse_cpu_param(top, node) == 0) {
      rc = nrv_parse_backend_cpu_param(top, node);
    }
  }
  // Nothing kept points into the tree, since names and CPU lists were copied.
  tvax_xml_delete(top);
  close(fd);
  return rc;
}

nrv_int nrv_config_init(void) {
  // Pairs with the release store at the end: a caller that reads 1 here also sees the parsed
  // results, without taking the lock.
  if (__atomic_load_n(&g_init_info.inited, __ATOMIC_ACQUIRE) == 1) return 0;
  pthread_mutex_lock(&g_init_info.lock);
  if (g_init_info.inited == 1) {
    pthread_mutex_unlock(&g_init_info.lock);
    return 0;
  }
  // The path and the process name come from the user-mode memory library's settings.
  char path[4096];
  char name[32];
  if (tvumm_config_info_get(path, sizeof path, name, sizeof name) != 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv get tvumm config path failed.");
    pthread_mutex_unlock(&g_init_info.lock);
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "config path is %s, process is %s.", path, name);
  if (nrv_parse_xml(path, name) != 0) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv parse tvuc xml failed.");
    pthread_mutex_unlock(&g_init_info.lock);
    return -1;
  }
  __atomic_store_n(&g_init_info.inited, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_init_info.lock);
  return 0;
}

// Copies the quotas even when it returns -1; they are then whatever was set so far, zeros if
// nothing was.
nrv_int nrv_tvuc_config_get(nrv_tvuc_rivo_config_param_t *config_param) {
  if (config_param == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "config_param is NULL");
    return -1;
  }
  *config_param = g_rivo_config;
  return s_tvuc_ret;
}

// Packs the present partitions together: with flags 1, 0, 1, 1 the slots 0, 2 and 3 land in
// attr[0] to attr[2] and num is 3. The CPU strings are shared and not copied, so the caller must
// not free them, and a repeated parse frees them.
nrv_int nrv_tvuc_partition_info_get(nrv_rivo_partition_info_t *partition_info) {
  if (partition_info == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "partition_info is NULL.");
    return -1;
  }
  *partition_info = nrv_rivo_partition_info_t{};
  nrv_u32 n = 0;
  for (unsigned i = 0; i < NRV_RIVO_PARTITION_NUM; ++i) {
    if (g_partition_flag[i] != 0) partition_info->attr[n++] = g_partition_info.attr[i];
  }
  partition_info->num = n;
  return 0;
}

}  // namespace nrv_frm
