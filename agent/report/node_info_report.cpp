// Conversion of the plain network inventory record into its message, and the report call.
#include <string.h>

#include <chrono>
#include <new>
#include <string>

#include <grpcpp/client_context.h>

#include "node_info_report.grpc.pb.h"
#include "report/grpc_channel_internal.h"
#include "report/node_info_report.h"
#include "report/uvo_grpc.h"

namespace cache = com::zentho::uvi::cache;

namespace {

// The limit covers the call itself: the clock starts when the call's context is set up, after the
// channel has been obtained.
constexpr int kReportDeadlineSec = 5;

// Taking the array by reference lets the compiler deduce N, so the bound is the field's own size
// and a bare pointer does not compile. strnlen stops at the first NUL or at N, so a field filled
// to its last byte is still read inside its bounds.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A count never reaches past its array, whatever the collector left in it.
template <typename T, size_t N>
int Count(uint8_t n, const T (&)[N]) {
  // For the 16 member slots of a bond, a count of 2 gives 2 and a count of 200 gives 16. The loops
  // below index fixed arrays with this value.
  return n < N ? n : static_cast<int>(N);
}

// Turns one record into a protobuf message and sends it. The free function at the end of the file
// builds one per report and drops it after the call; the channel outlives it if others still hold
// it.
class NodeInfoReportClient {
 public:
  explicit NodeInfoReportClient(const std::shared_ptr<grpc::Channel> &channel)
      : stub_(cache::NodeInfoReportService::NewStub(channel)) {}

  // Expects a record that is not null, since the conversion reads it straight away; the free
  // NotifyNetInfo has checked that before it comes here. The address is checked again because
  // set_ip builds a string from the pointer.
  int NotifyOneNetInfo(const SERVER_NETWORK_INFO *record, const char *ip) const {
    if (ip == nullptr) return UVO_GRPC_INVALID_ARGS;
    // The message is allocated on the heap because set_allocated_networkinfo below takes ownership
    // of it. Until that line this method owns it and has to delete it on an early return.
    auto *info = new (std::nothrow) cache::ServerNetworkInfo();
    if (info == nullptr) return UVO_GRPC_SEGMENT_FAULT;
    if (!ConvertNetInfo(record, info)) {
      delete info;
      return UVO_GRPC_CONVERT_ARGS_FAIL;
    }
    cache::NodeInfo nodeInfo;
    // From here nodeInfo owns info and frees it when it goes out of scope, so a delete after this
    // line would free it twice. The inventory is handed over without a copy, and the field counts
    // as present even if the record had no entries.
    nodeInfo.set_allocated_networkinfo(info);
    nodeInfo.set_ip(ip);
    cache::UVIResponse response;
    return NotifyNetInfo(nodeInfo, &response);
  }

  // Makes one blocking call. The result is taken from the gRPC status; the response message is
  // filled for the caller, and NotifyOneNetInfo does not read it.
  int NotifyNetInfo(const cache::NodeInfo &nodeInfo, cache::UVIResponse *response) const {
    // A gRPC client context serves a single call, so a fresh one is made here and must not be kept
    // for the next report.
    grpc::ClientContext ctx;
    // gRPC takes an absolute point in time, hence now plus 5 seconds; the point has to be computed
    // right before the call.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(kReportDeadlineSec));
    grpc::Status status = stub_->ReportNodeInfoToUVI(&ctx, nodeInfo, response);
    if (status.ok()) return UVO_GRPC_OK;
    // gRPC failure codes start at 1, so the sum never equals the base itself. With the base at
    // 3001, DEADLINE_EXCEEDED (4) becomes 3005 and UNAVAILABLE (14) becomes 3015.
    return UVO_GRPC_FRAMEWORK_BASE + static_cast<int>(status.error_code());
  }

  // The steps run left to right and stop at the first false, which may leave the message partly
  // filled. The caller deletes it in that case, so a partial inventory is not sent.
  bool ConvertNetInfo(const SERVER_NETWORK_INFO *record, cache::ServerNetworkInfo *message) const {
    return SetPhysicalPortInfo(record, message) && SetBondInfo(record, message) && SetVlanInfo(record, message) &&
           SetIPInfo(record, message);
  }

  bool SetPhysicalPortInfo(const SERVER_NETWORK_INFO *record, cache::ServerNetworkInfo *message) const {
    for (int i = 0; i < Count(record->physical_ports_num, record->physical_ports); ++i) {
      const PHYSICAL_PORT_INFO &in = record->physical_ports[i];
      cache::PhysicalPortInfo *out = message->add_physical_ports();
      if (out == nullptr) return false;
      // Several record fields travel under another name: port_type becomes transfer_protocol here,
      // nic_net_card becomes nic_sn, interface_status becomes port_switch and cable_status becomes
      // link_status. Match them by meaning when adding a field, not by spelling.
      out->set_transfer_protocol(Text(in.port_type));
      out->set_port_name(Text(in.port_name));
      out->set_nic_sn(Text(in.nic_net_card));
      out->set_port_sn(Text(in.port_net_card));
      out->set_port_switch(Text(in.interface_status));
      out->set_link_status(Text(in.cable_status));
      out->set_mac_address(Text(in.mac_address));
      out->set_id(Text(in.host_id));
      out->set_mtu(in.mtu);
      out->set_pcie_decelerate_status(in.pcie_decelerate_status);
      out->set_current_speed(Text(in.speed));
      out->set_max_speed(Text(in.max_speed));
      // The message field is signed, so a record value of 0xFFFFFFFF arrives as -1.
      out->set_roce_priority(static_cast<int32_t>(in.roce_priority));
    }
    return true;
  }

  bool SetBondInfo(const SERVER_NETWORK_INFO *record, cache::ServerNetworkInfo *message) const {
    for (int i = 0; i < Count(record->bond_num, record->bond_ports); ++i) {
      const BOND_INFO &in = record->bond_ports[i];
      cache::BondInfo *out = message->add_bond_list();
      if (out == nullptr) return false;
      out->set_bond_name(Text(in.bond_name));
      out->set_bond_mode(Text(in.bond_mode));
      // The member list has its own count, limited to its own array like the outer one: port_num 2
      // sends the first two members whatever the remaining slots hold.
      for (int m = 0; m < Count(in.port_num, in.port_info); ++m) {
        cache::PortName *port = out->add_physical_ports();
        if (port == nullptr) return false;
        port->set_port_name(Text(in.port_info[m].port_name));
        port->set_port_role(Text(in.port_info[m].port_role));
      }
      out->set_port_switch(Text(in.interface_status));
      out->set_link_status(Text(in.cable_status));
      out->set_mtu(in.mtu);
      out->set_speed(Text(in.speed));
    }
    return true;
  }

  bool SetVlanInfo(const SERVER_NETWORK_INFO *record, cache::ServerNetworkInfo *message) const {
    for (int i = 0; i < Count(record->vlan_num, record->vlan_info); ++i) {
      const VLAN_INFO &in = record->vlan_info[i];
      cache::VlanInfo *out = message->add_vlan_list();
      if (out == nullptr) return false;
      out->set_vlan_name(Text(in.vlan_name));
      out->set_vlan_tag(in.vlan_tag);
      out->set_port_type(Text(in.port_type));
      out->set_port_name(Text(in.port_name));
      out->set_port_switch(Text(in.interface_status));
      out->set_link_status(Text(in.cable_status));
      out->set_mtu(in.mtu);
      out->set_roce_priority(in.roce_priority);
      out->set_speed(Text(in.speed));
    }
    return true;
  }

  bool SetIPInfo(const SERVER_NETWORK_INFO *record, cache::ServerNetworkInfo *message) const {
    for (int i = 0; i < Count(record->ip_address_num, record->ip_address_list); ++i) {
      const IP_ADDRESS_INFO &in = record->ip_address_list[i];
      cache::IpAddressInfo *out = message->add_ip_address_list();
      if (out == nullptr) return false;
      out->set_ip_address(Text(in.ip_address));
      out->set_subnet_prefix(Text(in.subnet_prefix));
      out->set_default_gateway(Text(in.default_gateway));
      out->set_ip_usage(Text(in.ip_usage));
      out->set_port_name(Text(in.port_name));
    }
    return true;
  }

 private:
  // The methods are const yet can make calls, because a const unique_ptr still gives access to a
  // non-const stub.
  std::unique_ptr<cache::NodeInfoReportService::Stub> stub_;
};

}  // namespace

int NotifyNetInfo(const SERVER_NETWORK_INFO *serverNetworkInfo, const char *ip) {
  // Arguments are checked before the channel is asked for, so a bad call returns 2001 without
  // touching the connection.
  if (serverNetworkInfo == nullptr || ip == nullptr || ip[0] == '\0') return UVO_GRPC_INVALID_ARGS;
  // Holding a shared_ptr keeps this channel alive until the report ends, even if its other holders
  // let go meanwhile.
  std::shared_ptr<grpc::Channel> channel = get_manager_grpc_channel();
  if (channel == nullptr) return UVO_GRPC_INVALID_TOKEN;
  NodeInfoReportClient client(channel);
  return client.NotifyOneNetInfo(serverNetworkInfo, ip);
}
