// The network device monitor: watches the node's storage ports inside the agent and serves the network
// sub-health manager and local storage processes on a loop-back TCP port.
//
// Start-up in two stages: the service step "DevMonPre" (InitDevMonPre: settings, timer wheel, IO and
// timer threads, the device table, the bond list) and the late start nrv_subhealth_init_devmon, called
// once by the sub-health manager (control block, loop-back server, controls, plugins, then the
// dispatch, ping and HA-poll threads). The device monitor has no stop.
#pragma once

#include <netinet/in.h>
#include <stddef.h>

#include <functional>
#include <vector>

#include "devmon/devmon_dev.h"
#include "devmon/devmon_records.h"
#include "utility/nrv_types.h"

// Loop-back command codes.
#define DEVMON_CMD_NEGO 0x1u
#define DEVMON_CMD_NEGO_ACK 0x2u
#define DEVMON_CMD_SUBSCRIBE 0x24u
#define DEVMON_CMD_OSD_INFO 0x33000203u
#define DEVMON_CMD_OSD_INFO_RSP 0x33000204u

// ---- Start-up ----
int InitDevMonPre();
int nrv_subhealth_init_devmon();
int nrv_init_dev_mon();
// The late start's loop-back server (InitServerSocket), after the control block: 0, or -1. In a sandbox
// (NORVANE_ROOT set) a port that another socket holds (EADDRINUSE) is tried again after the retry pause
// (10 s, devmon_set_retry_sleep), six tries at most, each failure said in one line naming the port and
// the last one that the device monitor goes on without the server; on a node, and for any other
// failure, one try.
int devmon_start_loop_server();
// Starts the dispatch, ping and HA-poll threads in that order, each tried again every 10 s until it is
// created; real-time threads fall back to the default policy (devmon_rt_thread.h). Returns 0.
int nrv_start_dev_mon();
// The loop-back server's port ("devmon_port" of devmon.conf, 5555 by default), read by "DevMonPre".
unsigned devmon_get_loop_port();
// The UDP echo servers of the TCP storage planes (front end, then back end): 0 done or no echo server
// wanted; 1 the script could not tell the address yet (the late start retries); -1 the echo server
// could not be made (retried too); 2 a sandbox without an echo port of its own (devmon_conf.h), said
// in one line and not retried: the late start goes on without echo servers.
int start_udp_server();
int query_local_storage_ip_by_type(int net_type);
// Test hook: the pause between retries of the late start (10 s in the agent), given the attempt number
// from 1. Null restores the real sleep.
void devmon_set_retry_sleep(void (*sleep_fn)(int attempt));
// Puts the timer wheel's clock, the drop probing's and detection's clock and the retry pause on the
// agent's schedule clock when its second is shortened (NORVANE_TEST_SECOND_MS), so that the 80-s probe
// schedule and the detection waits shrink with every other schedule of a sandboxed agent. With a
// second of 1000 ms (a node) nothing changes and false is answered. Call before InitDevMonPre.
bool devmon_follow_schedule_clock();

// ---- OSD records filed by storage processes on the loop-back port (one per ESN) ----
struct osd_ip_info_v42 {
  char name[64];
  nrv_u32 nid;
  nrv_u32 port;
  char ip[64];
  char esn[64];
  char reserved[32];
  nrv_u32 check_cnt;
  list_head_t osd_ip_info_list;
};
void add_osd_info_to_list(const osd_ip_info_v42 &info);
std::vector<osd_ip_info_v42> devmon_osd_info_snapshot();
// Walks the records in order under their lock (held through visit, network sends included): visit may
// change a record and sets *erase to drop it; a non-zero result stops the walk and is returned.
int devmon_osd_info_walk(const std::function<int(osd_ip_info_v42 &, bool *erase)> &visit);
void devmon_osd_info_clear();

// ---- In-process requests of the sub-health manager ----
struct ip_check_req_v51;
// Subscription container: type (0x1000000 NIC, 0x4000000 link, 0x10000 PCIe), num, then num entries of
// 133 bytes. The handler of tag 40 on the sub-health manager's event queue; entries past len are never
// read (a batch whose num does not fit its body is refused).
#define DEVMON_SUB_TYPE_NIC 0x1000000u
#define DEVMON_SUB_TYPE_LINK 0x4000000u
#define DEVMON_SUB_TYPE_PCIE 0x10000u
#define DEVMON_SUB_MAX_ENTRIES 64u
void HandleAgentSubcribeMsg(nrv_u32 tag, const void *body, nrv_u32 len);
// Applies a ping check list of length bytes: 0, or -1 refused or malformed.
int HandleAgentCheckIplist(const ip_check_req_v51 *list, nrv_u32 length);
int CheckPingIsValid(const ip_check_req_v51 *list, nrv_u32 length);
// The socket family of a storage plane: 10 (IPv6) or 2 (IPv4).
int get_ip_family(int plane);
// Test hook: the wall clock of the one-click guard (seconds); null restores time().
void devmon_set_request_clock(long (*now_s)());
