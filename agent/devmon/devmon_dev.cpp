/*
 * Keeps one record per network device on g_eth_dev_chain, with its type, link state, starting
 * counters, addresses, labels and storage plane. nrv_init_net_dev builds the chain in order:
 * devices from /proc/net/dev and the handler script, then labels such as eth0:1, then the storage
 * planes. load_ib_dev_info adds lid and guids to records that already exist, so it has to come
 * after the scan. g_eth_dev_chain_lock guards the chain and is not recursive; helpers ending in
 * Locked or _locked expect the caller to hold it. Records are retired rather than freed, because
 * several functions hand out pointers that outlive the lock.
 */
#include "devmon/devmon_dev.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "ip_addr/ip_section.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_timer.h"
#include "net_module/agent_bond.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

// Linked to itself from the start, which is what an empty list looks like, so walks and
// list_add_tail work before any init call has run.
list_head_t g_eth_dev_chain = {&g_eth_dev_chain, &g_eth_dev_chain};
std::mutex g_eth_dev_chain_lock;

namespace {
constexpr const char *kHandler = "net_sub_health/sub_health_handler.sh";
constexpr const char *kIbCheck = "net_sub_health/ib_sub_health_check.sh";

nrv_net_device_t *Dev(list_head_t *pos) { return list_entry(pos, nrv_net_device_t, chain); }

// Compares at most 16 characters, so a name field filled to its end without a terminator is still
// compared within bounds.
bool NameIs(const nrv_net_device_t *d, const char *name) { return strncmp(d->eth_net_device.name, name, 16) == 0; }

bool AliasIs(nrv_net_device_t *d, const char *name) { return devmon_dev_has_alias(d, name, 16); }

// Looks only among retired records, the ones devmon_find_dev_locked passes over. The caller holds
// g_eth_dev_chain_lock.
nrv_net_device_t *FindRetiredLocked(const char *name) {
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->retired && NameIs(d, name)) return d;
  }
  return nullptr;
}

// Unlinks each node before freeing it, so the list is left empty and can take new labels at once.
void FreeAliases(nrv_net_device_t *d) {
  while (!list_is_empty(&d->eth_net_device.alias)) {
    free(list_entry(list_del_first_node(&d->eth_net_device.alias), eth_L3_alias_t, alias_chain));
  }
}

// Appends without looking for a duplicate; the callers ask AliasIs first. Returns -1 only when
// memory runs out, and the list is then unchanged.
int AddAlias(nrv_net_device_t *d, const char *ifname) {
  auto *a = static_cast<eth_L3_alias_t *>(calloc(1, sizeof(eth_L3_alias_t)));
  if (a == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_malloc failed, size = %d", static_cast<int>(sizeof(eth_L3_alias_t)));
    return -1;
  }
  // The alias name field is fixed: a longer name is cut to it, as before.
  if (snprintf(a->name, sizeof(a->name), "%s", ifname) < 0) a->name[0] = '\0';
  list_add_tail(&a->alias_chain, &d->eth_net_device.alias);
  return 0;
}

// The kernel's addresses of the device (its own name or a label of it), for the lookup by address.
void FillAddresses(nrv_eth_net_device_t *e) {
  ifaddrs *list = nullptr;
  // On failure the addresses stay as the caller left them, which is zero after
  // nrv_fill_net_dev_info has cleared them.
  if (getifaddrs(&list) != 0) return;
  size_t nlen = strnlen(e->name, sizeof(e->name));
  for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    // An interface can be listed with no address at all, so ifa_addr is tested before its family
    // is read.
    if (i->ifa_addr == nullptr || strncmp(i->ifa_name, e->name, nlen) != 0) continue;
    // The prefix match alone is not enough: for eth1 the entry eth10 has '0' at position 4 and is
    // skipped, while eth1 and eth1:2 pass.
    if (i->ifa_name[nlen] != '\0' && i->ifa_name[nlen] != ':') continue;
    // The first IPv4 address listed wins. Later ones are not kept, so nrv_get_dev_name_by_ip
    // cannot find a device by them.
    if (i->ifa_addr->sa_family == AF_INET && e->ipv4.s_addr == 0) {
      e->ipv4 = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr;
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      // A storage address over the link-local one every interface has.
      const in6_addr &a = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
      // An empty slot takes whatever comes; a link-local address already stored gives way to the
      // first one that is not. With fe80::1 followed by fd00::5 the record ends with fd00::5, and
      // further addresses leave it alone.
      if (IN6_IS_ADDR_UNSPECIFIED(&e->ipv6) || (IN6_IS_ADDR_LINKLOCAL(&e->ipv6) && !IN6_IS_ADDR_LINKLOCAL(&a))) {
        e->ipv6 = a;
      }
    }
  }
  freeifaddrs(list);
}

// Shared by first fill and refresh. With is_update set, error statistics, link state and storage
// plane survive and only name, addresses and the bond flag are touched. On a first fill dev->type
// must already be set, because fill_net_dev_err_info branches on it.
int nrv_fill_net_dev_info(const char *name, nrv_net_device_t *dev, int is_update) {
  snprintf(dev->eth_net_device.name, sizeof(dev->eth_net_device.name), "%s", name);
  if (!is_update) fill_net_dev_err_info(dev);
  // Both addresses are cleared first because FillAddresses fills only empty slots; without this an
  // address removed from the interface would stay in the record.
  dev->eth_net_device.ipv4.s_addr = 0;
  dev->eth_net_device.ipv6 = in6addr_any;
  FillAddresses(&dev->eth_net_device);
  // The flag is only ever raised here. A device that is not a bond keeps the value it had, which
  // nrv_set_net_dev_need_check_by_name can change either way.
  if (nic_is_bond(name)) {
    dev->eth_net_device.is_bond = 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[find_bond] find bond: dev_name=%s.", name);
  }
  return 0;
}

// The interface list: SIOCGIFCONF grown while the kernel fills the buffer exactly.
bool GetIfconf(std::vector<ifreq> *out, int start, int step) {
  int fd = socket(g_agent_sys_val.cluster_ip_family == 1 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket failed, errno = %d, %s\n", errno, strerror_r(errno, eb, sizeof(eb)));
    return false;
  }
  // The kernel cuts the list to the buffer without an error, so a completely full buffer may mean
  // there is more. Starting at 128 with step 128, exactly 128 entries lead to a second try with
  // 256; 127 entries are accepted at once.
  for (int n = start;; n += step) {
    std::vector<ifreq> buf(static_cast<size_t>(n));
    ifconf ifc{};
    ifc.ifc_len = static_cast<int>(buf.size() * sizeof(ifreq));
    ifc.ifc_req = buf.data();
    if (ioctl(fd, SIOCGIFCONF, &ifc) != 0) {
      char eb[128];
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ioctl(request = SIOCGIFCONF) failed, errno = %d, %s\n", errno,
                         strerror_r(errno, eb, sizeof(eb)));
      close(fd);
      return false;
    }
    if (ifc.ifc_len < static_cast<int>(buf.size() * sizeof(ifreq))) {
      // Shrinks to the entries really written, so callers don't walk over zeroed ones.
      buf.resize(static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq));
      *out = std::move(buf);
      close(fd);
      return true;
    }
  }
}

// Returns the script's status and gives its output without trailing line ends, which would
// otherwise spoil the comparisons and the '@' split done by the callers. The value is filled on
// failure too, for their log lines.
int ScriptValue(const NetScriptCmd &cmd, int timeout, std::string *value) {
  shell_rsp rsp{};
  int status = cmd.Run(&rsp, timeout);
  *value = rsp.value;
  while (!value->empty() && (value->back() == '\n' || value->back() == '\r')) value->pop_back();
  return status;
}

// Names of an '@'-separated list, each at most width - 1 characters.
std::vector<std::string> SplitAt(const std::string &value, size_t width) {
  std::vector<std::string> names;
  size_t start = 0;
  // Empty pieces are dropped: "eth0@@eth1@" gives eth0 and eth1, and an empty value gives no
  // names. After the last piece start becomes size + 1, which ends the loop.
  while (start <= value.size()) {
    size_t end = value.find('@', start);
    if (end == std::string::npos) end = value.size();
    std::string name = value.substr(start, end - start);
    if (!name.empty()) names.push_back(name.substr(0, width - 1));
    start = end + 1;
  }
  return names;
}
}  // namespace

// Gives 1 for carrier and 0 otherwise, and 0 also when the file cannot be opened or read. The
// kernel refuses to read carrier on an interface that is administratively down, so such a device
// counts as link down.
int get_carrier_flag(const char *name, size_t len) {
  std::string path = agent_sys_path(std::string("/sys/class/net/") + std::string(name, strnlen(name, len)) + "/carrier");
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Open %s fail! errno: %x, str = %s", path.c_str(), errno,
                       strerror_r(errno, eb, sizeof(eb)));
    return 0;
  }
  int v = 0;
  if (fscanf(f, "%d", &v) != 1) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get carrier flag fail!errno=%d, str = %s, dev_name = %s", errno,
                       strerror_r(errno, eb, sizeof(eb)), name);
    v = 0;
  }
  fclose(f);
  return v != 0 ? 1 : 0;
}

// Puts the statistics of a record back to their starting state, taking the present link state and
// counters as the new base. Name and type must be set beforehand. It takes no lock;
// nrv_parse_one_eth_net_dev and nrv_eth_stat_clear call it with the chain lock held.
int fill_net_dev_err_info(nrv_net_device_t *dev) {
  if (dev == nullptr) return -1;
  nrv_eth_net_device_t *e = &dev->eth_net_device;
  nrv_u64 now = devmon_timer_get_ticks();
  e->linkStatusDiffCount = 0;
  // Also undoes an earlier plane assignment: until the plane is set again, searches for plane 0 or
  // 1 no longer find this device.
  e->storage_net_type = 2;  // NOT_STORAGE
  e->first_link_err_dect = 0;
  e->link_no_err_counter = 0;
  e->latest_link_down_tick = now;
  e->latest_link_up_tick = now;
  // Link state and last event start out equal, so the record begins with no pending difference
  // between them.
  e->link_status = get_carrier_flag(e->name, sizeof(e->name));
  e->first_link_down_dect = 0;
  e->first_link_down_dect_fast = 0;
  e->last_event_flag = e->link_status;
  // Zeroed up front, so when the read fails the starting counts below are 0 and the reset still
  // goes through.
  nrv_net_device_stats_t counters{};
  if (nrv_get_net_dev_counter(e->name, sizeof(e->name), &counters) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get %s dev_counter failed", e->name);
  }
  // An InfiniBand device stops here with its own trigger and fault fields reset; the packet, error
  // and drop bookkeeping below is left untouched for it.
  if (dev->type == IB) {
    e->b_down_trigger = e->b_up_trigger = e->b_down_rcv = e->b_flash_rcv = 0;
    e->first_nic_fault_dect = 0;
    e->fault_recover_send_cnt = 0;
    return 0;
  }
  e->latest_drop_percent = 0;
  e->latest_err_percent = 0;
  e->err_cycle_counter = 0;
  e->proto_win_id = 0;
  nrv_net_device_stats_t &s = e->net_stack_stats;
  s.tx_start = counters.tx_start;
  s.rx_start = counters.rx_start;
  s.tx_err_start = counters.tx_err_start;
  s.rx_err_start = counters.rx_err_start;
  s.tx_drop_start = counters.tx_drop_start;
  s.rx_drop_start = counters.rx_drop_start;
  memset(e->flash_record_array, 0, sizeof(e->flash_record_array));
  memset(e->proto_error_record, 0, sizeof(e->proto_error_record));
  memset(e->proto_drop_record, 0, sizeof(e->proto_drop_record));
  // The queue flag follows the link: a device that is up starts as queued, one that is down does
  // not.
  e->enqueue_flag = e->link_status ? 1 : 0;
  e->enqueue_delay_begin_tick = now;
  e->flash_error_status = 0;
  e->flash_error_minute = 0;
  e->pfc_storm_dect = 0;
  e->pfc_exceed = 0;
  return 0;
}

// Asks the handler script for the link type and gives UNKNOW when the name is refused, the script
// fails or the word is not recognised. The script may take a while, so nrv_parse_one_eth_net_dev
// calls this before taking the chain lock.
nrv_net_dev_type_t nrv_get_net_type(const char *name) {
  NetScriptCmd cmd(kHandler);
  cmd.Word("query_nic_link_type").Arg(name);
  if (cmd.refused()) return UNKNOW;
  std::string value;
  int status = ScriptValue(cmd, 600, &value);
  if (status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s) status=%d.", cmd.line().c_str(), status);
    return UNKNOW;
  }
  // The answer is compared over its own length, at most 16 characters.
  size_t n = value.size() > 16 ? 16 : value.size();
  const struct {
    const char *word;
    nrv_net_dev_type_t type;
  } kinds[] = {{"Ethernet", ETH}, {"InfiniBand", IB}, {"RoCE", RoCE}};
  for (const auto &k : kinds) {
    // A shortened answer still matches, a longer one does not: "Infini" counts as IB, while
    // "RoCEv2" has six characters against the four of RoCE and falls through to UNKNOW.
    if (strncmp(value.c_str(), k.word, n) == 0 && n <= strlen(k.word)) return k.type;
  }
  return UNKNOW;
}

// Takes the text before the first colon of a /proc/net/dev line. Counters may follow the colon
// without a space, as in "eth0:1234", so the cut is made at the colon and not at the blank.
int nrv_parse_net_dev_name(const char *line, char *name, size_t len) {
  char word[1024] = "";
  if (sscanf(line, "%1023s", word) != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sscanf_s failed, ret = %d, sz_line = %s", -1, line);
    return -1;
  }
  // The colon has to lie within the first len bytes, which leaves room for the terminator: with
  // len 16 a name of 15 characters passes and one of 16 is refused.
  const char *colon = static_cast<const char *>(memchr(word, ':', len));
  if (colon == nullptr || static_cast<size_t>(colon - word) >= len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "net dev name(%s) too long, exceed %d", word, static_cast<int>(len));
    return -1;
  }
  memcpy(name, word, static_cast<size_t>(colon - word));
  name[colon - word] = '\0';
  return 0;
}

int nrv_get_net_dev_counter(const char *name, size_t len, nrv_net_device_stats_t *stats) {
  return devmon_read_net_dev_counter(agent_sys_path("/proc/net/dev"), name, len, stats);
}

// Finds the device's line and fills the six counts together; on any failure stats is left as it
// was. The path is a parameter so that a file other than the system's can be read.
int devmon_read_net_dev_counter(const std::string &path, const char *name, size_t len, nrv_net_device_stats_t *stats) {
  if (name == nullptr || stats == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "null param %s", name == nullptr ? "name" : "stats");
    return -1;
  }
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Open %s fail! errno: %x, str = %s", path.c_str(), errno,
                       strerror_r(errno, eb, sizeof(eb)));
    return -1;
  }
  char line[1024];
  int n = 0;
  bool found = false;
  // A line whose name cannot be parsed is passed over, not treated as the end, so one odd line
  // does not hide the devices after it.
  while (!found && fgets(line, sizeof(line), f) != nullptr) {
    if (++n <= 2) continue;  // the two header lines
    char dev[16];
    found = nrv_parse_net_dev_name(line, dev, sizeof(dev)) == 0 && strncmp(dev, name, len) == 0;
  }
  fclose(f);
  // From here on line is known to hold a colon, since the name parser accepted it; the search
  // below relies on that when it adds 1 to the result.
  if (!found) return -1;
  // Receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets errs drop ...
  const char *counts = static_cast<const char *>(memchr(line, ':', strnlen(line, sizeof(line)))) + 1;
  unsigned long long rx = 0, rxe = 0, rxd = 0, tx = 0, txe = 0, txd = 0;
  // The five skipped fields in the middle are fifo, frame, compressed, multicast and the transmit
  // bytes. For "900 10 1 2 0 0 0 0 800 20 3 4" this gives rx 10, errors 1, drops 2 and tx 20,
  // errors 3, drops 4.
  int ret = sscanf(counts, "%*s %llu %llu %llu %*s %*s %*s %*s %*s %llu %llu %llu", &rx, &rxe, &rxd, &tx, &txe, &txd);
  if (ret < 6) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sscanf_s failed, ret = %d, src string: %s", ret, counts);
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_fill_net_device_stats failed, sz_line = %s", line);
    return -1;
  }
  stats->rx_start = rx;
  stats->rx_err_start = rxe;
  stats->rx_drop_start = rxd;
  stats->tx_start = tx;
  stats->tx_err_start = txe;
  stats->tx_drop_start = txd;
  return 0;
}

// Adds the device unless it is known already. The loop-back device, a known name and a device of
// unknown type all return 0, so the scan goes on; -1 means memory ran out. The caller must not
// hold the chain lock.
int nrv_parse_one_eth_net_dev(const char *name) {
  if (strcmp(name, "lo") == 0) return 0;
  {
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    // The lookup also matches labels, so a name such as eth0:1 that already belongs to eth0 does
    // not become a device of its own.
    if (devmon_find_dev_locked(name) != nullptr) return 0;
  }
  nrv_net_dev_type_t type = nrv_get_net_type(name);
  if (type == UNKNOW) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get %s type fail", name);
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  // The lock was released while the script ran, so another thread may have added the same name
  // meanwhile; without this second look it would be on the chain twice.
  if (devmon_find_dev_locked(name) != nullptr) return 0;
  nrv_net_device_t *dev = FindRetiredLocked(name);
  if (dev != nullptr) {
    // A returning name takes its old record back, refilled as new.
    list_head_t chain = dev->chain;
    // Clears the retired mark along with everything else. The chain links are saved and put back
    // around it, since wiping them would cut the list at this record.
    memset(dev, 0, sizeof(*dev));
    dev->chain = chain;
  } else {
    dev = static_cast<nrv_net_device_t *>(calloc(1, sizeof(nrv_net_device_t)));
    if (dev == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "No MEM for nrv_alloc_eth_dev.\n");
      return -1;
    }
    // The new record is linked before it is filled, which is not visible to others because the
    // lock is held until the return.
    list_add_tail(&dev->chain, &g_eth_dev_chain);
  }
  dev->type = type;
  // Zeroed memory is not an empty list: the head must point to itself before any walk over the
  // labels.
  list_init_head(&dev->eth_net_device.alias);
  if (nrv_fill_net_dev_info(name, dev, 0) != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Cannot finish net dev %s info.\n", name);
  return 0;
}

// Attaches a label to the device it belongs to. A plain device name, a label already known and a
// label whose device is not on the chain all return 0 without a change.
int eth_add_alias(const char *ifname) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  size_t ilen = strnlen(ifname, IFNAMSIZ);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->retired) continue;
    size_t dlen = strnlen(d->eth_net_device.name, 16);
    if (dlen > ilen) continue;
    if (dlen == ilen && strncmp(d->eth_net_device.name, ifname, dlen) == 0) return 0;
    // Requires the colon right after the device name, so eth10:1 goes to eth10 and not to eth1.
    // Since dlen is at most ilen, ifname[dlen] is at worst the terminator.
    if (strncmp(d->eth_net_device.name, ifname, dlen) == 0 && ifname[dlen] == ':') {
      return AliasIs(d, ifname) ? 0 : AddAlias(d, ifname);
    }
  }
  return 0;
}

int nrv_eth_add_alias() {
  std::vector<ifreq> ifs;
  if (!GetIfconf(&ifs, 128, 128)) return -1;
  for (const ifreq &r : ifs) {
    // One byte longer than the kernel's field, so a name that fills all IFNAMSIZ bytes still ends
    // in a zero.
    char name[IFNAMSIZ + 1] = "";
    memcpy(name, r.ifr_name, IFNAMSIZ);
    if (eth_add_alias(name) != 0) return -1;
  }
  return 0;
}

// Scans in three passes and adds only what is missing, so it can be repeated. Existing records are
// not refreshed. Each step takes the chain lock itself, so the caller must not hold it.
int nrv_parse_net_dev() {
  std::string path = agent_sys_path("/proc/net/dev");
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    char eb[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Open %s fail! errno: %x, %s", path.c_str(), errno,
                       strerror_r(errno, eb, sizeof(eb)));
    return -1;
  }
  char line[1024];
  int n = 0;
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (++n <= 2) continue;
    char name[16];
    if (nrv_parse_net_dev_name(line, name, sizeof(name)) != 0) continue;
    if (nrv_parse_one_eth_net_dev(name) != 0) {
      fclose(f);
      return -1;
    }
  }
  fclose(f);
  NetScriptCmd cmd(kHandler);
  cmd.Word("get_all_net_dev_name");
  std::string value;
  // The script's list is an addition to /proc/net/dev; its failure is logged and the devices found
  // so far stand.
  if (ScriptValue(cmd, 10, &value) != 0 || value.empty()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "get_all_net_dev_name is null.");
  } else {
    for (const std::string &name : SplitAt(value, 16)) {
      if (nrv_parse_one_eth_net_dev(name.c_str()) != 0) return -1;
    }
  }
  // Runs last because a label is attached only when its device is already on the chain.
  return nrv_eth_add_alias();
}

void set_nic_net_storage_type(const char *name, nrv_u8 plane) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  nrv_net_device_t *d = devmon_find_dev_locked(name);
  if (d != nullptr) d->eth_net_device.storage_net_type = plane;
}

// Marks the devices the script names for this plane. Devices it does not name keep their plane, so
// one that has left the plane is not reset here. Returns 1 when the script fails, with nothing
// changed.
int set_all_nic_storage_type(nrv_u8 plane) {
  NetScriptCmd cmd(kHandler);
  cmd.Word("query_all_nic_name_by_storage_type").Num(plane);
  std::string value;
  if (ScriptValue(cmd, 600, &value) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subcribe_nic] query : command=%s, storage_net_type=%u, result:%s.",
                       cmd.line().c_str(), plane, value.c_str());
    return 1;
  }
  for (const std::string &name : SplitAt(value, 32)) set_nic_net_storage_type(name.c_str(), plane);
  return 0;
}

// The planes are set after the scan, because a fresh record starts with plane 2. Plane 0 comes
// before plane 1, so a device named for both ends with 1. A failed plane query does not fail the
// start; the devices then keep what they had.
int nrv_init_net_dev() {
  if (nrv_parse_net_dev() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_parse_net_dev error.");
    return -1;
  }
  if (check_is_three_net_env() == 0) {
    (void)set_all_nic_storage_type(0);
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat] g_storage_network_separate = %d", g_storage_network_separate);
  }
  (void)set_all_nic_storage_type(1);
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->retired) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "net dev %s: type %d, link %d, storage_net_type %u", d->eth_net_device.name,
                       d->type, d->eth_net_device.link_status, d->eth_net_device.storage_net_type);
  }
  return 0;
}

// A missing name triggers a scan of all devices, not just this one. The second lookup is needed
// because the scan returns 0 even when a single device was skipped for its unknown type.
int nrv_add_net_dev_by_name(const char *name) {
  if (nrv_get_dev_by_name(name) != nullptr) return 0;
  if (nrv_parse_net_dev() != 0) return -1;
  return nrv_get_dev_by_name(name) != nullptr ? 0 : -1;
}

// Rebuilds labels and addresses from the kernel's present state and keeps the statistics. It takes
// no lock itself, and it rewrites the same label list and addresses that the lookups read under
// the chain lock. dev must not be null; nrv_eth_update tests for that. If the interface list
// cannot be read, the labels stay empty.
int eth_rebuild_net_dev(nrv_net_device_t *dev) {
  FreeAliases(dev);
  // The name is copied out because nrv_fill_net_dev_info prints it back into the same field, and
  // snprintf must not have overlapping source and target.
  char own[sizeof(dev->eth_net_device.name)];
  memcpy(own, dev->eth_net_device.name, sizeof(own));
  nrv_fill_net_dev_info(own, dev, 1);
  std::vector<ifreq> ifs;
  if (!GetIfconf(&ifs, 30, 10)) {
    perror("SIOCGIFCONF");
    return -1;
  }
  size_t dlen = strnlen(dev->eth_net_device.name, 16);
  for (const ifreq &r : ifs) {
    char n[IFNAMSIZ + 1] = "";
    memcpy(n, r.ifr_name, IFNAMSIZ);
    // The length test comes first, so n[dlen] is a real character of the name. The same address
    // label can be listed more than once, hence the test for a known alias.
    if (strlen(n) > dlen && strncmp(n, dev->eth_net_device.name, dlen) == 0 && n[dlen] == ':' && !AliasIs(dev, n)) {
      if (AddAlias(dev, n) != 0) return -1;
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "net dev ip change success");
  return 0;
}

void nrv_eth_update(nrv_net_device_t *dev) {
  if (dev != nullptr) (void)eth_rebuild_net_dev(dev);
}

// Only the type is replaced; counters, addresses and plane stay as they are, even when a device
// moves between kinds whose statistics differ.
int nrv_reload_roce_dev_type() {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->retired) continue;
    nrv_net_dev_type_t type = nrv_get_net_type(d->eth_net_device.name);
    if (type != d->type) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "reload nic type, nic: %s, type: %d", d->eth_net_device.name, type);
      d->type = type;
    }
  }
  return 0;
}

// Returns 0 with the address in ip, 1 when the command is refused, the script fails or len is 0,
// and otherwise the code of ip_valid_check. ip is written only on success and is cut to len - 1
// characters.
int query_only_ip_by_nic(const char *name, const char *family, char *ip, size_t len) {
  NetScriptCmd cmd(kHandler);
  cmd.Word("query_only_ip_by_nic").Arg(name).Arg(family);
  if (cmd.refused() || len == 0) return 1;
  std::string value;
  if (ScriptValue(cmd, 600, &value) != 0) return 1;
  int ip_type = 0;
  int ret = ip_valid_check(value.c_str(), &ip_type);
  if (ret != 0) return ret;
  size_t n = value.size() < len - 1 ? value.size() : len - 1;
  memcpy(ip, value.data(), n);
  ip[n] = '\0';
  return 0;
}

void nrv_eth_stat_clear() {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    if (!Dev(pos)->retired) fill_net_dev_err_info(Dev(pos));
  }
}

// Retires the devices instead of freeing them, so pointers given out by nrv_get_dev_by_name still
// refer to existing memory. A retired record is reused only for the same name, which means an old
// pointer never comes to describe another device.
void destroy_eth_dev_info() {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    FreeAliases(d);
    d->retired = true;
    d->need_check = 0;
  }
}

// Reads one record per port from the script and stores it in the device of the same name. A
// malformed record ends the load with -1, while the records before it stay stored. changed may be
// null; once set by one port it stays set for the whole call.
int load_ib_dev_info(int *changed) {
  if (changed != nullptr) *changed = 0;
  NetScriptCmd cmd(kIbCheck);
  cmd.Word("load_ib_port_info");
  std::string value;
  int status = ScriptValue(cmd, 300, &value);
  if (status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[IB_LOAD] norvane_agent_query_ibport_info failed, status:%d, value: %s,command: %s", status,
                       value.c_str(), cmd.line().c_str());
    return -1;
  }
  for (const std::string &rec : SplitAt(value, 1024)) {
    char ca[32] = "", lid[11] = "", netdev[16] = "";
    unsigned long long node_guid = 0, port_guid = 0;
    unsigned short port = 0;
    unsigned char port_type = 0;
    int ret = sscanf(rec.c_str(),
                     "ca_name=%31[^,],node_guid=%llx,lid=%10[^,],netdev=%15[^,],port=%10hu,port_guid=%llx,port_type=%hhu",
                     ca, &node_guid, lid, netdev, &port, &port_guid, &port_type);
    // All seven fields are needed. The bracket formats need at least one character, so an empty
    // lid or netdev already stops the scan and fails the load.
    if (ret < 7) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LOAD] load ib dev info command rsp failed return string=%s ret=%d",
                         rec.c_str(), ret);
      return -1;
    }
    long lid_num = strtol(lid, nullptr, 10);
    bool stored = false;
    {
      std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
      list_head_t *pos;
      list_for_each(pos, &g_eth_dev_chain) {
        nrv_net_device_t *d = Dev(pos);
        if (d->retired || !NameIs(d, netdev)) continue;
        nrv_eth_net_device_t *e = &d->eth_net_device;
        snprintf(e->ca_name, sizeof(e->ca_name), "%s", ca);
        // With a lid of 0 or 65535 only ca_name is refreshed; the earlier lid, guids, port and
        // plane remain and the port is not passed to add_local_ib_port_info.
        if (lid_num != 0 && lid_num != 65535) {
          // Compared as text with the stored lid. A new record holds an empty one, so the first
          // load of a port also reports a change.
          if (strncmp(reinterpret_cast<char *>(e->lid), lid, sizeof(e->lid)) != 0) {
            if (changed != nullptr) *changed = 1;
            ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                               "[IB_LOAD] ib lid changed, ib name:%s, old-lid:%s, new-lid:%s, port_guid:0x%llx, "
                               "storage_net_type: %hhu",
                               netdev, reinterpret_cast<char *>(e->lid), lid, port_guid, port_type);
          }
          snprintf(reinterpret_cast<char *>(e->lid), sizeof(e->lid), "%s", lid);
          e->node_guid = node_guid;
          e->port_guid = port_guid;
          e->port_no = port;
          e->storage_net_type = port_type;
          stored = true;
        }
        break;
      }
    }
    // Reached after the inner block has released the chain lock, so add_local_ib_port_info runs
    // without it.
    if (stored) {
      (void)add_local_ib_port_info(lid, port_type);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LOAD] cannot find ib dev name :%s, dev info: %s", netdev, rec.c_str());
    }
  }
  return 0;
}

// The caller holds the chain lock, as the label list can be freed and rebuilt by others.
bool devmon_dev_has_alias(nrv_net_device_t *dev, const char *name, size_t len) {
  list_head_t *pos;
  list_for_each(pos, &dev->eth_net_device.alias) {
    if (strncmp(list_entry(pos, eth_L3_alias_t, alias_chain)->name, name, len) == 0) return true;
  }
  return false;
}

// Finds a live device by its own name or by a label, so eth0 and eth0:1 give the same record. The
// caller must hold the chain lock for the walk and for as long as it relies on the fields.
nrv_net_device_t *devmon_find_dev_locked(const char *name) {
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (!d->retired && (NameIs(d, name) || AliasIs(d, name))) return d;
  }
  return nullptr;
}

// The lock ends with the return, so the pointer stays usable because records are not freed, but
// its fields may change or the device may be retired afterwards.
nrv_net_device_t *nrv_get_dev_by_name(const char *name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  return devmon_find_dev_locked(name);
}

// Matches the device's own name only: a label such as eth0:1 gives -1 here, unlike in
// devmon_find_dev_locked. On -1 type is not written.
int nrv_get_net_dev_link_type(const char *name, nrv_net_dev_type_t *type) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (!d->retired && NameIs(d, name)) {
      *type = d->type;
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_MGR]%s:type is %d.\n", name, d->type);
      return 0;
    }
  }
  return -1;
}

// Answers 1 as long as dev_set_first_nic_event has not been called for the device, and 0 for an
// unknown name. A device that returns after being retired starts over, since its record is wiped.
int dev_need_send_first_nic_event(const char *name) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  nrv_net_device_t *d = devmon_find_dev_locked(name);
  return d != nullptr && d->need_send_first_nic_event == 0 ? 1 : 0;
}

void dev_set_first_nic_event(const char *name) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  nrv_net_device_t *d = devmon_find_dev_locked(name);
  if (d != nullptr) d->need_send_first_nic_event = 1;
}

// Both lid and plane must match, so two ports with the same lid on different planes are told
// apart. The lid is compared as text: "12" does not match "012".
int nrv_get_ib_net_dev_by_lid(const char *lid, nrv_u8 plane, nrv_net_device_t **out) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (!d->retired && d->type == IB && strncmp(reinterpret_cast<char *>(d->eth_net_device.lid), lid, 64) == 0 &&
        d->eth_net_device.storage_net_type == plane) {
      *out = d;
      return 0;
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB] Get ib net dev by lid failed, lid = %s.\n", lid);
  return -1;
}

int nrv_get_ib_net_dev_link_status_by_lid(const char *lid, int *status, nrv_u8 plane) {
  nrv_net_device_t *d = nullptr;
  if (nrv_get_ib_net_dev_by_lid(lid, plane, &d) != 0) return -1;
  // Locked only after the lookup, which takes the same mutex itself; holding it across that call
  // would deadlock. The record cannot vanish in the gap, because records are retired and not
  // freed.
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  *status = d->eth_net_device.link_status;
  return 0;
}

int nrv_set_ib_net_dev_need_check(const char *lid, nrv_u8 plane, int value) {
  nrv_net_device_t *d = nullptr;
  if (nrv_get_ib_net_dev_by_lid(lid, plane, &d) != 0) return -1;
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  d->need_check = value;
  return 0;
}

// Sets the mark on all live devices of the plane and returns 0 even when there are none.
int nrv_set_net_dev_need_check_by_storagetype(nrv_u8 plane, int value) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (!d->retired && d->eth_net_device.storage_net_type == plane) d->need_check = value;
  }
  return 0;
}

// Accepts a label as well as a device name. The bond flag is overwritten with the given value, so
// passing 0 clears what nrv_fill_net_dev_info had found.
int nrv_set_net_dev_need_check_by_name(const char *name, int value, nrv_bool is_bond) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  nrv_net_device_t *d = devmon_find_dev_locked(name);
  if (d == nullptr) return -1;
  d->need_check = value;
  d->eth_net_device.is_bond = is_bond;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[find_bond] set bond flag, devname: %s, is_bond: %u", name,
                     static_cast<unsigned>(is_bond));
  return 0;
}

// Resets only marks that are exactly 1; another non-zero value stays and still counts as marked in
// update_nic_status.
void clear_all_net_dev_check() {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->need_check == 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "clear need_check of %s", d->eth_net_device.name);
      d->need_check = 0;
    }
  }
}

// Passes the stored link state of each marked device to devmon_link_state_handle. That call is
// made with the chain lock held, so the handler must not take this lock; loop_query_link_stat runs
// before it is taken.
void update_nic_status() {
  loop_query_link_stat();
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->retired || d->need_check == 0) continue;
    devmon_link_state_handle(d->eth_net_device.name, d->type == IB, d->eth_net_device.link_status != 0);
  }
}

// Gives the first bond of the plane in chain order, its name cut to len. On -1 name is left
// unwritten.
int check_bond_by_storagetype(nrv_u8 plane, char *name, size_t len) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (!d->retired && d->eth_net_device.storage_net_type == plane && d->eth_net_device.is_bond) {
      snprintf(name, len, "%s", d->eth_net_device.name);
      return 0;
    }
  }
  return -1;
}

// Compares text in the form inet_ntop writes, so the caller's address must be in that form too:
// "fd00::5" matches where "fd00:0::5" does not. Only the family set in storage_ip_family is
// searched, and only the one address kept per device.
int nrv_get_dev_name_by_ip(const char *ip, char *name, size_t len) {
  bool v6 = g_agent_sys_val.storage_ip_family == 1;
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = Dev(pos);
    if (d->retired) continue;
    // A device without an address of the family matches no text.
    char text[INET6_ADDRSTRLEN] = "";
    if (v6) {
      if (IN6_IS_ADDR_UNSPECIFIED(&d->eth_net_device.ipv6)) continue;
      inet_ntop(AF_INET6, &d->eth_net_device.ipv6, text, sizeof(text));
    } else {
      if (d->eth_net_device.ipv4.s_addr == 0) continue;
      inet_ntop(AF_INET, &d->eth_net_device.ipv4, text, sizeof(text));
    }
    if (strncmp(text, ip, 64) == 0) {
      snprintf(name, len, "%s", d->eth_net_device.name);
      return 0;
    }
  }
  return -1;
}

int devmon_dev_count() {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  int n = 0;
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) n += Dev(pos)->retired ? 0 : 1;
  return n;
}
