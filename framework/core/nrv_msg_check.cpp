// The message header checks of an MDC process.
#include "core/nrv_msg_check.h"

#include <array>

#include "core/nrv_node.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

namespace {

// Decides whether a message header's two ends are plausible, using a compile-time table that maps
// each module id to a node type. The head check takes the ends in order, source then destination,
// and passes each through the pair check, which splits the node id into fields, tests table and
// cluster first and then applies the limits of that node type. Exempt commands skip both ends.
// Nothing here is written at run time; the one outside state read is the process's own node type,
// so that has to be set before headers are judged.
constexpr nrv_u8 kNodeTypeMdc = 0;
constexpr nrv_u8 kNodeTypeOsd = 1;
constexpr nrv_u8 kNodeTypeVbs = 2;
constexpr nrv_u8 kNodeTypeVfs = 3;
constexpr nrv_u8 kNodeType4 = 4;
constexpr nrv_u8 kNodeType9 = 9;
constexpr nrv_u8 kNodeType10 = 10;
constexpr nrv_u8 kNodeTypePlogClient = 14;
constexpr nrv_u16 kOsdIndexMax = 4607;   // 4608 OSD indexes
constexpr nrv_u16 kVbsIndexMax = 10239;  // 10240 VBS indexes
constexpr nrv_u16 kOsdPoolLimit = 128;   // pool byte of an OSD node id

// The node type each module lives on, by mid (entry 201 is a sentinel).
constexpr std::array<nrv_u8, 202> kMidNodeType = [] {
  std::array<nrv_u8, 202> t{};
  // The fill comes first so that a module id not listed below belongs to the MDC: 8, 27 and 199
  // all end up as type 0. The listed ids don't overlap, so the order of the put calls doesn't
  // matter.
  t.fill(kNodeTypeMdc);
  auto put = [&t](nrv_u8 type, std::initializer_list<int> mids) {
    for (int mid : mids) t[static_cast<size_t>(mid)] = type;
  };
  auto put_range = [&t](nrv_u8 type, int first, int last) {
    for (int mid = first; mid <= last; ++mid) t[static_cast<size_t>(mid)] = type;
  };
  put(NRV_NODE_TYPE_ANY, {0, 1, 2, 7, 19, 21, 23});
  put_range(NRV_NODE_TYPE_ANY, 60, 75);
  put(kNodeTypeOsd, {3, 6, 10, 11, 12, 16, 18});
  put(kNodeTypeVbs, {4, 13, 14, 15, 17, 20, 22, 43});
  put_range(kNodeTypeVbs, 28, 32);
  put(kNodeTypeVfs, {24, 25, 26});
  put(kNodeType4, {82});
  put_range(kNodeType4, 111, 116);
  put(kNodeType10, {83});
  put(kNodeType9, {200});
  // 127 equals neither a 4-bit node type nor the any-type value 126, so this entry could match no
  // node id.
  t[201] = 127;
  return t;
}();

// Bootstrap and negotiation commands (en_nrv_cmd_type), exempt from both checks.
constexpr nrv_u32 kExemptCommands[] = {
    3,           // NRV_CMD_NET_CTRL
    0x13000001,  // NRV_CMD_OSD_ADD_FORMAT_DISK
    0x13000006,  // NRV_CMD_OSD_BOOTSTRAP
    0x13000019,  // NRV_CMD_OSD_POST_BOOTSTRAP
    0x13000003,  // NRV_CMD_OSD_QUERY_MDC_MASTER
    0x1300001F,  // NRV_CMD_OSD_QUERY_POOL_MAPPING_MDC
    0x13000002,  // NRV_CMD_OSD_ADD_FORMAT_DISK_ACK
    0x13000007,  // NRV_CMD_OSD_BOOTSTRAP_ACK
    0x13000029,  // NRV_CMD_OSD_POST_BOOTSTRAP_PTVIEW_ACK
    0x1300001A,  // NRV_CMD_OSD_POST_BOOTSTRAP_IOVIEW_ACK
    0x1300003D,  // NRV_CMD_OSD_POST_BOOTSTRAP_PARTNER_PTVIEW_ACK
    0x13000004,  // NRV_CMD_OSD_QUERY_MDC_MASTER_ACK
    0x13000020,  // NRV_CMD_OSD_QUERY_POOL_MAPPING_MDC_ACK
    0x13A00030,  // NRV_CMD_OSD_QUERY_RACK_SERVER
    0x13A00031,  // NRV_CMD_OSD_QUERY_RACK_SERVER_ACK
    0x13A00032,  // NRV_CMD_OSD_REPORT_UCE
    0x13A00033,  // NRV_CMD_OSD_REPORT_UCE_ACK
    NRV_CMD_UNSUPPORTED,
};

}  // namespace

nrv_bool is_ignore_check(nrv_u32 cmd_type, nrv_bool) {
  for (nrv_u32 exempt : kExemptCommands) {
    if (exempt == cmd_type) return 1;
  }
  return 0;
}

nrv_int check_nid_mid_param_check(nrv_u32 nid, nrv_u8 mid, nrv_u8 ntype, nrv_u8 cid) {
  // Must come before the table lookup: an 8-bit id reaches 255, but the table ends at 201.
  if (mid > 200) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal module id %hhu.", mid);
    return -1;
  }
  const nrv_u8 expected = kMidNodeType[mid];
  if (expected != ntype && expected != NRV_NODE_TYPE_ANY) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mid[%hhu] not match nid[%u].", mid, nid);
    return -1;
  }
  // The pool form of a node id keeps pool bits 8-11 in this same field, so a pool id of 256 or
  // more is refused here too, even for an any-type module.
  if (cid != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal node id %u, because cid from nid is illegal.", nid);
    return -1;
  }
  return 0;
}

// Runs whatever the process type is; only the head check looks at that.
nrv_int check_nid_mid(nrv_u32 nid, nrv_u8 mid) {
  const nrv_u8 ntype = nrv_node_get_ntype_by_nid(nid);
  const nrv_u16 nno = nrv_node_get_nno_by_nid(nid);
  const nrv_u8 cid = nrv_node_get_cid_by_nid(nid);
  const nrv_u8 pool = static_cast<nrv_u8>(nrv_node_get_pool_id_by_nid(nid) & 0xFF);
  // Leaves before the table, cluster and range checks, so this module is accepted with any node
  // id.
  if (mid == NRV_MID_DEBUG) return 0;
  if (check_nid_mid_param_check(nid, mid, ntype, cid) != 0) return -1;
  switch (ntype) {
    case kNodeTypeOsd:
      if (nno > kOsdIndexMax) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "illegal osd id %u, because idx from nid is illegal.", nid);
        return -1;
      }
      // Pool ids 0 to 127 pass. The mask above dropped the cluster nibble, which is already known
      // to be 0 by now.
      if (pool >= kOsdPoolLimit) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "illegal osd id %u, because poolid from nid is illegal.", nid);
        return -1;
      }
      return 0;
    case kNodeTypeMdc:
      return 0;
    case kNodeTypeVbs:
      if (nno > kVbsIndexMax) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "illegal vbs id %u, because idx from nid is illegal.", nid);
        return -1;
      }
      return 0;
    case kNodeType9:
    // The table has already tied these types to their modules; node number and pool are not
    // limited.
    case kNodeType10:
      return 0;
    default:
      // No table entry holds type 14, so only any-type modules get this far with it, and just
      // these three are let through. Other types without a case of their own, such as 3, are
      // refused even when the table matched.
      if (ntype == kNodeTypePlogClient &&
          (mid == NRV_MID_PLOGCLIENT_CLIENT || mid == NRV_MID_PLOGCLIENT || mid == NRV_MID_PLOGCLIENTHB)) {
        return 0;
      }
      NRV_FRM_LOG(NRV_FRM_ERROR, "illegal node id %u, because node type from nid is %hhu.", nid, ntype);
      return -1;
  }
}

// A null head is refused in every process, because this test precedes the one on the process type.
nrv_int nrv_msg_head_check(const nrv_message_head_t *head) {
  if (head == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "null pointer.");
    return -1;
  }
  if (nrv_node_get_node_type() != kNodeTypeMdc) return 0;
  // The head is packed: take the fields by value.
  const nrv_u32 cmd_type = head->cmd_type;
  const nrv_u32 src_nid = head->src_nid;
  const nrv_u32 dst_nid = head->dst_nid;
  const nrv_u8 src_mid = head->src_mid;
  const nrv_u8 dst_mid = head->dst_mid;
  // The source is judged first, so when both ends are bad only the source is logged. A refusal
  // leaves two log lines: the detailed reason, then this one naming the end.
  if (!is_ignore_check(cmd_type, 1) && check_nid_mid(src_nid, src_mid) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "check source nid(%u) mid(%hhu) failed.", src_nid, src_mid);
    return -1;
  }
  if (is_ignore_check(cmd_type, 0)) return 0;
  if (check_nid_mid(dst_nid, dst_mid) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "check destination nid(%u) mid(%hhu) failed.", dst_nid, dst_mid);
    return -1;
  }
  return 0;
}

// Compares the type field alone, without module, cluster or process type. The field has 4 bits, so
// an expected type above 15 other than 126 never matches.
nrv_int nrv_msg_nid_ntype_check(nrv_u32 nid, nrv_u8 node_type) {
  if (node_type == kNodeType10 || node_type == NRV_NODE_TYPE_ANY) return 0;
  const nrv_u8 ntype = nrv_node_get_ntype_by_nid(nid);
  if (ntype != node_type) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "check nid(%u) ntype(%u) expect(%u) failed.", nid, static_cast<unsigned>(ntype),
                static_cast<unsigned>(node_type));
    return -1;
  }
  return 0;
}

}  // namespace nrv_frm
