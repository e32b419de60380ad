// The object-service networks in the platform network file /etc/nubix/network.ini (section "node").
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "network_configure/net_cfg_hooks.h"
#include "network_configure/net_cfg_text.h"
#include "network_configure/network_configure.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using net_cfg::Answer;
using net_cfg::Text;

namespace {

constexpr const char *kSection = "node";
constexpr const char *kNoInfo = "no_information";

std::string NetworkFile() { return nrv_rooted("/etc/nubix/network.ini"); }

struct KeyValue {
  const char *key;
  std::string value;
};

// An empty field written as "no_information" where the file's readers expect a word.
std::string OrNoInfo(const std::string &v) { return v.empty() ? kNoInfo : v; }

// The four keys "<prefix>_ip", "_network_name", "_gateway", "_netmask" in this order; empty_all: every
// empty field is "no_information", else the gateway only.
std::vector<KeyValue> Group(const char *ip_key, const char *name_key, const char *gw_key, const char *mask_key,
                            const char (&ip)[64], const char (&name)[64], const char (&gw)[64],
                            const char (&mask)[64], bool empty_all) {
  auto f = [&](const char (&field)[64]) { return empty_all ? OrNoInfo(Text(field)) : Text(field); };
  return {{ip_key, f(ip)}, {name_key, f(name)}, {gw_key, OrNoInfo(Text(gw))}, {mask_key, f(mask)}};
}

std::vector<KeyValue> CommonKeys(const CFG_TRELM_NETWORK_INFO &m) {
  std::vector<KeyValue> v = Group("om_ip", "om_network_name", "om_gateway", "om_netmask", m.managementIp,
                                  m.managementPortName, m.managementGateway, m.managementMask, false);
  std::vector<KeyValue> front = Group("paxos_ip", "paxos_network_name", "paxos_gateway", "paxos_netmask", m.frontIp,
                                      m.frontPortName, m.frontGateway, m.frontMask, false);
  v.insert(v.end(), front.begin(), front.end());
  return v;
}

std::vector<KeyValue> CommonKeysV2(const CFG_TRELM_NETWORK_INFO &m) {
  std::vector<KeyValue> v = Group("internal_ip", "internal_network_name", "internal_gateway", "internal_netmask",
                                  m.backendIp, m.backendPortName, m.backendGateway, m.backendMask, false);
  std::vector<KeyValue> ext = Group("external_ip", "external_network_name", "external_gateway", "external_netmask",
                                    m.trelmIp, m.trelmPortName, m.trelmGateway, m.trelmMask, false);
  v.insert(v.end(), ext.begin(), ext.end());
  return v;
}

std::vector<KeyValue> SecondKeys(const char (&ip)[64], const char (&name)[64], const char (&gw)[64],
                                 const char (&mask)[64], bool empty_all) {
  return Group("2nd_external_ip", "2nd_external_network_name", "2nd_external_gateway", "2nd_external_netmask", ip,
               name, gw, mask, empty_all);
}

std::vector<KeyValue> RepKeys(const CFG_TRELM_NETWORK_INFO &m, bool empty_all) {
  return Group("trelm_replication_ip", "trelm_replication_network_name", "trelm_replication_gateway",
               "trelm_replication_netmask", m.trelmRepIp, m.trelmRepPortName, m.trelmRepGateway, m.trelmRepMask,
               empty_all);
}

// Writes the keys one by one into the file as it stands. 0, or 1 after the first failed write.
int WriteKeys(const std::vector<KeyValue> &keys, const std::string &file) {
  for (const KeyValue &kv : keys) {
    if (write_profile_string(kSection, kv.key, kv.value.c_str(), file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write %s fail.file(%s),", kv.key, file.c_str());
      return 1;
    }
  }
  return 0;
}

// Adds the keys to the new file text. 0, or 1 after the first key the text cannot take.
int AddKeys(const std::vector<KeyValue> &keys, std::vector<char> &text, const std::string &file) {
  for (const KeyValue &kv : keys) {
    if (replace_profile_string(kSection, kv.key, kv.value.c_str(), text.data(), static_cast<unsigned>(text.size())) !=
        0) {
      ORU_LOG(ORU_LOG_ERROR, "write %s fail.file(%s),", kv.key, file.c_str());
      return 1;
    }
  }
  return 0;
}

int processTrelmOnlyRepNetMsg(const CFG_TRELM_NETWORK_INFO *m) {
  return WriteKeys(RepKeys(*m, false), NetworkFile());
}

// The whole new file, built group by group in memory and put in the old one's place in one step, so
// that a failure leaves the old file as it was.
int WriteWholeNetworkFile(const CFG_TRELM_NETWORK_INFO *m) {
  std::string file = NetworkFile();
  std::vector<char> text(MAX_FILE_SIZE, '\0');
  struct GroupRow {
    std::vector<KeyValue> keys;
    const char *failed;
  };
  const GroupRow groups[] = {
      {CommonKeys(*m), "processTrelmCommonNetMsg fail"},
      {CommonKeysV2(*m), "processTrelmCommonNetMsgV2 fail"},
      {SecondKeys(m->secondTrelmIp, m->secondTrelmPortName, m->secondTrelmGateway, m->secondTrelmMask, true),
       "write 2nd business ip info fail"},
      {RepKeys(*m, true), "processTrelmRepNetworkMsg fail"},
  };
  for (const GroupRow &g : groups) {
    if (AddKeys(g.keys, text, file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "%s", g.failed);
      return 1;
    }
  }
  ConfFileLock lock;
  if (write_string_file_operation(0, file.c_str(), text.data()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "replace network file %s error.", file.c_str());
    return 1;
  }
  return 0;
}

bool Same(const char *a, const char *b) { return strncmp(a, b, 64) == 0; }

}  // namespace

int isPortInUsedNetwork(const CFG_TRELM_NETWORK_INFO *m) {
  std::string trelm = Text(m->trelmIp);
  if (g_agent_sys_val.node_trelm_ip[0] != '\0' && Same(g_agent_sys_val.node_trelm_ip, trelm.c_str())) {
    ORU_LOG(ORU_LOG_INFO, "[trelm_subhealth] trelmIp(%s) is registered, no need to reg subhealth.", trelm.c_str());
    return 0;
  }
  struct Other {
    const char (&ip)[64];
    const char *name;
  };
  const Other others[] = {
      {m->managementIp, "node_manager_ip"},
      {m->frontIp, "storage_frontend_ip"},
      {m->backendIp, "storage_backend_ip"},
  };
  for (const Other &o : others) {
    if (Same(o.ip, m->trelmIp)) {
      ORU_LOG(ORU_LOG_INFO, "[trelm_subhealth] trelm_ip(%s) is same with %s, no need to reg subhealth.", trelm.c_str(),
              o.name);
      return 0;
    }
  }
  return 1;
}

int notifySubhealthTrelmNetwork(const CFG_TRELM_NETWORK_INFO *m) {
  if (isPortInUsedNetwork(m) == 0) {
    ORU_LOG(ORU_LOG_INFO, "no need to reg subhealth");
    return 0;
  }
  std::string trelm = Text(m->trelmIp);
  if (g_net_cfg_hooks.resubscribe_trelm(trelm.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[trelm_subhealth] resubscribe trelm ip %s failed.", trelm.c_str());
    return 1;
  }
  return 0;
}

int processNetworkConfigTrelmNetworkMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkConfigTrelmNetworkMsg input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "write trelm network config file start.");
  p_rsp->length = 0;
  if (p_req->length < BodyLayoutSize(kTrelmNetworkBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%u", p_req->length);
    return Answer(p_rsp, DA_ERR_PARA);
  }
  CFG_TRELM_NETWORK_INFO m;
  memcpy(&m, p_req->value, sizeof(m));
  if (m.onlyAddRepFlag == 1) {
    int r = processTrelmOnlyRepNetMsg(&m);
    ORU_LOG(ORU_LOG_INFO, "write trelm replication network config file end.");
    return Answer(p_rsp, r == 0 ? 0 : DA_ERR_WRITE_NORVANE_FILE);
  }
  if (WriteWholeNetworkFile(&m) != 0) return Answer(p_rsp, DA_ERR_WRITE_NORVANE_FILE);
  (void)notifySubhealthTrelmNetwork(&m);
  ORU_LOG(ORU_LOG_INFO, "write trelm network config file end.");
  return Answer(p_rsp, 0);
}

int processNetworkSecondTrelmBusinessIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkSecondTrelmBusinessIp input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "write 2nd trelm network config file start.");
  p_rsp->length = 0;
  if (p_req->length < BodyLayoutSize(kSecondTrelmBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%u", p_req->length);
    return Answer(p_rsp, DA_ERR_PARA);
  }
  CFG_SECOND_TRELM_BUSINESS_IP_INFO m;
  memcpy(&m, p_req->value, sizeof(m));
  std::vector<KeyValue> keys = SecondKeys(m.secondTrelmIp, m.secondTrelmPortName, m.secondTrelmGateway,
                                          m.secondTrelmMask, false);
  if (WriteKeys(keys, NetworkFile()) != 0) return Answer(p_rsp, DA_ERR_WRITE_NORVANE_FILE);
  return Answer(p_rsp, 0);
}
