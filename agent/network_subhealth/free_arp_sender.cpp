#include "network_subhealth/free_arp_sender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "config/oru_conf_var.h"
#include "devmon/devmon_timer.h"
#include "handlers/arp_osc_rp_filter.h"
#include "net_module/free_arp.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr const char *kPeriodKey = "free_arp_period";
constexpr uint16_t kEtherArp = 0x0806;
// Whether a sandbox's refusal to send was said: once a process (TEST_Reset says it again).
std::atomic<bool> g_sandbox_said{false};

void RecordErrorLog() {
  int err = errno;
  char text[128];
  const char *msg = strerror_r(err, text, sizeof(text));
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]errno=%d, %s", err, msg);
}

std::string AgentConfFile() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(dir, sizeof(dir)) != 0) return std::string();
  return std::string(dir) + "norvane_agent_conf";
}

// True when the whole frame went out.
bool SendV4FreeArp(const DataToSendIpv4 &v4) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherArp));
  if (fd < 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]socket() fail.");
    return false;
  }
  ssize_t n = sendto(fd, &v4.arp, sizeof(v4.arp), 0, reinterpret_cast<const sockaddr *>(&v4.peer), sizeof(v4.peer));
  bool sent = n == static_cast<ssize_t>(sizeof(v4.arp));
  if (!sent) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]sendto() fail.");
  }
  close(fd);
  return sent;
}

// True when the whole solicitation went out.
bool SendV6Nd(const DataToSendIpv6 &v6) {
  int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]socket() fail.");
    return false;
  }
  // Neighbours drop a solicitation whose hop limit is not 255; a multicast send defaults to 1.
  int hops = 255;
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]setsockopt() fail.");
  }
  ssize_t n = sendto(fd, &v6.dad, sizeof(v6.dad), 0, reinterpret_cast<const sockaddr *>(&v6.peer), sizeof(v6.peer));
  bool sent = n == static_cast<ssize_t>(sizeof(v6.dad));
  if (!sent) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]sendto() fail.");
  }
  close(fd);
  return sent;
}

}  // namespace

in6_addr SolicitedNode(const in6_addr &addr) {
  in6_addr out{};
  static constexpr uint8_t kPrefix[13] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xff};
  memcpy(out.s6_addr, kPrefix, sizeof(kPrefix));
  memcpy(out.s6_addr + 13, addr.s6_addr + 13, 3);
  return out;
}

int GetMacAddr(int family, const char *name, uint8_t *out, size_t size) {
  if (name == nullptr || strnlen(name, IFNAMSIZ) >= IFNAMSIZ) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]ifname:%s length invalid.", name == nullptr ? "" : name);
    return ERR_INVALID_PARAMS;
  }
  if (out == nullptr || size < 6) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]ifname:%s .fail, ret=%d", name, -1);
    return ERR_INTERNAL_ERROR;
  }
  ifreq req{};
  memcpy(req.ifr_name, name, strnlen(name, IFNAMSIZ - 1));
  int fd = socket(family == AF_INET ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]ifname:%s .socket fail", name);
    return ERR_INTERNAL_ERROR;
  }
  if (ioctl(fd, SIOCGIFHWADDR, &req) != 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]ifname:%s .ioctl fail", name);
    close(fd);
    return ERR_INTERNAL_ERROR;
  }
  close(fd);
  memcpy(out, req.ifr_hwaddr.sa_data, 6);
  return 0;
}

int SendOneFreeArp(const DataToSend &slot, int index) {
  if (!slot.usedFlag) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[free_arp] no need to send arp ,storageType=%d", index);
    return 0;
  }
  // A sandbox's interface names are the node's own (its replies and files name eth0 or a bond of it):
  // a frame sent there would claim the address on the machine's real network.
  if (nrv_root()[0] != '\0') {
    if (!g_sandbox_said.exchange(true)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                         "[free_arp]NORVANE_ROOT is set (a sandbox): no gratuitous ARP frame or neighbour "
                         "solicitation is sent, on any interface");
    }
    return ERR_UNSUPPORTED_ATTR;
  }
  bool sent = slot.family == AF_INET ? SendV4FreeArp(slot.v4) : SendV6Nd(slot.v6);
  if (!sent) return ERR_INTERNAL_ERROR;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[free_arp]send arp/dad success index=%d", index);
  return 0;
}

NetSubHealthFreeArp::NetSubHealthFreeArp() = default;

NetSubHealthFreeArp &NetSubHealthFreeArp::GetInstance() {
  static NetSubHealthFreeArp instance;
  return instance;
}

NetSubHealthFreeArp::~NetSubHealthFreeArp() {
  if (m_timerId == FREE_ARP_NO_TIMER) return;
  int rc = devmon_timer_delete(m_timerId);
  if (rc != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] devmon_timer_delete failed %d", rc);
}

uint32_t NetSubHealthFreeArp::GetArpPeriod() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_period;
}

std::array<DataToSend, 3> NetSubHealthFreeArp::GetAllBondData() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_allBondData;
}

uint32_t NetSubHealthFreeArp::TEST_TimerId() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_timerId;
}

void NetSubHealthFreeArp::TEST_Reset() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_timerId != FREE_ARP_NO_TIMER) (void)devmon_timer_delete(m_timerId);
  m_timerId = FREE_ARP_NO_TIMER;
  m_period = FREE_ARP_DEFAULT_PERIOD;
  m_loadConfig = false;
  m_allBondData = {};
  g_sandbox_said = false;
}

int NetSubHealthFreeArp::NetSubHealthSetAttr(int attrId, unsigned length, void *para) {
  if (para == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]para is null, attrId=%d, length=%d", attrId,
                       static_cast<int>(length));
    return ERR_INVALID_PARAMS;
  }
  if (attrId != EN_ATTR_PERIOD) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]attrId=%d is not supported", attrId);
    return ERR_UNSUPPORTED_ATTR;
  }
  std::lock_guard<std::mutex> lk(m_lock);
  return ModifyFreeArpPeriod(length, static_cast<const uint32_t *>(para));
}

int NetSubHealthFreeArp::ModifyFreeArpPeriod(unsigned length, const uint32_t *period) {
  if (length < sizeof(uint32_t)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] length is error %d", static_cast<int>(length));
    return ERR_INVALID_PARAMS;
  }
  uint32_t value = 0;
  memcpy(&value, period, sizeof(value));
  if (value > FREE_ARP_MAX_PERIOD) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] save period=%d failed", static_cast<int>(value));
    return ERR_OUT_OF_SPACE;
  }
  m_period = value;
  int rc = SaveFreeArpPeriod(value);
  if (rc != 0) return rc;
  return FreshArpTimer();
}

int NetSubHealthFreeArp::SaveFreeArpPeriod(uint32_t period) {
  char text[16];
  int n = snprintf(text, sizeof(text), "%d", static_cast<int>(period));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(text)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] convert period to string fail. %d", n);
    return ERR_INTERNAL_ERROR;
  }
  std::string file = AgentConfFile();
  int rc = file.empty() ? 1 : set_conf_var(file.c_str(), kPeriodKey, text);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] Save FreeArpPeriod to file fail. %d", rc);
    return ERR_INTERNAL_ERROR;
  }
  return 0;
}

bool NetSubHealthFreeArp::HasFreeArpInfo() const {
  for (const DataToSend &d : m_allBondData) {
    if (d.usedFlag) return true;
  }
  return false;
}

int NetSubHealthFreeArp::FreshArpTimer() {
  if (m_timerId != FREE_ARP_NO_TIMER) {
    int rc = devmon_timer_delete(m_timerId);
    if (rc != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] devmon_timer_delete failed %d, period%d", rc,
                         static_cast<int>(m_period));
      return ERR_INTERNAL_ERROR;
    }
    m_timerId = FREE_ARP_NO_TIMER;
  }
  if (m_period == 0 || !HasFreeArpInfo()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp] close arp. period=%d", static_cast<int>(m_period));
    return 0;
  }
  uint32_t id = FREE_ARP_NO_TIMER;
  int rc = devmon_timer_create(TimerSendFreeArp, m_period * 1000, DEVMON_TIMER_MODE_PERIODIC, &id);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] devmon_timer_create failed %d period=%d", rc,
                       static_cast<int>(m_period));
    return ERR_INTERNAL_ERROR;
  }
  m_timerId = id;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp]new m_timerId =%d period=%d", static_cast<int>(id),
                     static_cast<int>(m_period));
  return 0;
}

int NetSubHealthFreeArp::GetFreeArpConfig() {
  if (m_loadConfig) return 0;
  m_loadConfig = true;
  std::string file = AgentConfFile();
  char *text = nullptr;
  if (!file.empty() && get_conf_var(file.c_str(), kPeriodKey, &text) == 0 && text != nullptr) {
    // The base follows the prefix: decimal, "0x" hexadecimal or a leading "0" octal. Bounded as a
    // request's period is, so that the period fits in milliseconds; a larger one, a negative one or a
    // text that is no whole number keeps the default.
    std::string refusal;
    if (!OruSettingTake(file.c_str(), kPeriodKey, text, &m_period, &refusal, {0, FREE_ARP_MAX_PERIOD}, 0)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[free_arp] %s, kept %d", refusal.c_str(), static_cast<int>(m_period));
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp]m_period =%d", static_cast<int>(m_period));
  }
  free(text);
  return 0;
}

int NetSubHealthFreeArp::StartTimerHandle() {
  if (m_timerId != FREE_ARP_NO_TIMER || m_period == 0) return 0;
  if (m_period > FREE_ARP_MAX_PERIOD) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp] save period=%d failed", static_cast<int>(m_period));
    return ERR_OUT_OF_SPACE;
  }
  uint32_t id = FREE_ARP_NO_TIMER;
  int rc = devmon_timer_create(TimerSendFreeArp, m_period * 1000, DEVMON_TIMER_MODE_PERIODIC, &id);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]failed to create a link_timer_id. %d", rc);
    return ERR_INTERNAL_ERROR;
  }
  m_timerId = id;
  return 0;
}

int NetSubHealthFreeArp::NetSubHealthCtrl(int cmdId, void *buffIn, unsigned lenIn, void *, unsigned, int *) {
  if (buffIn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]buffIn is null, cmdId=%d, lenIn=%d", cmdId, static_cast<int>(lenIn));
    return ERR_INVALID_PARAMS;
  }
  std::lock_guard<std::mutex> lk(m_lock);
  switch (cmdId) {
    case ADD_FREE_ARP: {
      int rc = AddFreeArp(static_cast<const FreeArpData *>(buffIn), lenIn);
      (void)GetFreeArpConfig();
      (void)StartTimerHandle();
      return rc;
    }
    case DELETE_FREE_ARP:
      return DeleteFreeArp(static_cast<const uint32_t *>(buffIn), lenIn);
    case SEND_FREE_ARP_NOW:
      return SendArpOnceNow(static_cast<const uint32_t *>(buffIn), lenIn);
    case MODIFY_MANAGER_IP:
      return ModifyManagerIp(static_cast<const char *>(buffIn));
    default:
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]cmdId=%d is not supported", cmdId);
      return ERR_UNSUPPORTED_ATTR;
  }
}

int NetSubHealthFreeArp::AddFreeArp(const FreeArpData *in, unsigned length) {
  if (length < sizeof(FreeArpData)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]buffIn is too short, lenIn=%d", static_cast<int>(length));
    return ERR_INVALID_PARAMS;
  }
  FreeArpData data;
  memcpy(&data, in, sizeof(data));
  data.ipAddr[sizeof(data.ipAddr) - 1] = '\0';
  data.IfName[sizeof(data.IfName) - 1] = '\0';
  if (data.storageType > 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]storageType is error, storageType=%d",
                       static_cast<int>(data.storageType));
    return ERR_OUT_OF_SPACE;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp] family=%d ifname=%s, ipaddr=%s, storageType=%d", data.family,
                     data.IfName, data.ipAddr, static_cast<int>(data.storageType));
  return data.family == AF_INET ? PrepareIpv4ArpData(data) : PrepareIpv6ArpData(data);
}

int NetSubHealthFreeArp::PrepareIpv4ArpData(const FreeArpData &data) {
  DataToSend &slot = m_allBondData[data.storageType];
  slot.usedFlag = false;
  slot.family = data.family;
  uint8_t mac[6];
  int rc = GetMacAddr(data.family, data.IfName, mac, sizeof(mac));
  if (rc != 0) return rc;
  DataToSendIpv4 v4{};
  memset(v4.arp.dst, 0xff, 6);
  memcpy(v4.arp.src, mac, 6);
  v4.arp.ether_type = htons(kEtherArp);
  v4.arp.hw_type = htons(1);
  v4.arp.proto_type = htons(0x0800);
  v4.arp.hw_len = 6;
  v4.arp.proto_len = 4;
  v4.arp.op = htons(1);
  memcpy(v4.arp.sender_mac, mac, 6);
  if (inet_pton(AF_INET, data.ipAddr, v4.arp.sender_ip) != 1) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]family=%d,ipAddr=%s", data.family, data.ipAddr);
    return ERR_INTERNAL_ERROR;
  }
  memcpy(v4.arp.target_ip, v4.arp.sender_ip, 4);
  unsigned index = if_nametoindex(data.IfName);
  if (index == 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]family=%d,IfName=%s", data.family, data.IfName);
    return ERR_INTERNAL_ERROR;
  }
  v4.peer.sll_family = AF_PACKET;
  v4.peer.sll_protocol = htons(kEtherArp);
  v4.peer.sll_ifindex = static_cast<int>(index);
  slot.v4 = v4;
  slot.usedFlag = true;
  return 0;
}

int NetSubHealthFreeArp::PrepareIpv6ArpData(const FreeArpData &data) {
  DataToSend &slot = m_allBondData[data.storageType];
  slot.usedFlag = false;
  slot.family = data.family;
  uint8_t mac[6];
  int rc = GetMacAddr(data.family, data.IfName, mac, sizeof(mac));
  if (rc != 0) return rc;
  DataToSendIpv6 v6{};
  v6.dad.type = 135;
  v6.dad.opt_type = 1;
  v6.dad.opt_len = 1;
  memcpy(v6.dad.mac, mac, 6);
  in6_addr addr{};
  if (inet_pton(AF_INET6, data.ipAddr, &addr) != 1) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]family=%d,ipAddr=%s", data.family, data.ipAddr);
    return ERR_INTERNAL_ERROR;
  }
  memcpy(v6.dad.target, addr.s6_addr, 16);
  unsigned index = if_nametoindex(data.IfName);
  if (index == 0) {
    RecordErrorLog();
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]family=%d,IfName=%s", data.family, data.IfName);
    return ERR_INTERNAL_ERROR;
  }
  v6.peer.sin6_family = AF_INET6;
  v6.peer.sin6_addr = SolicitedNode(addr);
  v6.peer.sin6_scope_id = index;
  slot.v6 = v6;
  slot.usedFlag = true;
  return 0;
}

int NetSubHealthFreeArp::DeleteFreeArp(const uint32_t *plane, unsigned length) {
  if (length < sizeof(uint32_t)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]buffIn is too short, lenIn=%d", static_cast<int>(length));
    return ERR_INVALID_PARAMS;
  }
  uint32_t p = 0;
  memcpy(&p, plane, sizeof(p));
  if (p > 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]storageType is error, storageType=%d", static_cast<int>(p));
    return ERR_OUT_OF_SPACE;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp] delete arp storageType=%d", static_cast<int>(p));
  m_allBondData[p].usedFlag = false;
  return 0;
}

int NetSubHealthFreeArp::SendArpOnceNow(const uint32_t *plane, unsigned length) {
  if (length < sizeof(uint32_t)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]buffIn is too short, lenIn=%d", static_cast<int>(length));
    return ERR_INVALID_PARAMS;
  }
  uint32_t p = 0;
  memcpy(&p, plane, sizeof(p));
  if (p > 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]storageType is error, storageType=%d", static_cast<int>(p));
    return ERR_OUT_OF_SPACE;
  }
  if (m_period == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp] m_period is 0, no need to send arp");
    return 0;
  }
  return SendOneFreeArp(m_allBondData[p], static_cast<int>(p));
}

int NetSubHealthFreeArp::ModifyManagerIp(const char *ip) {
  DataToSend &slot = m_allBondData[2];
  if (!slot.usedFlag) return 0;
  char text[64];
  memcpy(text, ip, strnlen(ip, sizeof(text) - 1));
  text[strnlen(ip, sizeof(text) - 1)] = '\0';
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[free_arp] new ip is %s", text);
  int rc = 0;
  if (slot.family == AF_INET) {
    uint8_t addr[4];
    if (inet_pton(AF_INET, text, addr) == 1) {
      memcpy(slot.v4.arp.sender_ip, addr, 4);
      memcpy(slot.v4.arp.target_ip, addr, 4);
    } else {
      rc = ERR_INTERNAL_ERROR;
    }
  } else {
    in6_addr addr{};
    if (inet_pton(AF_INET6, text, &addr) == 1) {
      memcpy(slot.v6.dad.target, addr.s6_addr, 16);
      slot.v6.peer.sin6_addr = SolicitedNode(addr);
    } else {
      rc = ERR_INTERNAL_ERROR;
    }
  }
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[free_arp]family=%d,ipAddr=%s , errno=%d", slot.family, text, errno);
  }
  return rc;
}

int NetSubHealthFreeArp::TimerSendFreeArp(uint32_t) {
  NetSubHealthFreeArp &self = GetInstance();
  std::array<DataToSend, 3> slots;
  {
    // Never wait here: a control call may hold the lock while it deletes this timer.
    std::unique_lock<std::mutex> lk(self.m_lock, std::try_to_lock);
    if (!lk.owns_lock()) return 0;
    slots = self.m_allBondData;
  }
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    int one = SendOneFreeArp(slots[i], i);
    if (rc == 0) rc = one;
  }
  return rc;
}

int FreeArpModifyPeriod(uint32_t period) {
  return NetSubHealthFreeArp::GetInstance().NetSubHealthSetAttr(EN_ATTR_PERIOD, sizeof(period), &period);
}

int FreeArpAdd(int family, const char *ip, const char *ifname, int plane) {
  FreeArpData data{};
  data.family = family;
  if (ip == nullptr || strnlen(ip, sizeof(data.ipAddr)) >= sizeof(data.ipAddr)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcpy_s error, ipAddr=%s", ip == nullptr ? "" : "(too long)");
    return -1;
  }
  if (ifname == nullptr || strnlen(ifname, sizeof(data.IfName)) >= sizeof(data.IfName)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcpy_s error, ifname=%s", ifname == nullptr ? "" : "(too long)");
    return -1;
  }
  strcpy(data.ipAddr, ip);
  strcpy(data.IfName, ifname);
  data.storageType = static_cast<uint32_t>(plane);
  return NetSubHealthFreeArp::GetInstance().NetSubHealthCtrl(ADD_FREE_ARP, &data, sizeof(data), nullptr, 0, nullptr);
}

int FreeArpClear(int plane) {
  uint32_t p = static_cast<uint32_t>(plane);
  return NetSubHealthFreeArp::GetInstance().NetSubHealthCtrl(DELETE_FREE_ARP, &p, sizeof(p), nullptr, 0, nullptr);
}

int SendFreeArpOnce(int plane) {
  uint32_t p = static_cast<uint32_t>(plane);
  return NetSubHealthFreeArp::GetInstance().NetSubHealthCtrl(SEND_FREE_ARP_NOW, &p, sizeof(p), nullptr, 0, nullptr);
}

int UpdateManagerIpToArp(const char *ip, unsigned length) {
  if (ip == nullptr) return ERR_INVALID_PARAMS;
  std::string text(ip, strnlen(ip, length));
  return NetSubHealthFreeArp::GetInstance().NetSubHealthCtrl(MODIFY_MANAGER_IP, text.data(),
                                                             static_cast<unsigned>(text.size()), nullptr, 0, nullptr);
}

void free_arp_register() {
  NrvSetFreeArpSender(FreeArpAdd, FreeArpClear);
  NrvSetFreeArpPeriodSetter(FreeArpModifyPeriod);
}
