// The one-click link check: a single on-demand probe run over the peers of a check list of version
// "0" (about 63 seconds), a drop percentage and round-trip figures per peer, and one ping event per
// local address (request type 5) naming the peers that drop or lag.
//
// Three probes fill the shared ping data by the plane of each check entry: ICMP or UDP probes from
// sockets on the device monitor's ping poller (Ethernet planes and entries of other planes), the
// InfiniBand check script (InfiniBand planes) and the ping-mesh library (RoCE planes).
//
// Threads: a list is taken on the check-list request's thread; a run has its own thread and three
// probe threads; answers of the ICMP/UDP probe arrive on the device monitor's ping-poller thread.
// One run at a time: a list that arrives while one is being taken or run is refused and changes
// nothing. The map's shape changes only while no run is in progress; during a run the probes write
// only the round-trip slots (atomics: a sender moves a slot from "no probe" to 0, a receiver from 0
// to a time) and the InfiniBand and RoCE probes only the results of their own planes' peers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "devmon/devmon_ib.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_poller.h"
#include "net_module/net_subhealth.h"
#include "network_subhealth/free_arp_sender.h"
#include "qorlin/qorlin.h"

inline constexpr int ONE_CLICK_PORTS = 8;
inline constexpr int ONE_CLICK_SLOTS = 60;
inline constexpr int ONE_CLICK_LOCAL_MAX = 16;
inline constexpr uint32_t ONE_CLICK_PEER_LIMIT = 100;  // an entry of this many peers or more is refused
inline constexpr int ONE_CLICK_TICKS = 600;
inline constexpr uint32_t ONE_CLICK_NO_PROBE = 0xFFFFFFFFu;
inline constexpr uint32_t ONE_CLICK_MSG_TYPE = 5;
inline constexpr int ONE_CLICK_UDP_BASE_PORT = 10902;

enum OneClickCtrlCmd : int { ADD_ONE_LOCAL_PING = 0 };

// One local address and one peer: the probes' round trips and the run's results.
struct PingData {
  char localIp[64];
  char remoteIp[64];
  uint8_t storageNetType;
  int32_t bondMode;
  int32_t fd[ONE_CLICK_PORTS];
  int32_t family;  // 0 IPv4 local address, 1 otherwise
  // Microseconds; 0 sent without an answer; ONE_CLICK_NO_PROBE not sent.
  std::atomic<uint32_t> tripTime[ONE_CLICK_PORTS][ONE_CLICK_SLOTS];
  uint32_t drop;
  uint32_t lat;
  uint32_t maxLat;
  uint32_t minLat;
};

// ICMP answers carry the probe on every bond mode but the two whose probe socket is UDP.
inline bool OneClickIsIcmpMode(int bond_mode) { return bond_mode != 2 && bond_mode != 4; }

class OneClickData {
 public:
  using PeerMap = std::map<std::string, PingData>;
  using PingMap = std::multimap<std::string, PeerMap>;
  // Among the entries of local, in order, the first whose peers hold remote; null when none does.
  // The caller holds MapLock() or runs while the map's shape cannot change (during a run).
  static PingData *GetMapData(const std::string &local, const std::string &remote);
  static PingMap &Map();
  // Guards the map's shape against the ping-poller thread's look-ups.
  static std::mutex &MapLock();
};

class OneClick : public NetSubHealthFrameBase, public OneClickData {
 public:
  static OneClick &GetInstance();
  ~OneClick() override;
  // Starts the run thread: 0, or -1 when it cannot be created.
  int NetSubHealthStart() override;
  // ADD_ONE_LOCAL_PING with one check entry; any failure discards the whole list taken so far.
  int NetSubHealthCtrl(int cmdId, void *buffIn, unsigned lenIn, void *buffOut, unsigned lenOut,
                       int *actLen) override;
  // No attributes: refused.
  int NetSubHealthSetAttr(int attrId, unsigned length, void *para) override;

  int AddOneLocalPingList(const void *entry, unsigned length);
  static void SetPingData(PingData &data, const char *local, const char *peer, uint8_t plane);
  void ProcessPingSendAndDecisonThread();
  void DecisionDropAndLat();
  static void UpdateDropAndLat(PingData &data);
  static uint32_t GetDropPercent(uint8_t plane, int bondMode, uint32_t drop);
  static uint32_t GetLat(uint8_t plane, int bondMode, uint32_t lat);
  void SendPingResultToUvi();
  // The event of one local address (100 + 76 n bytes; empty when no peer counts).
  static std::string BuildPingResult(const std::string &local, const PeerMap &peers);
  static void SendOnePingResultToUvi(const std::string &local, const PeerMap &peers);
  static void SendResultToUvi(const std::string &event);
  void ClearData();

  // A list is being taken or run.
  bool Busy() const { return m_busy.load(); }
  // Claims the instance for one list: false when a list is already being taken or run.
  bool Claim();
  void Release() { m_busy.store(false); }
  // Runs completed so far (tests wait on it).
  unsigned Runs() const { return m_runs.load(); }

 private:
  OneClick() = default;
  std::atomic<bool> m_busy{false};
  std::atomic<unsigned> m_runs{0};
};

// Record of one probe socket: the receive handler's data.
struct PollerEventPara {
  int fd;
  int family;
  char localIp[64];
  int bondMode;
  int portIndex;
  bool icmpDgram;  // datagram ICMP socket: answers come without the IPv4 header
  nrv_event_t event;
};

class OneClickTcpPing : public OneClickData {
 public:
  static OneClickTcpPing &GetInstance();
  // Opens and registers the sockets of one local address (one for ICMP modes, eight UDP ones else).
  int InitOneLocalIp(const char *ip, int bondMode);
  void SetCurrentFdToPingData(PingData &data);
  void StartToSendPingPkt();
  void SendPingForPingList(int tick);
  static int TcpPingReceivehandler(void *para);
  // Stores the answer's round trip (from its send time to arrived, when it reached the socket) into its
  // slot when the slot waits for one: 0, or -1 refused.
  static int SetTripTime(PingData &data, const ping_pkt_s &pkt, int portIndex, const ping_time_t &arrived);
  void WaitThreadFinish();
  void StopPollEvent();
  void ClearData();
  // Sockets currently open (tests).
  int OpenSockets();

 private:
  OneClickTcpPing();
  int StartEpoll(const char *ip, int bondMode);
  void CloseLocal(int row);
  void SendIcmpPkt(PingData &data, char *buf, int target, int group, int slot);
  void SendUdpPkt(PingData &data, char *buf, int target, int group, int slot);
  void SendPktThread();
  int HandleAnswer(PollerEventPara *rec);

  // The socket records: senders and the ping poller's receive handler share it, so that neither waits
  // for the other (an answer's round trip would take in the wait); set-up and closing take it alone.
  std::shared_mutex m_fdLock;
  int m_usedIpNum = 0;
  std::thread m_tcpSendPktThread;
  PollerEventPara m_epollPara[ONE_CLICK_LOCAL_MAX][ONE_CLICK_PORTS];
};

class OneClickIBPing : public OneClickData {
 public:
  static OneClickIBPing &GetInstance();
  void StartToSendPingPkt();
  static void SetPingResult(PeerMap &peers, const ib_ping_recv_q_group_t *result);
  void WaitThreadFinish();

 private:
  OneClickIBPing() = default;
  void SendPktThread();
  std::thread m_ibSendPktThread;
};

class OneClickRocePing : public OneClickData {
 public:
  static OneClickRocePing &GetInstance();
  void StartSendPktThread();
  // Hands the RoCE peers to the library: 0, or non-zero (nothing to probe, or refused).
  int UpdatePing(PingMap &map);
  static int GetQorlinPingList(PingMap &map, qorlin_pingmesh_ping_list *list, uint32_t maximum);
  void GetPingResult();
  int GetQorlinResult();
  static int UpdateLinkData(const qorlin_pingmesh_monitor_plan *plan);
  static int ParseLinkData(const char *local, const char *peer,
                           const uint32_t (*trip)[QORLIN_WIN_MAX][QORLIN_PKT_MAX]);
  void WaitSendPktThreadFinish();

 private:
  OneClickRocePing() = default;
  void SendPktTheadHandler();
  std::thread m_roceSendPktThread;
};

// The check-list entry of a version-"0" list of length bytes: 0, or the first entry's failure (and
// -1 for a list refused while a run is in progress, or one whose entries run past its length).
int OneClickUpdatePingListOnce(const ip_check_req_v51 *list, uint32_t length);
// Hands each check entry of the list with its length to take, in order, each checked to lie within
// length bytes first: 0, the first non-zero result of take, or -1 for an entry past the end.
int OneClickWalkList(const ip_check_req_v51 *list, uint32_t length,
                     const std::function<int(const char *entry, uint32_t entry_len)> &take);
// Registers the run with the device monitor's check-list request (the sub-health start).
void one_click_register();

// Pacing of a run on the agent's schedule clock (utility/nrv_schedule_clock.h), which tests shorten:
// the tick between sends and the pause for late answers.
inline constexpr unsigned ONE_CLICK_TICK_MS = 100;
inline constexpr unsigned ONE_CLICK_PAUSE_MS = 3000;
// The bond mode of planes 0 and 1 (the bond manager's unless a test sets one; null restores it).
void OneClickSetBondModeSource(int (*mode_of)(uint8_t plane));
