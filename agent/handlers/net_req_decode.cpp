// Decoders of the host network request bodies.
#include "handlers/net_req_decode.h"

#include <string.h>

#include <memory>
#include <new>

#include "utility/request_layouts.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Builds the number byte by byte, which works at any alignment and on any host order: 00 00 01 05
// gives 261. The casts come before the shifts because a byte of 0x80 or more, promoted to int,
// would be shifted into the sign bit.
nrv_u32 be32(const nrv_u8 *p) {
  return (static_cast<nrv_u32>(p[0]) << 24) | (static_cast<nrv_u32>(p[1]) << 16) | (static_cast<nrv_u32>(p[2]) << 8) |
         static_cast<nrv_u32>(p[3]);
}

template <size_t N>
void text(char (&dst)[N], const nrv_u8 *src, size_t width) {
  // Copies the smaller of the two sizes and overwrites the last copied byte with NUL, so a full
  // 32-byte field keeps 31 characters. The width must be at least 1. When the source is narrower
  // than dst, the bytes behind it are left alone and stay zero only because the records are
  // created zeroed.
  size_t n = width < N ? width : N;
  memcpy(dst, src, n);
  dst[n - 1] = '\0';
}

// Accepts a null request, so most decoders can call it first. Once it returns true, the first need
// bytes of the body may be read.
bool has(const norvane_agent_req_hdr *req, size_t need) {
  return req != nullptr && req->value != nullptr && req->length >= need;
}

// Bounds the counts taken from the body before they are used for sizes: the largest port body
// needed is 40 + 196 * 100 = 19,640 bytes.
constexpr nrv_u32 kMaxPorts = 100;

// The offsets read below, field by field, are those of the tables that --help prints.
static_assert(BodyFieldSize(kSetNetInfoFields[0], 0) == 4 && BodyFieldSize(kSetNetInfoFields[1], 0) == 32 &&
              BodyFieldSize(kSetNetInfoPortFields[0], 0) == 32 && BodyFieldSize(kSetNetInfoPortFields[1], 0) == 4 &&
              BodyFieldSize(kSetNetInfoPortFields[2], 0) == 128 && BodyFieldSize(kSetNetInfoPortFields[3], 0) == 32);
// Pins the literal offsets in the bond decoder: the description starts at 256 and the strategy at
// 256 + 1024 = 1280.
static_assert(BodyFieldSize(kBatchBondFields[0], 0) == 256 && BodyFieldSize(kBatchBondFields[1], 0) == 1024 &&
              BodyFieldSize(kBatchBondFields[2], 0) == 4);
// The long form of 0x105 lies over the record; the short one has its head and narrower texts.
static_assert(BodyLayoutSize(kBatchSetIpWideBody, 0) == sizeof(set_net_vlan_req) &&
              BodyFieldAt(kBatchSetIpWideBody, 0, offsetof(set_net_vlan_req, name), sizeof(set_net_vlan_req::name)) &&
              BodyFieldAt(kBatchSetIpWideBody, 1, offsetof(set_net_vlan_req, description),
                          sizeof(set_net_vlan_req::description)) &&
              BodyFieldAt(kBatchSetIpWideBody, 2, offsetof(set_net_vlan_req, bond_name),
                          sizeof(set_net_vlan_req::bond_name)) &&
              BodyFieldAt(kBatchSetIpWideBody, 3, offsetof(set_net_vlan_req, vlan_id),
                          sizeof(set_net_vlan_req::vlan_id)) &&
              BodyFieldAt(kBatchSetIpWideBody, 4, offsetof(set_net_vlan_req, net_addr),
                          sizeof(set_net_vlan_req::net_addr)) &&
              BodyFieldAt(kBatchSetIpWideBody, 5, offsetof(set_net_vlan_req, net_mask),
                          sizeof(set_net_vlan_req::net_mask)) &&
              BodyFieldAt(kBatchSetIpWideBody, 6, offsetof(set_net_vlan_req, gateway),
                          sizeof(set_net_vlan_req::gateway)) &&
              BodyFieldAt(kBatchSetIpWideBody, 7, offsetof(set_net_vlan_req, tx_limit),
                          sizeof(set_net_vlan_req::tx_limit)));
// Short form: 256 + 1024 + 256 + 4 = 1540 bytes up to the address, then 16 + 32 + 16 + 4 = 68
// more, 1608 in total. The size comparisons ensure that no narrow text is cut to fit the record.
static_assert(BodyLayoutSize(kBatchSetIpBody, 0) == 1608 &&
              BodyFieldOffset(kBatchSetIpBody, 4, 0) == offsetof(set_net_vlan_req, net_addr) &&
              BodyFieldSize(kBatchSetIpFields[4], 0) <= sizeof(set_net_vlan_req::net_addr) &&
              BodyFieldSize(kBatchSetIpFields[5], 0) <= sizeof(set_net_vlan_req::net_mask) &&
              BodyFieldSize(kBatchSetIpFields[6], 0) <= sizeof(set_net_vlan_req::gateway));

}  // namespace

int analyze_string(const norvane_agent_req_hdr *req, char *dest, size_t pos, size_t size) {
  // A size of 0 is refused because the terminator goes to dest[size - 1].
  if (dest == nullptr || size == 0 || !has(req, pos + size)) return 1;
  memcpy(dest, req->value + pos, size);
  // Replaces a data byte when the field is full: size 16 yields at most 15 characters.
  dest[size - 1] = '\0';
  return 0;
}

set_net_info_req *analyze_set_net_info_req(const norvane_agent_req_hdr *req) {
  constexpr size_t kHead = BodyLayoutSize(kSetNetInfoBody, 0), kPort = BodyRecordSize(kSetNetInfoBody, 0);
  // The head is 4 + 32 + 4 bytes with the port count last, and a port is 32 + 4 + 128 + 32. The
  // literal offsets further down rely on these sums.
  static_assert(kHead == 40 && kPort == 196 && BodyFieldOffset(kSetNetInfoBody, 2, 0) == 36);
  // The head must be known to be present before the count inside it is read.
  if (!has(req, kHead)) return nullptr;
  const nrv_u8 *b = req->value;
  nrv_u32 num = be32(b + BodyFieldOffset(kSetNetInfoBody, 2, 0));
  if (num == 0 || num > kMaxPorts) {
    ORU_LOG(ORU_LOG_ERROR, "port num(%u) error!", num);
    return nullptr;
  }
  // Needs the range check above, which keeps the product small. Two ports require 40 + 2 * 196 =
  // 432 bytes; longer bodies are accepted and the rest is ignored.
  if (req->length < kHead + kPort * num) return nullptr;
  // The unique_ptr frees the record if a later step throws, such as the resize of the port list.
  auto info = std::unique_ptr<set_net_info_req>(new (std::nothrow) set_net_info_req{});
  if (!info) return nullptr;
  // Type and length come from the request header, not from the body.
  info->type = req->type;
  info->length = req->length;
  info->nic_id = be32(b);
  text(info->nic_type, b + 4, 32);
  info->port_num = num;
  info->port_list.resize(num);
  for (nrv_u32 i = 0; i < num; ++i) {
    // Within a port the name is at 0, the speed at 32, the MAC at 36 and the PCI bus text at 164.
    const nrv_u8 *p = b + kHead + kPort * i;
    net_port_list &port = info->port_list[i];
    text(port.uplink_port, p, 32);
    port.speed = be32(p + 32);
    text(port.mac, p + 36, 128);
    text(port.pcibus, p + 164, 32);
  }
  // Ownership passes to the caller, who gives the record back through free_set_net_info.
  return info.release();
}

// Deleting null does nothing, so the result of a failed decode may be passed here as well.
void free_set_net_info(set_net_info_req *info) { delete info; }

set_net_bond_req *analyze_set_net_bond_req(const norvane_agent_req_hdr *req) {
  constexpr size_t kHead = BodyLayoutSize(kBatchBondBody, 0), kName = BodyRecordSize(kBatchBondBody, 0);
  static_assert(kHead == 1288 && kName == 32 && BodyFieldOffset(kBatchBondBody, 3, 0) == 1284);
  if (!has(req, kHead)) {
    ORU_LOG(ORU_LOG_ERROR, "message error:bond_info->length=%d,len=%d", req != nullptr ? static_cast<int>(req->length) : 0,
            static_cast<int>(kHead));
    return nullptr;
  }
  const nrv_u8 *b = req->value;
  nrv_u32 num = be32(b + BodyFieldOffset(kBatchBondBody, 3, 0));
  if (num == 0 || num > kMaxPorts) {
    ORU_LOG(ORU_LOG_ERROR, "bond port num(%u) error!", num);
    return nullptr;
  }
  // Three names need 1288 + 3 * 32 = 1384 bytes.
  if (req->length < kHead + kName * num) return nullptr;
  auto bond = std::unique_ptr<set_net_bond_req>(new (std::nothrow) set_net_bond_req{});
  if (!bond) return nullptr;
  text(bond->bond_name, b, 256);
  text(bond->description, b + 256, 1024);
  bond->strategy = be32(b + 1280);
  bond->port_num = num;
  for (nrv_u32 i = 0; i < num; ++i) {
    // The local buffer adds the terminator that the std::string constructor needs, since a name in
    // the body may fill all 32 bytes. Empty names are kept, so the list length always equals
    // port_num.
    char name[32];
    text(name, b + kHead + kName * i, kName);
    bond->port_list.emplace_back(name);
  }
  return bond.release();
}

void free_set_net_bond(set_net_bond_req *bond) { delete bond; }

set_net_vlan_req *analyze_set_net_vlan_req(const norvane_agent_req_hdr *req) {
  // Tested separately because the version is read to choose the form before has() is called.
  if (req == nullptr) return nullptr;
  // The short or the long form by the message version; both begin as the record does.
  const BodyLayout &form = *BodyFormAt(kBatchSetIpBody, req->version);
  const size_t need = BodyLayoutSize(form, 0);  // 1,608 or 1,736
  if (!has(req, need)) {
    ORU_LOG(ORU_LOG_ERROR, "message error:vlan_info->length=%d,len=%d", static_cast<int>(req->length),
            static_cast<int>(need));
    return nullptr;
  }
  auto vlan = std::unique_ptr<set_net_vlan_req>(new (std::nothrow) set_net_vlan_req{});
  if (!vlan) return nullptr;
  const nrv_u8 *b = req->value;
  // Offsets and widths follow the chosen form, so one sequence of reads serves both. The mask,
  // field 5, starts at 1540 + 16 = 1556 in the short form and at 1540 + 64 = 1604 in the long one.
  auto at = [&form](size_t i) { return BodyFieldOffset(form, i, 0); };
  auto width = [&form](size_t i) { return BodyFieldSize(form.fields[i], 0); };
  text(vlan->name, b + at(0), width(0));
  text(vlan->description, b + at(1), width(1));
  text(vlan->bond_name, b + at(2), width(2));
  vlan->vlan_id = be32(b + at(3));
  text(vlan->net_addr, b + at(4), width(4));
  text(vlan->net_mask, b + at(5), width(5));
  text(vlan->gateway, b + at(6), width(6));
  vlan->tx_limit = be32(b + at(7));
  return vlan.release();
}

void free_set_net_vlan(set_net_vlan_req *vlan) { delete vlan; }

agt_roce_cc_param *analyze_roce_congestion_parameter(const norvane_agent_req_hdr *req) {
  constexpr size_t kHead = 16;
  if (!has(req, kHead)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze header too short, header length is %d ", req != nullptr ? static_cast<int>(req->length) : 0);
    return nullptr;
  }
  nrv_u32 version, len;
  // Version and length are copied in host order, so be32 must not be used here. The first eight
  // bytes of the head are not read.
  memcpy(&version, req->value + 8, 4);
  memcpy(&len, req->value + 12, 4);
  // The subtraction cannot wrap because has() guaranteed 16 bytes. With a 20-byte body, a len of 5
  // is refused since only 4 bytes follow the head.
  if (len == 0 || len >= 65535 || req->length - kHead < len) return nullptr;
  auto param = std::unique_ptr<agt_roce_cc_param>(new (std::nothrow) agt_roce_cc_param{});
  if (!param) return nullptr;
  param->version = version;
  param->param_len = len;
  // The check below gets a non-const pointer, so it works on this copy and not on the request.
  // Bytes behind len are dropped.
  param->parameter.assign(req->value + kHead, req->value + kHead + len);
  // Returning here destroys the record with its copy, so only checked parameters reach the caller.
  if (norvane_agent_check_parameter(len, reinterpret_cast<parameter *>(param->parameter.data()), 0) != 0) {
    return nullptr;
  }
  return param.release();
}

void free_roce_congestion_parameter(agt_roce_cc_param *param) { delete param; }
