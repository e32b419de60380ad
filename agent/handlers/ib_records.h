// The InfiniBand answer records: packed, integers in host byte order, texts NUL-terminated and
// zero-padded. Each answer is a head followed directly by its variable records.
#pragma once

#include <stdint.h>

#pragma pack(push, 1)
// One IB port and its peer.
struct port_stat {
  uint16_t lid;
  uint16_t no;
  uint8_t state;
  uint8_t phy_state;
  uint16_t rate;
  uint16_t max_rate;
  char to_guid[19];
  uint16_t to_lid;
  uint16_t to_port_no;
  uint64_t xmit_pkts;
  uint64_t rcv_pkts;
  uint64_t xmit_discards;
  uint64_t rcv_errors;
  uint64_t SymbolErrorCounter;
};
// Head of one adapter's or switch's ports; num port_stat records follow.
struct ib_port_stat {
  char node_guid[19];
  uint16_t num;
};
// Head of the all-ports answer; num ib_port_stat blocks follow, each with its ports.
struct port_stat_array {
  uint16_t num;
  uint8_t type;
  uint8_t reserve[32];
};
struct sw_info_t {
  char node_guid[19];
  char sw_name[128];
  uint16_t lid;
  uint8_t port_num;
  uint8_t stat;
};
// num sw_info_t records follow.
struct sw_info {
  uint16_t num;
};
struct sw_retrans_rate {
  char sw_guid[19];
  char sw_name[128];
  uint8_t port_num;
};
struct port_retrans_rate {
  uint16_t sw_port;
  uint64_t retrans_rate;
  uint8_t rsv[8];
};
struct ibnet_error {
  uint8_t error_code;
  char desc[256];
};
struct node_ib_info_s {
  uint32_t card_num;
  uint32_t reserved;
};
struct ib_card_info_s {
  char ca_name[32];
  uint64_t node_guid;
  uint32_t port_num;
  uint32_t reserved;
};
struct ib_port_info_s {
  char name[16];
  uint64_t port_guid;
  uint32_t port_lid;
  uint32_t port_no;
  uint32_t storage_net_type;
};
#pragma pack(pop)

static_assert(sizeof(port_stat) == 73);
static_assert(sizeof(ib_port_stat) == 21);
static_assert(sizeof(port_stat_array) == 35);
static_assert(sizeof(sw_info_t) == 151);
static_assert(sizeof(sw_retrans_rate) == 148);
static_assert(sizeof(port_retrans_rate) == 18);
static_assert(sizeof(ibnet_error) == 257);
static_assert(sizeof(node_ib_info_s) == 8);
static_assert(sizeof(ib_card_info_s) == 48);
static_assert(sizeof(ib_port_info_s) == 36);

// Limits of the answers.
constexpr int kIbMaxSwitches = 128;
constexpr int kIbMaxSwitchPorts = 128;
constexpr int kIbMaxNetErrors = 32;
constexpr int kIbMaxNodePorts = 128;
constexpr int kIbMaxAdapters = 16;
constexpr int kIbNodeInfoMaxPorts = 8;
constexpr int kIbNodeInfoMaxAdapters = 4;
