// Gratuitous ARP (IPv4) and unsolicited neighbour solicitations (IPv6) for the storage bonds and the
// management port: one prepared packet per slot (0 back end, 1 front end, 2 management), sent on a
// device-monitor timer every "free_arp_period" seconds (conf/norvane_agent_conf, default 30). A sandbox
// (NORVANE_ROOT set) prepares the packets and runs the timer as a node does, but sends none.
//
// Threads: control calls come from the sub-health threads, the period command and the device monitor;
// the periodic pass runs on the device monitor's timer thread. The slots, the period and the timer id
// are used under one mutex; the timer pass only tries it and skips a pass that meets a change, so a
// timer delete made under the mutex never waits on a pass that waits on the mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <array>
#include <mutex>

enum ArpErrorCode : int {
  ERR_UNSUPPORTED_ATTR = 4097,
  ERR_OUT_OF_SPACE = 4098,
  ERR_INVALID_PARAMS = 4099,
  ERR_INTERNAL_ERROR = 4100,
};
enum FreeArpAttribute : int { EN_ATTR_PERIOD = 0 };
enum FreeArpCtrlCmd : int { ADD_FREE_ARP = 0, DELETE_FREE_ARP = 1, SEND_FREE_ARP_NOW = 2, MODIFY_MANAGER_IP = 3 };

inline constexpr uint32_t FREE_ARP_DEFAULT_PERIOD = 30;
inline constexpr uint32_t FREE_ARP_MAX_PERIOD = 2147483;  // seconds whose milliseconds fit 31 bits
inline constexpr uint32_t FREE_ARP_NO_TIMER = 0xFFFFFFFFu;

#pragma pack(push, 1)
struct ArpInfo {  // Ethernet header and ARP request: one 42-byte frame
  uint8_t dst[6];
  uint8_t src[6];
  uint16_t ether_type;
  uint16_t hw_type;
  uint16_t proto_type;
  uint8_t hw_len;
  uint8_t proto_len;
  uint16_t op;
  uint8_t sender_mac[6];
  uint8_t sender_ip[4];
  uint8_t target_mac[6];
  uint8_t target_ip[4];
};
struct DadInfo {  // neighbour solicitation with the source link-layer option: 32 bytes
  uint8_t type;
  uint8_t code;
  uint16_t checksum;
  uint32_t reserved;
  uint8_t target[16];
  uint8_t opt_type;
  uint8_t opt_len;
  uint8_t mac[6];
};
struct FreeArpData {
  int32_t family;  // 2 IPv4; anything else IPv6
  char ipAddr[64];
  char IfName[32];
  uint32_t storageType;  // slot
};
#pragma pack(pop)
static_assert(sizeof(ArpInfo) == 42);
static_assert(sizeof(DadInfo) == 32);
static_assert(sizeof(FreeArpData) == 104);

struct DataToSendIpv4 {
  ArpInfo arp;
  sockaddr_ll peer;
};
struct DataToSendIpv6 {
  DadInfo dad;
  sockaddr_in6 peer;
};
struct DataToSend {
  bool usedFlag;
  int32_t family;
  union {
    DataToSendIpv4 v4;
    DataToSendIpv6 v6;
  };
};

class NetSubHealthFrameBase {
 public:
  virtual ~NetSubHealthFrameBase() = default;
  // A frame answers only what it implements: the rest is refused, never reported as done.
  virtual int NetSubHealthStart() { return ERR_UNSUPPORTED_ATTR; }
  virtual int NetSubHealthStop() { return ERR_UNSUPPORTED_ATTR; }
  virtual int NetSubHealthGetAttr(int, unsigned, void *) { return ERR_UNSUPPORTED_ATTR; }
  virtual int NetSubHealthSetAttr(int, unsigned, void *) = 0;
  virtual int NetSubHealthCtrl(int, void *, unsigned, void *, unsigned, int *) = 0;
};

class NetSubHealthFreeArp : public NetSubHealthFrameBase {
 public:
  static NetSubHealthFreeArp &GetInstance();
  ~NetSubHealthFreeArp() override;
  // EN_ATTR_PERIOD with a u32 of seconds. 0 or an ArpErrorCode.
  int NetSubHealthSetAttr(int attrId, unsigned length, void *para) override;
  // The four commands of FreeArpCtrlCmd (output arguments unused). 0 or an ArpErrorCode.
  int NetSubHealthCtrl(int cmdId, void *buffIn, unsigned lenIn, void *buffOut, unsigned lenOut,
                       int *actLen) override;

  uint32_t GetArpPeriod();
  std::array<DataToSend, 3> GetAllBondData();
  uint32_t TEST_TimerId();
  // Back to a fresh instance: no timer, period 30, configuration not read, slots free, a sandbox's
  // refusal to send not yet said.
  void TEST_Reset();

 private:
  NetSubHealthFreeArp();
  int ModifyFreeArpPeriod(unsigned length, const uint32_t *period);
  int SaveFreeArpPeriod(uint32_t period);
  int GetFreeArpConfig();
  int StartTimerHandle();
  int FreshArpTimer();
  bool HasFreeArpInfo() const;
  int AddFreeArp(const FreeArpData *data, unsigned length);
  int PrepareIpv4ArpData(const FreeArpData &data);
  int PrepareIpv6ArpData(const FreeArpData &data);
  int DeleteFreeArp(const uint32_t *plane, unsigned length);
  int SendArpOnceNow(const uint32_t *plane, unsigned length);
  int ModifyManagerIp(const char *ip);
  static int TimerSendFreeArp(uint32_t arg);

  std::mutex m_lock;
  uint32_t m_timerId = FREE_ARP_NO_TIMER;
  uint32_t m_period = FREE_ARP_DEFAULT_PERIOD;
  std::array<DataToSend, 3> m_allBondData{};
  bool m_loadConfig = false;
};

// The hardware address of an interface (SIOCGIFHWADDR). 0 or an ArpErrorCode.
int GetMacAddr(int family, const char *name, uint8_t *out, size_t size);
// The solicited-node multicast address of addr: ff02::1:ff and its low three bytes.
in6_addr SolicitedNode(const in6_addr &addr);
// Sends one slot's packet (a packet socket for ARP, a raw ICMPv6 socket for a solicitation). 0 when it
// went out or the slot is free; ERR_INTERNAL_ERROR when it could not be sent; ERR_UNSUPPORTED_ATTR in a
// sandbox (NORVANE_ROOT set), which sends nothing and says so once a process in the sub-health log.
int SendOneFreeArp(const DataToSend &slot, int index);

// The function entries the rest of the agent calls (net_module's seam and the 0xB22 period command).
int FreeArpModifyPeriod(uint32_t period);
int FreeArpAdd(int family, const char *ip, const char *ifname, int plane);
int FreeArpClear(int plane);
// The plane's packet now: SendOneFreeArp's result, 0 with the period at 0 (nothing to send).
int SendFreeArpOnce(int plane);
int UpdateManagerIpToArp(const char *ip, unsigned length);
// Registers the entries with net_module's seam and the period command (the sub-health start).
void free_arp_register();
