// The Ethernet ports' statistics (type 213). A monitor thread, started once by the statistics thread,
// reads the kernel's traffic counters of every network interface under /sys/class/net (through the
// sandbox root) every 5 seconds of the schedule clock, keeps per-second rates of at most 256 ports and
// registers each new port "<host id>:<interface>" with the performance-statistics library;
// perfSampleEthData (perf_register.h) answers the library's samples from the rates.
//
// Threads: the monitor thread alone writes the table; the library's sampling thread reads it. Both
// hold g_eth_port_result_mutex, port_num included. PERF_AddObject runs with that lock held: the library
// never calls a sampling callback under its own lock, so the two locks are always taken in this order.
#pragma once

#include <stdint.h>

#include <mutex>

#include "perf/perf.h"
#include "utility/nrv_types.h"

#define ETH_PORT_MAX 256
#define ETH_PORT_OBJ_LEN 32
#define ETH_SYS_CLASS_NET "/sys/class/net"
#define ETH_PORT_PASS_MS 5000u
#define ETH_PORT_PATH_MAX 2047

// One port: rates (kB/s for the bytes, per second for the rest) in the rate table, the raw counters
// read last in the last-counter table.
struct eth_port_info_t {
  char objchar[ETH_PORT_OBJ_LEN];  // host id, ':', interface name
  nrv_u64 tx_bytes, rx_bytes;
  nrv_u64 tx_packets, rx_packets;
  nrv_u64 tx_error_packets, rx_error_packets;
  nrv_u64 tx_drop_packets, rx_drop_packets;
};
typedef eth_port_info_t ETH_PORT_INFO;

// Entry i of both arrays is the same port; ports are appended as first seen and never removed.
struct eth_port_statistics {
  nrv_u16 port_num;
  nrv_u16 sync_silence;  // not used
  ETH_PORT_INFO iostat_info[ETH_PORT_MAX];
  ETH_PORT_INFO last_iostat_info[ETH_PORT_MAX];
};

extern eth_port_statistics g_eth_port_result_info;
extern std::mutex g_eth_port_result_mutex;

// Starts the monitor thread (once per process; later calls answer 0): 0, or 1 when it cannot start.
// The statistics thread goes on either way.
int StartEthPortPerfMonitor();
// The thread body: a pass, then 5 schedule seconds, while g_stat_terminated is 0.
void *EthPortPerfMonitorCfgService(void *arg);
// One collection pass: 0, or 1 when the host id is not loaded yet or the interface folder cannot be
// opened.
int GetCurrentEthStat();
// A port seen for the first time: appended with zero rates and registered (a full table drops it).
void InsertEthPortInfo(const ETH_PORT_INFO &counters);
// The rates of port index from the counters just read (unsigned differences, wrapping when a counter
// went down), over the nominal 5 seconds.
void CalcEthPortInfo(int index, const ETH_PORT_INFO &counters);

// Tests: ends and joins the monitor thread (g_stat_terminated is set meanwhile), and empties the table.
void eth_port_stat_TEST_stop();
void eth_port_stat_TEST_clear();
