/*
 * Routes a received devmon message by command type to a handler that negotiates, subscribes links,
 * sets a switch or records an OSD, then frees the message. nrv_handle_msg is the entry; it
 * searches a table, after testing two storm types whose handler has a different signature.
 * Handlers read segment 0 at fixed offsets once its length is checked. A reply is queued on the
 * client node first and then pushed with nrv_msg_put.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_link.h"
#include "utility/oru_sub_health_log.h"

namespace {
// Byte sizes of a subscription body: the fixed part ends right after the pair count, 145 + 4 = 149
// for IPv4 and 265 + 4 = 269 for IPv6, and the address pairs follow it back to back.
constexpr nrv_u32 kIpv4SubFixed = 149;
constexpr nrv_u32 kIpv4PairLen = 8;
constexpr nrv_u32 kIpv6SubFixed = 269;
constexpr nrv_u32 kIpv6PairLen = 128;
constexpr nrv_u32 kIpv6PairMax = 1024;

// The body is segment 0; absent when the message has no segment.
const char *Body(const nrv_message_block_t *msg, nrv_u32 *len) {
  *len = msg->head.seg_num >= 1 ? msg->head.seg_desc[0].length : 0;
  return msg->head.seg_num >= 1 ? msg->seg_buf[0] : nullptr;
}

// Copies instead of casting because fields sit at unaligned offsets, such as the version at byte
// 9. No byte swap is done, so the value is taken in host order.
nrv_u32 ReadU32(const char *p) {
  nrv_u32 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// A peer silent for idle seconds is probed every interval seconds, count times; 300, 5 and 5 give
// it up after roughly 325 seconds. The values matter only while SO_KEEPALIVE is on for the socket,
// and a failure here does not stop the negotiation.
void SetSocketKeepAlivePara(int fd, int idle, int interval, int count) {
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set keepalive para failed. fd=%#x", static_cast<unsigned>(fd));
  }
}

int handle_nego_msg(nrv_client_node *cn, nrv_message_block_t *msg) {
  if (cn->cn_status != CN_ACCEPTED) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "The client node'status is error. cn_status = %d.\n", cn->cn_status);
    return -1;
  }
  SetSocketKeepAlivePara(cn->fd, 300, 5, 5);
  nrv_message_block_t *ack = nrv_construct_nego_ack(msg->head.src_nid, msg->head.src_mid, msg->head.net_point);
  if (ack == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "cannot alloc nego ack msg.\n");
    return -1;
  }
  nrv_add_devmon_msg(cn, ack);
  nrv_msg_put(cn);
  // Moved on only once the ack is queued: a failed allocation leaves CN_ACCEPTED, so the peer can
  // negotiate again, while a second request after success is refused with -1.
  cn->cn_status = CN_NEGOTIATED;
  cn->peer_nid = static_cast<int>(msg->head.src_nid);
  devmon_tesk_nego_event(cn, &msg->head);
  return 0;
}

int handle_subcribe_msg(nrv_client_node *, nrv_message_block_t *msg) {
  nrv_u32 len = 0;
  const char *body = Body(msg, &len);
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:NULL pointer.\n", __func__);
    return -1;
  }
  // With the switch off a request is dropped but reported as handled, so 0 does not mean that
  // links were added.
  if (devmon_get_sub_health_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "sub_health_switch is close\n");
    return 0;
  }
  bool v6 = g_agent_sys_val.storage_ip_family == 1;
  if (g_agent_sys_val.storage_ip_family != 0 && !v6) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "never be here");
    return -1;
  }
  nrv_u32 fixed = v6 ? kIpv6SubFixed : kIpv4SubFixed;
  nrv_u32 pair_len = v6 ? kIpv6PairLen : kIpv4PairLen;
  // Nothing is read past the received body.
  if (len < fixed) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length:%u", len);
    return -1;
  }
  nrv_u8 plane = static_cast<nrv_u8>(body[v6 ? 128 : 8]);
  nrv_u32 version = ReadU32(body + (v6 ? 129 : 9));
  nrv_u32 cnt;
  // Version 1 carries one pair whatever the count field holds, yet the fixed part must still be
  // complete: an IPv4 request needs 149 + 8 = 157 bytes.
  if (version == 1) {
    cnt = 1;
  } else if (version == 2) {
    cnt = ReadU32(body + (v6 ? 265 : 145));
    if (v6 && cnt > kIpv6PairMax) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ip pair cnt %d is invalid!", static_cast<int>(cnt));
      return -1;
    }
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s:unknown version.\n", __func__);
    return 0;
  }
  // Widened to 64 bits because an IPv4 count has no limit of its own: 0x20000000 pairs of 8 bytes
  // would wrap to 0 in 32 bits and pass. The subtraction cannot wrap, since len >= fixed was
  // checked above.
  if (static_cast<nrv_u64>(cnt) * pair_len > len - fixed) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ip pair cnt %u does not fit the body length %u", cnt, len);
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "link subscription: %u pairs, storage_net_type %u", cnt, plane);
  return v6 ? add_ipv6_link_vector(body + fixed, cnt, plane) : add_ipv4_link_vector(body + fixed, cnt, plane);
}

// Stores 1 only for the value 1; 0, 2 or anything else stores 0. A message without a segment has
// length 0 and is refused by the length test, so the null test covers a segment whose buffer is
// missing.
int SetSwitch(nrv_message_block_t *msg, std::atomic<int> *sw, const char *name, bool short_null_text = false) {
  nrv_u32 len = 0;
  const char *body = Body(msg, &len);
  if (len < 4) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length:%u", len);
    return -1;
  }
  if (body == nullptr) {
    if (short_null_text) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length,but buff null");
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length:%u but buff null", len);
    }
    return -1;
  }
  nrv_u32 value = ReadU32(body);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set %s switch, value(%u)", name, value);
  sw->store(value == 1 ? 1 : 0);
  return 0;
}

int handle_agent_set_subhealth_switch(nrv_client_node *, nrv_message_block_t *msg) {
  int r = SetSwitch(msg, &g_sub_health_switch, "sub_health");
  if (r == 0 && devmon_get_sub_health_switch() == 1) update_nic_status();
  return r;
}
int handle_agent_set_udp_check_switch(nrv_client_node *, nrv_message_block_t *msg) {
  return SetSwitch(msg, &g_udp_check_switch, "udp_check");
}
int handle_agent_set_conn_detect_switch(nrv_client_node *, nrv_message_block_t *msg) {
  return SetSwitch(msg, &g_conn_detect_switch, "conn_detect", true);
}
int handle_agent_set_local_drop_switch(nrv_client_node *, nrv_message_block_t *msg) {
  return SetSwitch(msg, &g_local_drop_switch, "local_drop");
}
int handle_agent_set_nic_down_switch(nrv_client_node *, nrv_message_block_t *msg) {
  return SetSwitch(msg, &g_nic_down_switch, "nic_down");
}
int handle_agent_set_speed_down_switch(nrv_client_node *, nrv_message_block_t *msg) {
  return SetSwitch(msg, &g_speed_down_switch, "speed_down");
}
int handle_agent_set_pfc_storm_switch(nrv_message_block_t *msg, int type) {
  return SetSwitch(msg, type == 0 ? &g_pfc_storm_switch : &g_pause_storm_switch, type == 0 ? "pfc_storm" : "pause_storm");
}

void notify_to_osd(nrv_client_node *cn, nrv_u8 mid) {
  nrv_message_block_t *rsp = nrv_message_alloc();
  if (rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Allocate message failed.\n");
    return;
  }
  // calloc leaves the 28 bytes after "done" zero, so the whole 32-byte segment is defined. On
  // failure the block is freed here, as it has not been queued yet.
  rsp->seg_buf[0] = static_cast<char *>(calloc(1, 32));
  if (rsp->seg_buf[0] == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to malloc for osd_info_rsp!");
    nrv_message_free(rsp);
    return;
  }
  memcpy(rsp->seg_buf[0], "done", 4);
  rsp->head.cmd_type = DEVMON_CMD_OSD_INFO_RSP;
  rsp->head.net_point = 19;
  rsp->head.dst_mid = mid;
  rsp->head.seg_num = 1;
  rsp->head.seg_desc[0].type = 1;
  rsp->head.seg_desc[0].length = 32;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "start to respone osd!");
  nrv_add_devmon_msg(cn, rsp);
  nrv_msg_put(cn);
}

// Returns 0 on all paths, so a rejected message shows up only in the log and in the absence of the
// "done" reply.
int devmon_agent_handler_osd_info(nrv_client_node *cn, nrv_message_block_t *msg) {
  nrv_u32 len = 0;
  const char *body = Body(msg, &len);
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "subcribe msg is invalid\n");
    return 0;
  }
  int family = g_agent_sys_val.storage_ip_family;
  // The ESN field takes 64 bytes at offset 16 or 136, so IPv4 needs 80 bytes and IPv6 200. An
  // unknown family takes the IPv4 size here and is refused further down.
  nrv_u32 need = family == 1 ? 136 + 64 : 16 + 64;
  if (len < need) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length:%u", len);
    return 0;
  }
  osd_ip_info_v42 info{};
  strcpy(info.name, "OSD");
  info.nid = ReadU32(body);
  info.port = ReadU32(body + 4);
  const char *esn;
  if (family == 0) {
    in_addr a{};
    a.s_addr = ReadU32(body + 8);
    inet_ntop(AF_INET, &a, info.ip, sizeof(info.ip));
    esn = body + 16;
  } else if (family == 1) {
    memcpy(info.ip, body + 12, 60);  // terminated: the record's field is 64 bytes
    esn = body + 136;
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get storage_ipv6 invalid");
    return 0;
  }
  memcpy(info.esn, esn, sizeof(info.esn) - 1);  // the ESN stays terminated within its 64 bytes
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "osd nid:%d,port:%d,esn:%s", static_cast<int>(info.nid),
                     static_cast<int>(info.port), info.esn);
  add_osd_info_to_list(info);
  notify_to_osd(cn, msg->head.src_mid);
  return 0;
}

struct devmon_msg_op {
  nrv_u32 type;
  int (*func)(nrv_client_node *cn, nrv_message_block_t *msg);
};
// The first row with a matching type wins. A new row also needs the count in the assertion below
// raised.
const devmon_msg_op devmonMsgOpFunc[] = {
    {DEVMON_CMD_NEGO, handle_nego_msg},
    {DEVMON_CMD_SUBSCRIBE, handle_subcribe_msg},
    {0x2c, handle_agent_set_subhealth_switch},
    {0x54, handle_agent_set_udp_check_switch},
    {0x56, handle_agent_set_conn_detect_switch},
    {0x3c, handle_agent_set_local_drop_switch},
    {0x3e, handle_agent_set_nic_down_switch},
    {0x50, handle_agent_set_speed_down_switch},
    {0x38, devmon_tesk_handler},
    {0x41, devmon_tesk_handler},
    {0x42, devmon_tesk_handler},
    {0x44, devmon_tesk_handler},
    {DEVMON_CMD_OSD_INFO, devmon_agent_handler_osd_info},
};
static_assert(sizeof(devmonMsgOpFunc) / sizeof(devmonMsgOpFunc[0]) == 13);
}  // namespace

// Returns null if no block can be had. net_point 23 is echoed, while any other value, say 7, is
// answered with 19.
nrv_message_block_t *nrv_construct_nego_ack(nrv_u32 dst_nid, nrv_u8 dst_mid, nrv_u8 net_point) {
  nrv_message_block_t *ack = nrv_message_alloc();
  if (ack == nullptr) return nullptr;
  ack->head.cmd_type = DEVMON_CMD_NEGO_ACK;
  ack->head.dst_nid = dst_nid;
  ack->head.dst_mid = dst_mid;
  ack->head.src_nid = DEVMON_SRC_NID;
  ack->head.net_point = net_point == 23 ? 23 : 19;
  return ack;
}

// Takes ownership of msg: a non-null message is freed before returning, even when cn is null, so
// the caller must not touch it again and a handler must copy what it wants to keep. Returns the
// handler's result, or -1 for a null argument or an unknown type.
int nrv_handle_msg(nrv_client_node *cn, nrv_message_block_t *msg) {
  if (msg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Param msg error.NULL pointer.\n");
    return -1;
  }
  int ret = -1;
  nrv_u32 type = msg->head.cmd_type;
  if (cn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Param cn error.NULL pointer.\n");
  } else if (type == 0x3a || type == 0x3b) {
    ret = handle_agent_set_pfc_storm_switch(msg, type == 0x3a ? 0 : 1);
  } else {
    bool found = false;
    for (const devmon_msg_op &row : devmonMsgOpFunc) {
      if (row.type == type) {
        ret = row.func(cn, msg);
        found = true;
        break;
      }
    }
    if (!found) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "Not NRV_CMD_NET_MONITOR_SUBCRIBE msg, type=%u DROP!", type);
  }
  nrv_message_free(msg);
  return ret;
}
