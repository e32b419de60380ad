/*
 * Turns link changes into NIC down, fast-down and flash events. Netlink messages and a periodic
 * poll of the interface flags both go through handle_link_msg, which stamps ticks, sets latches
 * and counts link-ups per window; the timer handler later judges these records against thresholds
 * and sends the events. A separate thread checks InfiniBand ports by script and puts recovered
 * ones back into their bond. The threads share the device chain under g_eth_dev_chain_lock, which
 * is not recursive, so a function that takes it must be called without it.
 */
#include "devmon/devmon_down.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_records.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_subhealth_devmon.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

// Advanced at the end of each timer call. Intervals are tested as count modulo interval, so the
// first call, at 0, already meets any nonzero interval.
nrv_u64 g_subhealth_check_count = 0;
// Number of the current flash window; modulo g_nic_flash_max_cycle_window it gives the slot in a
// device's flash_record_array. With 10 windows, id 23 uses slot 3.
nrv_u64 g_flash_window_id = 0;

namespace {

nrv_u64 TimerNow() { return devmon_timer_get_ticks(); }
void ServiceRealSleep(nrv_u32 s) { sleep(s); }
// Replaceable hooks, atomic because a setter may run while another thread calls through them. The
// tick source and the sleep have defaults; the other two stay null until registered, and their
// events are then dropped with a log line.
std::atomic<nrv_u64 (*)()> g_now_tick{TimerNow};
std::atomic<int (*)(nrv_u8)> g_free_arp{nullptr};
std::atomic<void (*)(void *, size_t)> g_down_up_intake{nullptr};
std::atomic<void (*)(nrv_u32)> g_service_sleep{ServiceRealSleep};
pthread_t g_check_nic_thread;
char g_buf[DEVMON_NETLINK_BUF_LEN];  // the dispatch thread's receive buffer

nrv_net_device_t *DevOfNode(list_head_t *pos) { return list_entry(pos, nrv_net_device_t, chain); }
bool Watched(const nrv_net_device_t *d) { return !d->retired && d->need_check != 0; }

// Runs fn for every watched device; the caller holds g_eth_dev_chain_lock.
template <typename Fn>
void ForEachWatchedDev(Fn fn) {
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = DevOfNode(pos);
    if (Watched(d)) fn(d);
  }
}

// Whole seconds, rounded down: 1999 ms counts as 1, so a threshold of 2 is not met yet.
nrv_u64 SecSince(nrv_u64 tick) { return devmon_ms_since(tick) / 1000; }
nrv_u64 MsSince(nrv_u64 tick) { return devmon_ms_since(tick); }

// The member pointer picks the one state field to fill; the others stay zero. DEVMON_NEWS is set
// for state 0 as well, so a recovery carries it too. The zeroed record and the copy limit keep the
// name terminated.
int SendState(const char *name, uint32_t devmon_nic_event_param::*field, int state) {
  devmon_nic_event_param p{};
  memcpy(p.nic_name, name, strnlen(name, sizeof(p.nic_name) - 1));
  p.*field = DEVMON_NEWS | (state != 0 ? 1u : 0u);
  return devmon_nic_event_construct(&p);
}

int SendFreeArpOnce(nrv_u8 plane) {
  int (*send)(nrv_u8) = g_free_arp.load();
  if (send == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] no free ARP sender registered, plane %u", plane);
    return -1;
  }
  return send(plane);
}

void bond_down_up_handle(void *body, size_t len) {
  void (*intake)(void *, size_t) = g_down_up_intake.load();
  if (intake == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_down] no receiver registered, event dropped");
    return;
  }
  intake(body, len);
}

// Caller holds the device lock; state is 0 or 1. A repeat of the last accepted state is dropped,
// so a change seen by netlink and again by the poll counts once, and a second down does not move
// latest_link_down_tick and restart the down threshold.
void ApplyLinkChange(nrv_net_device_t *d, int state) {
  nrv_eth_net_device_t &e = d->eth_net_device;
  bool ib = d->type == IB;
  if (state == e.last_event_flag) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s%s do not accept this event, because the same with the last one. status = %x",
                       ib ? "[IB_DOWN] " : "", e.name, state);
    return;
  }
  e.link_status = state;
  e.last_event_flag = state;
  // InfiniBand changes are only recorded here. The triggers tell the start-up checks that a link
  // change has come in, and the events wait for the timer.
  if (ib && state == 0) {
    e.b_down_trigger = 1;
    e.latest_link_down_tick = devmon_now_tick();
    if (e.first_link_down_dect == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_DOWN]device(%s) first down", e.name);
    if (e.first_link_down_dect_fast == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[be_IB_DOWN]device(%s) first down", e.name);
    e.first_link_down_dect = 1;
    e.first_link_down_dect_fast = 1;
  } else if (ib) {
    e.b_up_trigger = 1;
    e.latest_link_up_tick = devmon_now_tick();
    ++e.flash_record_array[g_flash_window_id % g_nic_flash_max_cycle_window];
  } else if (state == 0) {
    nrv_link_down_handle(d);
  } else {
    nrv_link_up_handle(d);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s nic %s: link %s, down_tick=%llu up_tick=%llu", ib ? "[IB_DOWN]" : "[DOWN]",
                     e.name, state != 0 ? "up" : "down", static_cast<unsigned long long>(e.latest_link_down_tick),
                     static_cast<unsigned long long>(e.latest_link_up_tick));
}




bool FlashTest(nrv_net_device_t *d, int mode, nrv_u32 *count) {
  return mode == 0 ? count_nic_flash_condition_small_cycle(d, count) == 1
                   : count_nic_flash_condition_long_cycle(d, count) == 1;
}

}  // namespace

nrv_u64 devmon_now_tick() { return g_now_tick.load()(); }
void devmon_set_now_tick(nrv_u64 (*now_tick)()) { g_now_tick = now_tick != nullptr ? now_tick : TimerNow; }
// Ticks times the timer's precision: with 10 ms per tick, 250 ticks give 2500. The subtraction is
// unsigned, so a tick later than now would give a huge age.
nrv_u64 devmon_ms_since(nrv_u64 tick) { return (devmon_now_tick() - tick) * devmon_timer_get_precision(); }
void devmon_down_set_free_arp(int (*send)(nrv_u8)) { g_free_arp = send; }
void devmon_down_set_bond_down_up_intake(void (*intake)(void *, size_t)) { g_down_up_intake = intake; }
void devmon_down_set_sleep(void (*sleep_s)(nrv_u32)) { g_service_sleep = sleep_s != nullptr ? sleep_s : ServiceRealSleep; }

int devmon_nic_down_event_construct(const char *name, int state) {
  return SendState(name, &devmon_nic_event_param::nic_down, state);
}
int devmon_nic_down_fast_event_construct(const char *name, int state) {
  return SendState(name, &devmon_nic_event_param::nic_down_fast, state);
}
int devmon_nic_flash_event_construct(const char *name, int state) {
  return SendState(name, &devmon_nic_event_param::nic_flash, state);
}

int bond_nic_down_up_event_handle(const char *bond_name) {
  char ev[16] = "";
  memcpy(ev, bond_name, strnlen(bond_name, sizeof(ev) - 1));
  return handle_save_msg(DEVMON_BOND_DOWN_UP_TAG, ev, sizeof(ev), bond_down_up_handle);
}

// ---- Set-up and netlink ----

int nrv_init_nic_down_ctrl(nic_down_ctrl_t *down_ctrl, nrv_poller_t *poller) {
  // Set-up order is socket, bind, poller, timer, thread. A failure up to and including the timer
  // returns -1 with nfd at -1; null arguments return before anything is touched.
  if (down_ctrl == nullptr || poller == nullptr) return -1;
  *down_ctrl = nic_down_ctrl_t{};
  down_ctrl->poller = poller;
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "couldn't open NETLINK_ROUTE socket");
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_netlink failed.");
    down_ctrl->nfd = -1;
    return -1;
  }
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | (g_agent_sys_val.storage_ip_family == 1 ? RTMGRP_IPV6_IFADDR : RTMGRP_IPV4_IFADDR);
  int ret = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  if (ret != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "couldn't bind NETLINK_ROUTE socket, ret=%d", ret);
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_init_netlink failed.");
    close(fd);
    down_ctrl->nfd = -1;
    return -1;
  }
  down_ctrl->nfd = fd;
  NrvInitEventData(&down_ctrl->event, fd, down_ctrl, nrv_netlink_event_handler, nullptr, nullptr);
  if (NrvPollerStartEvent(poller, &down_ctrl->event) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "NrvPollerStartEvent for netlink failed. fd=%#x\n", fd);
    if (fd > 2) close(fd);
    down_ctrl->nfd = -1;
    return -1;
  }
  // The period has to stay at one second: IbStartupRecovery multiplies the window interval, which
  // is counted in timer calls, by a number of windows and compares the product with seconds.
  if (devmon_timer_create(nic_timer_handler, 1000, DEVMON_TIMER_MODE_PERIODIC, &down_ctrl->timer_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_down]failed to create a ib_nic_flash_timer.");
    (void)NrvPollerStopEvent(poller, &down_ctrl->event);
    // Closed only after the poller has been told to stop, since the descriptor number can be
    // reused as soon as it is closed.
    close(fd);
    down_ctrl->nfd = -1;
    down_ctrl->timer_id = 0xFFFFFFFFu;
    return -1;
  }
  int err = pthread_create(&g_check_nic_thread, nullptr, agent_check_nic_service, nullptr);
  if (err != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a check nic thread, error number = %d, %s", err, strerror(err));
    return -1;
  }
  pthread_detach(g_check_nic_thread);
  return 0;
}

// One receive per wake-up into the shared g_buf, so this must not run on two threads at once. A
// return of 0 is treated like an error, and the walk gets the byte count actually received.
int nrv_netlink_event_handler(void *data) {
  auto *ctrl = static_cast<nic_down_ctrl_t *>(data);
  memset(g_buf, 0, sizeof(g_buf));
  ssize_t n = recv(ctrl->nfd, g_buf, sizeof(g_buf), 0);
  if (n <= 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Read from netlink error.nfd = %x, errno = %d", ctrl->nfd, errno);
    return -1;
  }
  return nrv_netlink_walk(g_buf, static_cast<size_t>(n));
}


// ---- Link changes ----

void SaveNicNameToFile(const char *name, int state) {
  // Names are appended on link-up only, as up to 15 characters and a space. The size test comes
  // before the write and a missing file passes it, so one more entry can take the file up to 16
  // bytes over DEVMON_DOWN_DEVICE_MAX.
  if (state == 0) return;
  std::string path = nrv_rooted(DEVMON_DOWN_DEVICE_FILE);
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && st.st_size > DEVMON_DOWN_DEVICE_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp] no need to send arp, fize=%d", static_cast<int>(st.st_size));
    return;
  }
  FILE *f = fopen(path.c_str(), "a");
  if (f == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] open %s failed, errno = %d", path.c_str(), errno);
    return;
  }
  fprintf(f, "%.15s ", name);
  fclose(f);
}

// Must be called without the device lock, which it takes itself. The name is saved first, so the
// file work is not done under the lock, and it is saved even for a device that is not watched.
void handle_link_msg(const char *name, int state) {
  if (name == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "dev_name is NULL");
    return;
  }
  SaveNicNameToFile(name, state);
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  ForEachWatchedDev([&](nrv_net_device_t *d) {
    if (strncmp(d->eth_net_device.name, name, sizeof(d->eth_net_device.name)) == 0) ApplyLinkChange(d, state != 0);
  });
}

void handle_addr_msg(const char *name) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  nrv_net_device_t *d = devmon_find_dev_locked(name);
  if (d != nullptr) nrv_eth_update(d);
}

// Sends nothing: it stamps the start of the down time and sets both latches, and the timer checks
// decide later. Clearing down_up_flag lets the next link-up of a bond raise a down->up event.
void nrv_link_down_handle(nrv_net_device_t *dev) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  e.down_up_flag = 0;
  e.latest_link_down_tick = devmon_now_tick();
  e.enqueue_flag = 0;
  if (e.first_link_down_dect == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[link_down]nic %s first down: first_link_down_tick=%llu", e.name,
                       static_cast<unsigned long long>(e.latest_link_down_tick));
  }
  if (e.first_link_down_dect_fast == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[be_link_down]nic %s first down: first_link_down_tick=%llu", e.name,
                       static_cast<unsigned long long>(e.latest_link_down_tick));
  }
  e.first_link_down_dect = 1;
  e.first_link_down_dect_fast = 1;
}

void nrv_link_up_handle(nrv_net_device_t *dev) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  e.latest_link_up_tick = devmon_now_tick();
  e.enqueue_delay_begin_tick = e.latest_link_up_tick;
  int slot = static_cast<int>(g_flash_window_id % g_nic_flash_max_cycle_window);
  // Flapping is counted in link-ups, one per down and up cycle, in the slot of the current window.
  ++e.flash_record_array[slot];
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "nic %s up at g_flash_window_id=%llu: flash_record_array[%d]=%d", e.name,
                     static_cast<unsigned long long>(g_flash_window_id), slot, e.flash_record_array[slot]);
  if (e.is_bond && e.down_up_flag == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_down]bond %s down->up.", e.name);
    (void)bond_nic_down_up_event_handle(e.name);
  }
  if (e.is_bond) e.down_up_flag = 1;
  (void)SendFreeArpOnce(e.storage_net_type);
}

// Unlike the down path in ApplyLinkChange, this one sends both events at once, without waiting for
// a threshold. A latch that is already set suppresses its event.
void ib_link_down_handle(nrv_net_device_t *dev) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  e.latest_link_down_tick = devmon_now_tick();
  if (e.first_link_down_dect == 0) {
    e.first_link_down_dect = 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_DOWN]device(%s) first down", e.name);
    (void)devmon_nic_down_event_construct(e.name, 1);
  }
  if (e.first_link_down_dect_fast == 0) {
    e.first_link_down_dect_fast = 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[be_IB_DOWN]device(%s) first down", e.name);
    (void)devmon_nic_down_fast_event_construct(e.name, 1);
  }
}

void IbRegSwitchLinkUpHandle(nrv_net_device_t *dev) {
  dev->eth_net_device.latest_link_up_tick = devmon_now_tick();
  dev->eth_net_device.enqueue_delay_begin_tick = dev->eth_net_device.latest_link_up_tick;
}
void NrvRegSwitchLinkUpHandle(nrv_net_device_t *dev) { dev->eth_net_device.latest_link_up_tick = devmon_now_tick(); }

// Takes no lock: the caller must hold g_eth_dev_chain_lock for the lookup and the changes. Unknown
// names are ignored. A link-up here only moves ticks, with no flap count, bond event or ARP.
void devmon_link_state_handle(const char *name, int is_ib, int link_up) {
  nrv_net_device_t *d = devmon_find_dev_locked(name);
  if (d == nullptr) return;
  if (is_ib != 0) {
    link_up != 0 ? IbRegSwitchLinkUpHandle(d) : ib_link_down_handle(d);
  } else {
    link_up != 0 ? NrvRegSwitchLinkUpHandle(d) : nrv_link_down_handle(d);
  }
}

// Returns 1 for a running interface, 0 for one that is not, -1 if it cannot be asked. The socket
// is only a handle for the ioctl; nothing is sent through it.
int query_link_status(const char *name) {
  int fd = socket(g_agent_sys_val.cluster_ip_family == 1 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "socket failed, errno = %d, %s", errno, strerror(errno));
    return -1;
  }
  ifreq ifr{};
  memcpy(ifr.ifr_name, name, strnlen(name, IFNAMSIZ - 1));
  int ret = ioctl(fd, SIOCGIFFLAGS, &ifr);
  int err = errno;
  close(fd);
  if (ret < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ioctl failed, request = SIOCGIFFLAGS, errno = %d, %s", err, strerror(err));
    return -1;
  }
  return (ifr.ifr_flags & IFF_RUNNING) != 0 ? 1 : 0;
}

// Finds changes by polling, which takes three differing polls in a row: with 1 stored, readings of
// 0, 0, 0 count 1, 2, 3 and the third reports down. A failed query leaves the count alone. Changes
// are gathered under the lock and applied after its release, since handle_link_msg locks again.
void loop_query_link_stat() {
  struct Change {
    char name[16];
    int state;
  };
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    ForEachWatchedDev([&](nrv_net_device_t *d) {
      nrv_eth_net_device_t &e = d->eth_net_device;
      int state = query_link_status(e.name);
      if (state < 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_status]query %s link status fail", e.name);
        return;
      }
      if (state == e.link_status) {
        e.linkStatusDiffCount = 0;
        return;
      }
      if (++e.linkStatusDiffCount > 2) {
        Change c{};
        memcpy(c.name, e.name, strnlen(e.name, sizeof(c.name) - 1));
        c.state = state;
        changes.push_back(c);
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[link_stat] dev_name(%s) link_status change: new(%d) old(%d)", e.name, state,
                           e.link_status);
      }
    });
  }
  for (const Change &c : changes) handle_link_msg(c.name, c.state);
}

// ---- Judging ----

int nic_timer_handler(nrv_u32) {
  // Flash is judged before the window turns, so the link-ups of the closing window are still in
  // the current slot when they are tested.
  if (devmon_get_sub_health_switch() == 1) {
    check_nic_flash_condition(0);
    check_nic_flash_condition(1);
  }
  if (devmon_get_nic_down_switch() == 1) nic_down_handler();
  // A zero interval switches the step off and avoids a modulo by zero. With an interval of 60 the
  // window turns at counts 0, 60 and 120.
  if (g_subhealth_flash_window_interval != 0 && g_subhealth_check_count % g_subhealth_flash_window_interval == 0) {
    // One step under the device lock: a link-up counted between the turn and the reset would land in
    // the new slot and be wiped with it.
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    ++g_flash_window_id;
    reset_nic_flash_condition_counter();
  }
  if (g_nic_fault_check_interval != 0 && g_subhealth_check_count % g_nic_fault_check_interval == 0) nic_fault_handler();
  ++g_subhealth_check_count;
  return 0;
}

void check_nic_down_condition(nrv_net_device_t *dev, int mark) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  // Flash has priority: while flash_error_status is set, neither a down nor a recovery is sent
  // from here.
  if (e.first_link_down_dect == 0 || e.flash_error_status != 0) return;
  nrv_u64 now = devmon_now_tick();
  if (e.link_status == 0 && SecSince(e.latest_link_down_tick) >= g_nic_down_threshold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_down] %s nic down send: latest_link_up_tick: %lld, now: %lld", e.name,
                       static_cast<long long>(e.latest_link_up_tick), static_cast<long long>(now));
    (void)devmon_nic_down_event_construct(e.name, 1);
    // Bit 0 records a reported down and bit 1, set in check_nic_flash_condition, a flash.
    // agent_check_nic_service_one adds a port to its bond only if one of them is set.
    if (mark != 0) e.oc_down_flash |= 1u;
  } else if (e.link_status == 1) {
    nrv_u64 up = SecSince(e.latest_link_up_tick);
    if (up >= g_nic_down_recover_threshold) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_down] %s nic down recover send, latest_link_up_tick: %lld, now: %lld",
                         e.name, static_cast<long long>(e.latest_link_up_tick), static_cast<long long>(now));
      (void)devmon_nic_down_event_construct(e.name, 0);
    }
    // Recovery is repeated for about 10 more seconds before the latch clears: with a threshold of
    // 30 it goes out from second 30 until the first check at 40 or later, which still sends.
    if (up >= static_cast<nrv_u64>(g_nic_down_recover_threshold) + 10) e.first_link_down_dect = 0;
  }
}

// Works like the normal check but in milliseconds, with its own latch and without the flash test,
// so a fast down is sent even while the device is flapping.
void check_nic_down_fast_condition(nrv_net_device_t *dev) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  if (e.first_link_down_dect_fast == 0) return;
  if (e.link_status == 0 && MsSince(e.latest_link_down_tick) >= g_nic_down_fast_threshold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_down_fast][down_event] %s nic down send: down_tick=%llu", e.name,
                       static_cast<unsigned long long>(e.latest_link_down_tick));
    (void)devmon_nic_down_fast_event_construct(e.name, 1);
  } else if (e.link_status == 1) {
    nrv_u64 up = MsSince(e.latest_link_up_tick);
    if (up >= g_nic_down_fast_recover_threshold) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_down_fast][up_event] %s nic down recover send, up_tick=%llu", e.name,
                         static_cast<unsigned long long>(e.latest_link_up_tick));
      (void)devmon_nic_down_fast_event_construct(e.name, 0);
    }
    if (up >= static_cast<nrv_u64>(g_nic_down_fast_recover_threshold) + 10000) e.first_link_down_dect_fast = 0;
  }
}

// Covers ports with no latched down, as after start-up, which the normal check skips. The first
// branch takes a port that is down with no up trigger recorded, timed from latest_link_up_tick;
// the second takes one with an up trigger but no down trigger. No latch is set, so the events
// repeat while the condition holds.
void DownHandleSecond(nrv_net_device_t *dev) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  if (e.first_link_down_dect != 0) return;
  if (e.b_up_trigger == 0 && e.link_status == 0 && SecSince(e.latest_link_up_tick) >= g_nic_down_threshold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_down]init check down:%s", e.name);
    (void)devmon_nic_down_event_construct(e.name, 1);
  }
  if (e.b_up_trigger == 1 && e.b_down_trigger == 0 && SecSince(e.latest_link_down_tick) >= g_nic_down_recover_threshold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_down]init recover down:%s", e.name);
    (void)devmon_nic_down_event_construct(e.name, 0);
  }
}

namespace {
// An InfiniBand port that has been up since set-up without link messages clears what a subscriber
// may still hold from before.
void IbStartupRecovery(nrv_net_device_t *dev) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  if (e.first_link_down_dect != 0 || e.b_flash_rcv || e.b_down_trigger || e.b_up_trigger || e.link_status != 1) return;
  nrv_u64 down = SecSince(e.latest_link_down_tick), up = SecSince(e.latest_link_up_tick);
  // Windows times interval gives seconds: with 60 and 10 the flash recovery comes after 600
  // seconds, while the down recovery comes at its own threshold, say 30. Setting b_flash_rcv makes
  // later calls return at the first test; b_down_rcv only keeps the down recovery from being sent
  // again.
  nrv_u32 flash = g_subhealth_flash_window_interval * g_nic_flash_recover_window;
  if (down >= flash && up >= flash) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[nic_down]init recover nic %s flash", e.name);
    (void)devmon_nic_flash_event_construct(e.name, 0);
    e.b_flash_rcv = 1;
  } else if (!e.b_down_rcv && down >= g_nic_down_recover_threshold && up >= g_nic_down_recover_threshold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[nic_down]init recover down:%s", e.name);
    (void)devmon_nic_down_event_construct(e.name, 0);
    e.b_down_rcv = 1;
  }
}
}  // namespace

void nic_down_handler() {
  // Runs before the lock is taken, since it locks on its own; the changes it applies are then
  // judged in the same pass.
  loop_query_link_stat();
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  ForEachWatchedDev([](nrv_net_device_t *d) {
    if (d->type == IB) {
      IbStartupRecovery(d);
      DownHandleSecond(d);
      check_nic_down_condition(d, 1);
    } else {
      check_nic_down_condition(d, 0);
    }
    check_nic_down_fast_condition(d);
  });
}

// Script status 2 counts as a fault and 0 as present; other values change nothing. The script runs
// with the device lock held, so link handling waits for it.
void nic_fault_handler() {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptSubHealthDirPath(dir, sizeof(dir)) != 0) return;
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  ForEachWatchedDev([&](nrv_net_device_t *d) {
    nrv_eth_net_device_t &e = d->eth_net_device;
    if (is_bond_dev(e.name) == 1) return;
    // Device names come from the kernel or the script's list; only plain names reach the command.
    char cmd[512];
    int n = snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "sub_health_handler.sh", "is_dev_exist_in_sys", e.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd) || strpbrk(e.name, " ;|&$`'\"\\<>()") != nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "snprintf_s is_dev_exist_in_sys failed");
      return;
    }
    shell_rsp rsp{};
    shell_operate(cmd, &rsp, 5);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_fault] nic=%s status=%d fault=%d sends=%u", e.name, rsp.status,
                       e.first_nic_fault_dect ? 1 : 0, e.fault_recover_send_cnt);
    if (rsp.status == 2) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_fault] nic=%s fault send: status=%d", e.name, rsp.status);
      e.first_nic_fault_dect = 1;
      e.fault_recover_send_cnt = 0;
      (void)devmon_nic_down_event_construct(e.name, 1);
    } else if (rsp.status == 0 && e.first_nic_fault_dect && e.first_link_down_dect != 1 && e.link_status != 0) {
      // Recovery needs no latched down and a link that is not down, or this would cancel a down
      // that check_nic_down_condition is still reporting.
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_fault] nic=%s fault recover send: count=%u", e.name,
                         e.fault_recover_send_cnt);
      (void)devmon_nic_down_event_construct(e.name, 0);
      // Recovery is sent on DEVMON_FAULT_RECOVER_SENDS checks before the fault is forgotten; a new
      // fault in between restarts the count at zero.
      if (++e.fault_recover_send_cnt >= DEVMON_FAULT_RECOVER_SENDS) {
        e.first_nic_fault_dect = 0;
        e.fault_recover_send_cnt = 0;
      }
    }
  });
}

// ---- Flapping ----

int count_nic_flash_condition_small_cycle(nrv_net_device_t *dev, nrv_u32 *count) {
  nrv_u32 w = g_nic_flash_max_cycle_window;
  nrv_u32 c = static_cast<nrv_u32>(g_flash_window_id % w);
  nrv_u32 n = 0;
  for (nrv_u32 i = 0; i < g_nic_flash_small_cycle_thredhold; ++i) {
    // Walks back from the current slot. Adding w before the modulo undoes the unsigned wrap: with
    // w = 10, c = 1 and i = 3 the slot is 8. This needs i to be no larger than c + w.
    if (dev->eth_net_device.flash_record_array[(c - i + w) % w] > 0) ++n;
  }
  *count = n;
  // Either all of the latest windows looked at had a link-up, or the current window alone has
  // enough of them.
  return n >= g_nic_flash_small_cycle_thredhold ||
                 static_cast<nrv_u32>(dev->eth_net_device.flash_record_array[c]) >= g_nic_flash_one_window_thredhold
             ? 1
             : 0;
}

// Counts windows with at least one link-up, in any order; ten link-ups in one window add 1, not
// 10.
int count_nic_flash_condition_long_cycle(nrv_net_device_t *dev, nrv_u32 *count) {
  nrv_u32 n = 0;
  for (nrv_u32 i = 0; i < g_nic_flash_max_cycle_window; ++i) n += dev->eth_net_device.flash_record_array[i] != 0;
  *count = n;
  return n >= g_nic_flash_long_cycle_thredhold ? 1 : 0;
}

void check_nic_flash_condition(int mode) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  ForEachWatchedDev([&](nrv_net_device_t *d) {
    nrv_eth_net_device_t &e = d->eth_net_device;
    nrv_u32 count = 0;
    if (FlashTest(d, mode, &count)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_flash]nic %s flash,g_flash_window_id %llu", e.name,
                         static_cast<unsigned long long>(g_flash_window_id));
      (void)devmon_nic_flash_event_construct(e.name, 1);
      // flash_error_minute holds a window id and moves with each hit, so the recovery wait is
      // counted from the last one.
      e.flash_error_minute = g_flash_window_id;
      e.flash_error_status = 1;
      if (d->type == IB) e.oc_down_flash |= 2u;
      return;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_flash]nic %s mode %d count %u", e.name, mode, count);
    // Recovery is left to the long cycle, where a count of 0 means that no window in the whole
    // array saw a link-up.
    if (mode == 1 && e.flash_error_status == 1 && count == 0 && e.link_status != 0 &&
        g_flash_window_id - e.flash_error_minute >= g_nic_flash_recover_window) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_flash]%s flash recover, g_flash_window_id=%llu", e.name,
                         static_cast<unsigned long long>(g_flash_window_id));
      e.flash_error_status = 0;
      (void)devmon_nic_flash_event_construct(e.name, 0);
    }
  });
}

// Caller holds the device lock and has already advanced the window id. The slot just entered still
// holds the count from one full turn ago: with 10 windows, id 12 clears what id 2 wrote to slot 2.
void reset_nic_flash_condition_counter() {
  nrv_u32 slot = static_cast<nrv_u32>(g_flash_window_id % g_nic_flash_max_cycle_window);
  ForEachWatchedDev([&](nrv_net_device_t *d) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_flash]%s reset slot %u (was %d)", d->eth_net_device.name, slot,
                       d->eth_net_device.flash_record_array[slot]);
    d->eth_net_device.flash_record_array[slot] = 0;
  });
}

// ---- InfiniBand port service ----

namespace {

// Runs "<script> <action> <port>[ <plane>]": the script's status, 1 when the line cannot be formed.
int PortScript(const char *script, const char *action, const nrv_net_device_t *dev, int timeout, shell_rsp *rsp,
               bool with_plane = false) {
  char cmd[512];
  int n = with_plane ? snprintf(cmd, sizeof(cmd), "%s %s %s %hhu", script, action, dev->eth_net_device.name,
                                dev->eth_net_device.storage_net_type)
                     : snprintf(cmd, sizeof(cmd), "%s %s %s", script, action, dev->eth_net_device.name);
  // When the command line is refused, 1 is returned and rsp is left untouched, so callers must
  // test the return value rather than rsp->status.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd) ||
      strpbrk(dev->eth_net_device.name, " ;|&$`'\"\\<>()") != nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "shell cmd =%s, exec error, status is not 0.", action);
    return 1;
  }
  shell_operate(cmd, rsp, timeout);
  if (rsp->status != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_DOWN]command(%s) exec fail", cmd);
  return rsp->status;
}

}  // namespace

// Returns 1 when a needed script step fails, otherwise 0. Caller holds the device lock.
// port_status_cnt counts passes in a row with the physical link up, so a port has to be stable
// before it goes back to its bond.
int agent_check_nic_service_one(nrv_net_device_t *dev, const char *script) {
  nrv_eth_net_device_t &e = dev->eth_net_device;
  shell_rsp rsp{};
  int phy = 0, logic = 0;
  if (PortScript(script, "ib_get_port_status", dev, 20, &rsp) != 0 ||
      sscanf(rsp.value, "phy_status=%d@logic_status=%d", &phy, &logic) != 2) {
    if (rsp.status == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_DOWN]analyze shell command rsp failed- ib_get_sym=%s", rsp.value);
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get port status fail port:%s.", e.name);
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DOWN]nic %s phy_status %d logic_status %d", e.name, phy, logic);
  if (phy == 1) {
    ++e.port_status_cnt;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DOWN]nic %s port_status_cnt %u", e.name, e.port_status_cnt);
  } else {
    e.port_status_cnt = 0;
  }
  // Only link_status changes here. last_event_flag keeps the last event, so if that was a down, an
  // up message arriving later still counts as a change in ApplyLinkChange.
  if (phy == 1 && logic == 1) e.link_status = 1;
  if (phy == 1 && logic == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DOWN]set nic %s logic up", e.name);
    shell_rsp up{};
    if (PortScript(script, "ib_set_nic_logic", dev, 5, &up) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set port status fail port:%s.", e.name);
      return 1;
    }
    e.b_up_by_thread = 1;
  }
  // With a threshold of 3 the limit is 6 passes. A port whose logic link this thread set up first
  // spends one such run clearing b_up_by_thread, so if that happened on pass 1 and the port stays
  // up, it joins the bond at pass 12, not 6.
  nrv_u32 limit = 2u * g_ib_subhealth_check_nic_threshold;
  if (e.port_status_cnt >= limit && !e.b_up_by_thread && e.oc_down_flash != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_DOWN]add nic %s to bond", e.name);
    shell_rsp add{};
    if (PortScript(script, "ib_add_nic_bond", dev, 5, &add, true) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set port to bond fail port:%s.", e.name);
      return 1;
    }
    // Cleared only after the script succeeded, so a failed add is tried again on the next pass
    // while the port stays up.
    e.oc_down_flash = 0;
  } else if (e.port_status_cnt >= limit && e.b_up_by_thread) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DOWN]already up");
    e.port_status_cnt = 0;
    e.b_up_by_thread = 0;
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_DOWN]nothing to do");
  }
  if (phy == 1) {
    shell_rsp logic_rsp{};
    (void)PortScript(script, "ib_set_bond_logic", dev, 5, &logic_rsp);
  }
  return 0;
}

void agent_check_nic_service_walk() {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptSubHealthDirPath(dir, sizeof(dir)) != 0) return;
  std::string script = std::string(dir) + "sub_health_handler.sh";
  // Held across all script runs, so the chain cannot change under the walk. The price is that a
  // slow script delays the timer checks and the link messages, which need the same lock.
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = DevOfNode(pos);
    if (!Watched(d) || d->type != IB) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_DOWN]dev %s skipped", d->eth_net_device.name);
      continue;
    }
    if (is_bond_dev(d->eth_net_device.name) == 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_DOWN]dev %s is bond", d->eth_net_device.name);
      continue;
    }
    if (agent_check_nic_service_one(d, script.c_str()) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s agent_check_nic_service fail", d->eth_net_device.name);
    }
  }
}

// A zero period ends the thread, as the loop would otherwise spin. The sleep comes first, so the
// first walk is one period after the start, and the switch is read again after each sleep, so
// turning it on needs no restart.
void *agent_check_nic_service(void *) {
  pthread_setname_np(pthread_self(), "devmon_ib_port");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DOWN]start agent_check_nic_service thread");
  if (g_ib_subhealth_check_nic == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to get nic check time");
    return nullptr;
  }
  for (;;) {
    g_service_sleep.load()(g_ib_subhealth_check_nic);
    if (devmon_get_nic_down_switch() != 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "net subhealth not open");
      continue;
    }
    agent_check_nic_service_walk();
  }
  return nullptr;
}
