/*
 * Tracks network bonds and reports which member currently carries the traffic. A bond's details
 * come from a script, are parsed into a record, and join a shared chain when the bond is
 * subscribed. A polling thread then walks that chain, asks the kernel for the active slave and
 * queues an event when it changes, and again at regular intervals. The chain is guarded by
 * g_bond_dev_chain_lock, and the kernel query, pool probe, sleep and event receiver can be swapped
 * through setters. Lookup functions return allocated records that their caller must release with
 * free.
 */
#include <ctype.h>
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "devmon/bond_modes.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_records.h"
#include "net_module/net_subhealth_devmon.h"
#include "net_module/storage_net_info.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

// A plain time_t, so the functions below reach it through atomic_ref; mixing in direct access
// while other threads run would be a data race.
time_t g_reg_subcribe_nic_msg_time = 0;

namespace {

// The kernel's bonding slave query (its if_bonding ABI; that header clashes with net/if.h).
constexpr unsigned long kSiocBondSlaveInfoQuery = 0x8993;
// The kernel reads slave_id from this struct and writes the other fields back, so the order and
// sizes of the fields must match its own definition.
struct ifslave {
  int32_t slave_id;
  char slave_name[IFNAMSIZ];
  int8_t link;
  int8_t state;  // 0: the active slave
  uint32_t link_failure_count;
};

std::atomic<void (*)(void *, size_t)> g_slave_intake{nullptr};

// The tag-53 handler on the sub-health manager's queue: hands the message to the intake the manager
// registered; without one the message is dropped with a log line.
void handle_devmon_bond_slave_event(void *body, size_t len) {
  // Loaded once, so the pointer tested is the pointer called even if the receiver is changed in
  // between.
  void (*intake)(void *, size_t) = g_slave_intake.load();
  if (intake == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bond slave message dropped: no receiver registered");
    return;
  }
  intake(body, len);
}


// Declared ahead because the query pointer below is initialised with it.
int RealSlaveQuery(const char *bond, int slave_id, char *slave_name, int *state);
void HaRealSleep(nrv_u32 us) { usleep(us); }
// The default answer is "not ready", so the polling thread keeps waiting until a real probe is
// set.
int NoPool() { return 0; }

std::atomic<int (*)(const char *, int, char *, int *)> g_slave_query{RealSlaveQuery};
std::atomic<int (*)()> g_pool_ready{NoPool};
std::atomic<void (*)(nrv_u32)> g_ha_sleep{HaRealSleep};





// Allocates with calloc, so records are released with free, not delete. The active index is set
// explicitly because a zeroed one would name member 0 as active.
devmon_bond_param *NewBond() {
  auto *b = static_cast<devmon_bond_param *>(calloc(1, sizeof(devmon_bond_param)));
  if (b == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_malloc failed, size = %d", static_cast<int>(sizeof(devmon_bond_param)));
    return nullptr;
  }
  b->ha_active_nic_index = DEVMON_BOND_NO_ACTIVE;
  return b;
}

// The script's answer for one bond, or empty when it could not run.
std::string ReadBondInfo(const char *name) {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptSubHealthDirPath(dir, sizeof(dir)) != 0) return "";
  char cmd[128];
  // snprintf returns the length the full prefix needs even when it was cut, which lets the check
  // below catch truncation as well.
  int n = snprintf(cmd, sizeof(cmd), "%ssub_health_handler.sh query_bond_detail_info ", dir);
  // The name comes from a subscription: only a plain interface name may reach the command line.
  bool plain = name[0] != '\0';
  for (const char *p = name; *p != '\0'; ++p) plain = plain && (isalnum(static_cast<unsigned char>(*p)) || strchr("._-:", *p));
  // The prefix, the name and the NUL must fit in 128 bytes. With a prefix of 100 characters, a
  // name of 27 passes (127) and one of 28 is refused (128), so the strcat below stays inside the
  // buffer.
  if (n < 0 || !plain || static_cast<size_t>(n) + strlen(name) >= sizeof(cmd)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcat_s error");
    return "";
  }
  strcat(cmd, name);
  char *out = run_command(cmd, 10, 128);
  if (out == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "run_command failed, %s", cmd);
    return "";
  }
  // Copied into a string so that the command's output buffer can be freed here and callers have
  // nothing to release.
  std::string answer(out);
  free(out);
  return answer;
}

// Under a sandbox root the kernel's answer comes from the bond's files there, in the bonding driver's
// sysfs form: "slaves" lists the members in slave-id order, "active_slave" names the active one.
int SandboxSlaveQuery(const char *bond, int slave_id, char *slave_name, int *state) {
  std::string name(bond, strnlen(bond, IFNAMSIZ - 1));
  // The name becomes part of a path, so a slash or a dot entry could lead out of the bond's
  // directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return -1;
  std::string dir = nrv_rooted("/sys/class/net/" + name + "/bonding/");
  auto read_words = [](const std::string &path) {
    std::vector<std::string> words;
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return words;
    // Sixteen bytes hold the 15 characters that %15s reads plus the NUL; a longer word would come
    // back in pieces.
    char word[IFNAMSIZ];
    while (fscanf(f, "%15s", word) == 1) words.emplace_back(word);
    fclose(f);
    return words;
  };
  std::vector<std::string> slaves = read_words(dir + "slaves");
  // An id past the last member fails with ENODEV, as the bonding driver answers it.
  if (slave_id < 0 || static_cast<size_t>(slave_id) >= slaves.size()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ioctl failed, request = SIOCBONDSLAVEINFOQUERY, errno = %d, %s", ENODEV,
                       strerror(ENODEV));
    return -1;
  }
  std::vector<std::string> active = read_words(dir + "active_slave");
  const std::string &slave = slaves[static_cast<size_t>(slave_id)];
  // Words are at most 15 characters long, so the copy with its NUL fits a buffer of IFNAMSIZ
  // bytes, which callers must provide.
  memcpy(slave_name, slave.c_str(), slave.size() + 1);
  *state = !active.empty() && active[0] == slave ? 0 : 1;
  return 0;
}

int RealSlaveQuery(const char *bond, int slave_id, char *slave_name, int *state) {
  // A configured root means the bond is described by files beneath it, so the real kernel is not
  // asked.
  if (nrv_root()[0] != '\0') return SandboxSlaveQuery(bond, slave_id, slave_name, state);
  // The socket only serves as a handle for the ioctl; the bond is chosen by its name, not by the
  // address family.
  int fd = socket(g_agent_sys_val.cluster_ip_family == 1 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket failed, errno = %d, %s", errno, strerror(errno));
    return -1;
  }
  ifslave slave{};
  slave.slave_id = slave_id;
  ifreq ifr{};
  // At most 15 characters are copied into a zeroed struct, so the name stays terminated.
  memcpy(ifr.ifr_name, bond, strnlen(bond, IFNAMSIZ - 1));
  ifr.ifr_data = reinterpret_cast<char *>(&slave);
  int ret = ioctl(fd, kSiocBondSlaveInfoQuery, &ifr);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  if (ret < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ioctl failed, request = SIOCBONDSLAVEINFOQUERY, errno = %d, %s", err,
                       strerror(err));
    return -1;
  }
  memcpy(slave_name, slave.slave_name, strnlen(slave.slave_name, IFNAMSIZ - 1));
  slave_name[strnlen(slave.slave_name, IFNAMSIZ - 1)] = '\0';
  *state = slave.state;
  return 0;
}

// The active member's name (len bytes with its NUL): 0, or -1 when no slave is active.
int query_bond_active_port(const devmon_bond_param *bond, char *name, size_t len) {
  for (int id = 0; id < bond->port_num; ++id) {
    char slave[IFNAMSIZ] = "";
    int state = -1;
    if (g_slave_query.load()(bond->bond_dev, id, slave, &state) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "qeury_slave_info failed, bond_name = %s, slave_id = %d", bond->bond_dev, id);
      // One failing slave does not end the search, since a later id may still be the active one.
      continue;
    }
    if (state == 0) {
      // Leaves room for the NUL, so len must be at least 1. A longer name is cut.
      size_t n = strnlen(slave, len - 1);
      memcpy(name, slave, n);
      name[n] = '\0';
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) active_port=%s", bond->bond_dev, name);
      return 0;
    }
  }
  return -1;
}

void LogMembers(const devmon_bond_param &b) {
  for (int i = 0; i < b.port_num && i < DEVMON_BOND_MEMBER_MAX; ++i) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "     Slave Interface[%d] = %s", i, b.member[i]);
  }
}

}  // namespace


// Asks the script about one bond and parses the answer into a new record, which the caller must
// free. Returns null for a missing name, a blank or failed answer, or a parse error, and in those
// cases leaves port_num untouched.
devmon_bond_param *nrv_get_devmon_bond_info(const char *bond_name, size_t len, int *port_num) {
  if (bond_name == nullptr || bond_name[0] == '\0') {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[get_bond_info]para invalid, bond_dev_name is NULL");
    return nullptr;
  }
  // The bound by len allows names from fixed-size fields that lack a NUL.
  std::string name(bond_name, strnlen(bond_name, len));
  std::string answer = ReadBondInfo(name.c_str());
  if (answer.empty()) return nullptr;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[get_bond_info]bond_str=%s", answer.c_str());
  if (answer.find_first_not_of(" \t\n") == std::string::npos) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[get_bond_info]nrv_parse_bond_dev failed, bond_str=%s", answer.c_str());
    return nullptr;
  }
  devmon_bond_param *b = NewBond();
  if (b == nullptr) return nullptr;
  if (nrv_parse_bond_dev(answer.c_str(), b) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[get_bond_info]nrv_parse_bond_dev failed");
    free(b);
    return nullptr;
  }
  if (port_num != nullptr) *port_num = b->port_num;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[get_bond_info]add bond monitor success: bond_name=%s bond_mode=%d port_num=%d",
                     b->bond_dev, b->bond_mode, b->port_num);
  LogMembers(*b);
  return b;
}

int devmon_add_bond_monitor(const char *bond_name) {
  int ports = 0;
  // The record came from calloc, so the smart pointer is given free as its deleter.
  std::unique_ptr<devmon_bond_param, decltype(&free)> b(
      nrv_get_devmon_bond_info(bond_name, DEVMON_BOND_NAME_LEN, &ports), &free);
  if (!b) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[subcribe_nic]get_devmon_bond_info failed");
    return -1;
  }
  // Without this flag the next poll pass would take the bond off the chain again.
  b->need_check = 1;
  {
    // The script has already finished here, so the lock is held just for copying the record into
    // the chain.
    std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
    devmon_bond_chain_locked().push_back(*b);
  }
  set_subcribe_nic_msg_time();
  return 0;
}

devmon_bond_param *nrv_get_bond_by_ip(const char *ip) {
  char name[16] = "";
  if (ip == nullptr || nrv_get_dev_name_by_ip(ip, name, sizeof(name)) != 0) return nullptr;
  int ports = 0;
  return nrv_get_devmon_bond_info(name, sizeof(name), &ports);
}

devmon_bond_param *nrv_get_bond_by_storagetype(nrv_u8 plane) {
  char name[16] = "";
  if (check_bond_by_storagetype(plane, name, sizeof(name)) != 0) return nullptr;
  int ports = 0;
  return nrv_get_devmon_bond_info(name, sizeof(name), &ports);
}

// Falls back to the plane's address layout when no bond record can be obtained: several addresses
// give MODE_MULTIIP_SINGLE, otherwise MODE_NOT_BOND. A failed script therefore reads the same as
// having no bond.
int nrv_get_bond_mode_by_storage_type(nrv_u8 plane) {
  devmon_bond_param *b = nrv_get_bond_by_storagetype(plane);
  if (b != nullptr) {
    int mode = b->bond_mode;
    free(b);
    return mode;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls] nrv_get_bond_by_storagetype failed");
  return is_multi_ip_by_storage_type(plane) ? MODE_MULTIIP_SINGLE : MODE_NOT_BOND;
}

int nrv_get_bond_mode_and_port_num_by_type(nrv_u8 plane, const char *ip, int *mode, int *ports) {
  if (ip == nullptr || mode == nullptr || ports == nullptr) return -1;
  // Refreshes the stored network information first, so that the lookup by address works on current
  // entries.
  if (query_storage_net_info_by_type(plane) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[reload_storage] query storage type:%u failed.", plane);
    return -1;
  }
  devmon_bond_param *b = nullptr;
  {
    // The entry found belongs to the shared list, so its device name is used before the lock is
    // released.
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    net_ip_info_t *e = query_storage_info_by_type_and_ip(plane, ip);
    if (e == nullptr) return -1;
    b = nrv_get_devmon_bond_info(e->on_devname, sizeof(e->on_devname), ports);
  }
  if (b == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[reload_storage] nrv_get_devmon_bond_info failed.");
    return -1;
  }
  *mode = b->bond_mode;
  free(b);
  return 0;
}

time_t get_subcribe_nic_msg_time() {
  return std::atomic_ref<time_t>(g_reg_subcribe_nic_msg_time).load();
}
void set_subcribe_nic_msg_time() { std::atomic_ref<time_t>(g_reg_subcribe_nic_msg_time).store(time(nullptr)); }








// Builds one message holding the bond's name and a role for each member, then queues it for the
// slave event handler. The member count is checked first because it determines the allocation size
// and the loop over the member array.
int DevmonBondSlaveEventConstruct(const devmon_bond_param *bond) {
  if (bond == nullptr || bond->port_num < 0 || bond->port_num > DEVMON_BOND_MEMBER_MAX) return -1;
  size_t size = sizeof(bond_slave) + sizeof(nic_role_entry) * static_cast<size_t>(bond->port_num);
  auto *msg = static_cast<bond_slave *>(calloc(1, size));
  if (msg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_malloc failed, size = %d", static_cast<int>(size));
    return -1;
  }
  memcpy(msg->bond_name, bond->bond_dev, strnlen(bond->bond_dev, sizeof(msg->bond_name) - 1));
  msg->num = static_cast<uint32_t>(bond->port_num);
  for (int i = 0; i < bond->port_num; ++i) {
    // Copies at most 15 characters; the zeroed allocation supplies the terminator.
    memcpy(msg->slave_chains[i].nic_name, bond->member[i], strnlen(bond->member[i], 15));
    msg->slave_chains[i].role = NIC_ROLE_SLAVE;
  }
  // Every entry starts as a slave. An index outside the list, as when no member is active, leaves
  // it that way.
  if (bond->ha_active_nic_index < static_cast<nrv_u32>(bond->port_num)) {
    msg->slave_chains[bond->ha_active_nic_index].role = NIC_ROLE_ACTIVE;
  }
  int ret = handle_save_msg(DEVMON_BOND_SLAVE_EVENT_TAG, msg, size, handle_devmon_bond_slave_event);
  free(msg);
  return ret;
}

// Translates the kernel's active slave into an index of the record's member array. The match is by
// name, so the kernel's slave order need not equal the order in the record. An active slave
// missing from the record counts as no active member.
nrv_u32 nrv_get_ha_active_port_index(const devmon_bond_param *bond) {
  char name[16] = "";
  if (query_bond_active_port(bond, name, sizeof(name)) != 0) return DEVMON_BOND_NO_ACTIVE;
  for (int i = 0; i < bond->port_num && i < DEVMON_BOND_MEMBER_MAX; ++i) {
    if (strncmp(bond->member[i], name, DEVMON_BOND_NAME_LEN) == 0) return static_cast<nrv_u32>(i);
  }
  return DEVMON_BOND_NO_ACTIVE;
}

// Makes one round over the chain: drops bonds no longer wanted, then compares the active member of
// each remaining MODE_1 bond with the one remembered. A change is reported at once; a periodic
// round also repeats the current state, so a bond that changes in such a round is sent twice.
void devmon_ha_poll_pass(nrv_u64 counter) {
  bool periodic = counter % DEVMON_BOND_HA_PERIODIC == 0;
  std::unique_lock<std::mutex> lk(g_bond_dev_chain_lock);
  std::list<devmon_bond_param> &chain = devmon_bond_chain_locked();
  for (auto it = chain.begin(); it != chain.end();) {
    // Taken before the entry can be erased, because erasing invalidates its own iterator.
    auto next = std::next(it);
    devmon_bond_param &b = *it;
    if (b.need_check == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "delete not check bond, bond_name = %s, port_num = %d", b.bond_dev, b.port_num);
      LogMembers(b);
      chain.erase(it);
      it = next;
      continue;
    }
    // The active member is followed for MODE_1 bonds only; other modes stay on the chain but are
    // not queried.
    if (b.bond_mode != MODE_1) {
      it = next;
      continue;
    }
    nrv_u32 index = nrv_get_ha_active_port_index(&b);
    if (index == DEVMON_BOND_NO_ACTIVE && periodic) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_get_ha_active_port_index failed. bond_name = %s, active index = %d",
                         b.bond_dev, static_cast<int>(index));
    }
    // If member 0 was remembered and the query now gives 1, this branch runs once and stores 1, so
    // the next round sees no difference. Losing the active member counts as a change too.
    if (index != b.ha_active_nic_index) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "nic %s: old active index = %u,  new active index = %d", b.bond_dev,
                         b.ha_active_nic_index, static_cast<int>(index));
      if (index != DEVMON_BOND_NO_ACTIVE) {
        char name[16] = "";
        // The name is copied while the lock is held, so the call below does not read the shared
        // record without it.
        memcpy(name, b.member[index], strnlen(b.member[index], 15));
        // The device list's lock comes before the bond lock: release ours around the call.
        lk.unlock();
        (void)set_nic_enqueue_delay_by_name(name, sizeof(name));
        lk.lock();
      }
      // The flag may have been cleared while the lock was released. The bond then gets no event,
      // and the next round removes it.
      if (b.need_check == 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "nic %s not need check.", b.bond_dev);
        it = next;
        continue;
      }
      // Stored before the event is built, because the event reads this field to decide which
      // member is marked active.
      b.ha_active_nic_index = index;
      (void)DevmonBondSlaveEventConstruct(&b);
    }
    if (periodic) (void)DevmonBondSlaveEventConstruct(&b);
    it = next;
  }
}

void *devmon_ha_poll_active_port_thread_service(void *) {
  // The thread then checks the pool every 5,000,000 microseconds, that is 5 seconds, and polls no
  // bond until it is ready.
  pthread_setname_np(pthread_self(), "devmon_ha_poll");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "devmon_ha_poll_active_port_thread_service start.");
  while (g_pool_ready.load()() == 0) g_ha_sleep.load()(5000000u);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "storage pool is ready.");
  nrv_show_bond_dev();
  for (nrv_u64 counter = 0;;) {
    // The first pass sees 3, then 6, 9 and so on. With a period of 30, every tenth pass would be a
    // periodic one.
    counter += 3;
    devmon_ha_poll_pass(counter);
    g_ha_sleep.load()(DEVMON_BOND_HA_POLL_US);
  }
  return nullptr;
}

// A null query restores the default, so the polling code can call the pointer without testing it;
// the probe and sleep setters work the same way.
void devmon_bond_set_slave_query(int (*query)(const char *, int, char *, int *)) {
  g_slave_query = query != nullptr ? query : RealSlaveQuery;
}
// Null is stored as it is here: it unregisters the receiver, and later messages are dropped with a
// log line.
void devmon_bond_set_slave_intake(void (*intake)(void *body, size_t len)) { g_slave_intake = intake; }
void devmon_bond_set_pool_ready_probe(int (*ready)()) { g_pool_ready = ready != nullptr ? ready : NoPool; }
void devmon_bond_set_sleep(void (*sleep_us)(nrv_u32)) { g_ha_sleep = sleep_us != nullptr ? sleep_us : HaRealSleep; }


