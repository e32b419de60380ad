// The network configuration's decoders of outside input: the 0xF85 request body, the inventory
// scripts' value texts and the host network request bodies (0x45, 0x104, 0x105 in both address
// layouts, 0xF57). The first input byte picks the decoder; the rest is its input. No decoder may read past
// its input or write past the record, and the counts and the segment list stay within their bounds.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "handlers/net_req_decode.h"
#include "net_module/net_config_query.h"
#include "net_module/net_inventory.h"

// The address width rule of the request records (the agent's own lives with the configuration code,
// which this small build leaves out): 64-byte addresses from structure version 42 on, except 50.
bool is_new_ip_struct_version(uint8_t v) { return v >= 42 && v != 50; }

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 11;
  ++data;
  --size;
  if (pick >= 6) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) memcpy(copy.get(), data, size);
    norvane_agent_req_hdr req{};
    req.length = static_cast<uint32_t>(size);
    req.value = size > 0 ? copy.get() : nullptr;
    req.version = pick == 9 ? 42 : 0;
    switch (pick) {
      case 6: {
        set_net_info_req *p = analyze_set_net_info_req(&req);
        if (p != nullptr) check(p->port_num >= 1 && p->port_num <= 100 && p->port_list.size() == p->port_num);
        free_set_net_info(p);
        break;
      }
      case 7: {
        set_net_bond_req *p = analyze_set_net_bond_req(&req);
        if (p != nullptr) check(p->port_list.size() == p->port_num && strlen(p->bond_name) < 256);
        free_set_net_bond(p);
        break;
      }
      case 8:
      case 9: {
        set_net_vlan_req *p = analyze_set_net_vlan_req(&req);
        if (p != nullptr) check(strlen(p->net_addr) < 64 && strlen(p->gateway) < 64);
        free_set_net_vlan(p);
        break;
      }
      default: {
        agt_roce_cc_param *p = analyze_roce_congestion_parameter(&req);
        if (p != nullptr) check(p->param_len == p->parameter.size() && p->param_len < 65535);
        free_roce_congestion_parameter(p);
        break;
      }
    }
    return 0;
  }
  if (pick == 0) {
    // An exact-size heap copy, so that a read past the body shows.
    std::unique_ptr<uint8_t[]> body(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) memcpy(body.get(), data, size);
    nrv_u32 count = 0;
    char list[NET_SEGMENT_LIST_LEN];
    int r = AnalyzeQueryNetworkBody(size > 0 ? body.get() : nullptr, size, &count, list);
    check(strnlen(list, sizeof(list)) < sizeof(list));
    check(count <= 255);
    check(r != 0 || count == 0 || list[0] != '\0');
    return 0;
  }
  std::string text(reinterpret_cast<const char *>(data), size);  // terminated, as a script value is
  auto server = std::make_unique<SERVER_NETWORK_INFO>();
  memset(server.get(), 0, sizeof(*server));
  switch (pick) {
    case 1: ParseBondList(text.c_str(), server.get()); break;
    case 2: ParsePhysicalPortList(text.c_str(), server.get()); break;
    case 3: ParseVlanList(text.c_str(), server.get()); break;
    case 4: ParseIpList(text.c_str(), server.get()); break;
    default:
      ParsePhysicalPortList("eth0=E=n=c=up=on=m=h=1=1=2=0", server.get());
      ApplyRocePriority(text.c_str(), 3, server.get());
      break;
  }
  check(server->physical_ports_num <= MAX_PHYSICAL_PORT_NUM);
  check(server->bond_num <= MAX_BOND_NUM);
  check(server->vlan_num <= MAX_VLAN_NUM);
  check(server->ip_address_num <= MAX_IP_ADDRESS_NUM);
  for (int i = 0; i < server->bond_num; ++i) check(server->bond_ports[i].port_num <= MAX_BOND_MEMBER_NUM);
  return 0;
}
