// PCIe speed-down events waiting to be handled: the alarm pass records each PCIe entry of the device
// stat map here (one entry per PCIe id, reused), and a thread of its own handles the pending ones every
// 15 seconds. A fault stays pending until a recovery with no newer value behind it was handled.
//
// Lock order: the map lock, then the list's lock. The handler runs with no lock held.
#pragma once

#include <stdint.h>

#include <list>
#include <mutex>

#include "devmon/devmon_records.h"
#include "network_subhealth/nic_state.h"

inline constexpr int PCIE_MSG_PASS_MAX = 1024;
inline constexpr int PCIE_EVENT_PERIOD_S = 15;

struct pcie_msg_t {
  devmon_rsp_PCIe_msg pcie_msg;
  bool is_need_alarm;
};

struct pcie_msg_list {
  std::list<pcie_msg_t> pcie_head;
  std::mutex p_lock;
};
// Lives for the process: the event thread walks it until the process ends.
extern pcie_msg_list &g_pcie_msg_list;

// The entry of pcie_id with speed_down stored and marked pending; null when there is none.
pcie_msg_t *update_pcie_msg_by_pcie_id(const char *pcie_id, uint32_t speed_down);
// Appends a pending entry from a PCIe map entry. 0, or 1.
int add_pcie_msg_to_list(const sub_health_device_stat *entry);
// Marks the entry done after a handled recovery, when it still holds exactly that value.
void set_pcie_no_need_alarm(const char *pcie_id, uint32_t speed_down);
// The alarm pass's PCIe part over the device stat map.
void operation_alarm_on_pcie();
// One pass of the thread: handles up to 1,024 pending entries with handler (0 handled). The count handled.
int device_pcie_event_pass(int (*handler)(const devmon_rsp_PCIe_msg *));
// The thread: a pass every 15 s with handle_device_pcie_event until stopping() answers true.
void device_pcie_event_thread_body(bool (*stopping)());
// Tests: empties the list.
void pcie_msg_list_clear();
