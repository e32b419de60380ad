// Head builders of the storage-process message and the cluster id they put into node ids.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "net/agent_net_msg.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

// The size includes the terminating zero, so a path of 255 characters fits and one of 256 is
// refused.
constexpr size_t kPathMax = 256;
constexpr const char *kVfsDir = "/opt/norvane/vfs";
constexpr const char *kKvsDir = "/opt/norvane/kvs";

// "<dir>/conf/<kind>_<name>_<suffix>", as the deployment handlers name the instance files; empty
// when it would not fit in a 255-character path.
std::string InstanceFile(const char *dir, const char *kind, const char *name, const char *suffix) {
  // With dir "/opt/norvane/vfs", kind "vfs", name "7" and suffix "config.cfg" the format gives
  // "<rooted dir>/conf/vfs_7_config.cfg", where the rooted dir is what nrv_rooted makes of dir.
  char buf[kPathMax];
  std::string conf = std::string("/conf/") + kind;
  int n = snprintf(buf, sizeof(buf), "%s%s_%s_%s", nrv_rooted(dir).c_str(), conf.c_str(), name, suffix);
  // snprintf returns the length it wanted to write, without the terminator, so a result equal to
  // the buffer size already means a cut-off path. Returning an empty string keeps a truncated name
  // from opening some other file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(buf)) return {};
  return buf;
}

// A failed lookup becomes an empty string, the same signal InstanceFile uses, so ClusterIdFrom
// handles both in one place.
std::string MdcConfFile() {
  char buf[kPathMax];
  if (DumpMdcConfigFilePath(buf, sizeof(buf)) != 0) return {};
  return buf;
}

// Turns the empty path of a failed helper into DA_ERR_OPEN_FILE before any file is touched.
// Callers treat every nonzero result alike, and *cid is written only on success.
int ClusterIdFrom(const std::string &file, int *cid) {
  if (file.empty()) return DA_ERR_OPEN_FILE;
  return get_cluster_id(cid, file.c_str());
}

// The common tail of the VBS, VFS, KVS, iSCSI and OSD builders.
int FillHead(nrv_message_head_t *head, uint32_t src_nid, uint8_t dst_mid, uint32_t dst_nid, uint32_t cmd_type,
             uint32_t len, uint64_t request_id) {
  // This has to come before the segment is filled in, because it resets seg_num to 0. Its result
  // can be ignored here since the builders have already refused a null head.
  agent_set_msg_head(head, NRV_MID_AGENT, src_nid, dst_mid, dst_nid, cmd_type, NRV_MSG_NET_POINT, request_id);
  // len counts the whole message, head included, so a message of NRV_MSG_HEAD_LEN + 100 bytes gets
  // one segment of length 100. A len no larger than the head leaves seg_num at 0; without the test
  // the unsigned subtraction would wrap to a huge length.
  if (len > NRV_MSG_HEAD_LEN) {
    head->seg_num = 1;
    head->seg_desc[0].type = 1;
    head->seg_desc[0].length = len - NRV_MSG_HEAD_LEN;
  }
  return 0;
}

}  // namespace

// Packs three fields into one id: nno in bits 0 to 15, ntype in bits 16 to 19 and cid from bit 20
// up. For example cid 1, ntype 2 and nno 3 give 0x120003. Nothing is masked, so callers must keep
// nno below 65536 and ntype below 16, or they spill into the field above.
uint32_t nrv_node_generate_nid_uvo(uint32_t cid, uint32_t ntype, uint32_t nno) {
  return (cid << 20) | (ntype << 16) | nno;
}

// Fills the fixed part of the head and declares no segments. The seg_desc entries are not touched,
// so a caller with a body sets seg_num and the entries after this call, never before it.
int agent_set_msg_head(nrv_message_head_t *head, uint8_t src_mid, uint32_t src_nid, uint8_t dst_mid, uint32_t dst_nid,
                       uint32_t cmd_type, uint8_t net_point, uint64_t request_id) {
  if (head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "agent_set_msg_head fail,msg_head is null.");
    return -1;
  }
  head->dst_mid = dst_mid;
  head->dst_nid = dst_nid;
  head->src_mid = src_mid;
  head->src_nid = src_nid;
  head->cmd_type = cmd_type;
  head->net_point = net_point;
  head->seg_num = 0;
  head->request_id = request_id;
  head->magic = NRV_MSG_MAGIC;
  head->version = NRV_MSG_VERSION;
  head->handle_id = NRV_MSG_HANDLE_ID;
  head->crc = 0;
  head->head_crc = 0;
  head->try_id = 0;
  return 0;
}

// Reads the id from the NRV_GLOBAL section of the given file. A null output pointer gives 1 and a
// null path or failed read gives DA_ERR_OPEN_FILE; in both cases *cluster_id keeps its old value.
int get_cluster_id(int *cluster_id, const char *conf_path) {
  if (cluster_id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cluster_id is NULL.");
    return 1;
  }
  char value[1024] = {0};
  if (conf_path == nullptr || read_profile_string("NRV_GLOBAL", "g_cluster_id", value, sizeof(value), "", conf_path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read g_cluster_id fail.");
    return DA_ERR_OPEN_FILE;
  }
  *cluster_id = atoi(value);
  ORU_LOG(ORU_LOG_DEBUG, "g_cluster_id is : %d", *cluster_id);
  return 0;
}

// Unlike the builders that go through FillHead, this one takes a ready list of segments from the
// caller instead of deriving a single one from a length. A list longer than NRV_MSG_SEG_MAX is
// refused up front, which bounds the copy loop below.
int agent_set_mdc_head(nrv_message_head_t *head, uint32_t cmd_type, uint32_t mdc_nid, const seg_desc_t *seg_desc,
                       uint64_t req_id, uint32_t agent_id) {
  if (head == nullptr || seg_desc == nullptr || seg_desc->seg_num > NRV_MSG_SEG_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return -1;
  }
  int cid = 0;
  // The cluster id is read from the configuration on each call, before the head is written, so a
  // failure here leaves the head as it was.
  if (ClusterIdFrom(MdcConfFile(), &cid) != 0) return -1;
  agent_set_msg_head(head, NRV_MID_AGENT, agent_id, NRV_MID_MDC,
                     nrv_node_generate_nid_uvo(static_cast<uint32_t>(cid), NRV_NODE_TYPE_MDC, mdc_nid), cmd_type,
                     NRV_MSG_NET_POINT, req_id);
  // Must follow agent_set_msg_head, which has just set seg_num to 0.
  head->seg_num = seg_desc->seg_num;
  for (uint32_t i = 0; i < seg_desc->seg_num; ++i) {
    head->seg_desc[i].type = seg_desc->seg_desc[i].type;
    head->seg_desc[i].length = seg_desc->seg_desc[i].length;
  }
  return 0;
}

// Returns -1 for a null head or when neither configuration file yields a cluster id; otherwise the
// head is complete and len decides whether it announces a body.
int agent_set_vbs_head(nrv_message_head_t *head, const char *uvi_ip, uint32_t cmd_type, uint32_t vbs_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id) {
  (void)uvi_ip;  // the VBS files are named by the cluster serial and the node's own manager IP
  if (head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return -1;
  }
  int cid = 0;
  // The file named by the cluster serial is tried first. The one named by the manager IP, which
  // also has a different suffix, is read only if that fails, so the serial wins when both exist.
  if (ClusterIdFrom(InstanceFile(ORU_VBS_DIR, "vbs", g_agent_sys_val.g_cluster_sn, "config.cfg"), &cid) != 0 &&
      ClusterIdFrom(InstanceFile(ORU_VBS_DIR, "vbs", g_agent_sys_val.manager_ip, "conf.cfg"), &cid) != 0) {
    return -1;
  }
  return FillHead(head, agent_id, NRV_MID_VBS,
                  nrv_node_generate_nid_uvo(static_cast<uint32_t>(cid), NRV_NODE_TYPE_VBS, vbs_nid), cmd_type, len,
                  request_id);
}

int agent_set_vfs_head(nrv_message_head_t *head, const char *uvi_ip, uint32_t cmd_type, uint32_t vfs_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id) {
  (void)uvi_ip;
  if (head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return -1;
  }
  int cid = 0;
  // There is a single candidate here, named by the cluster serial, with no fallback to the manager
  // IP as in the VBS builder.
  if (ClusterIdFrom(InstanceFile(kVfsDir, "vfs", g_agent_sys_val.g_cluster_sn, "config.cfg"), &cid) != 0) return -1;
  return FillHead(head, agent_id, NRV_MID_VFS,
                  nrv_node_generate_nid_uvo(static_cast<uint32_t>(cid), NRV_NODE_TYPE_VFS, vfs_nid), cmd_type, len,
                  request_id);
}

int agent_set_kvs_head(nrv_message_head_t *head, const char *uvi_ip, uint32_t cmd_type, uint32_t kvs_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id) {
  // uvi_ip is required here because it names the instance file; the VBS and VFS builders ignore
  // theirs.
  if (head == nullptr || uvi_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return -1;
  }
  int cid = 0;
  if (ClusterIdFrom(InstanceFile(kKvsDir, "kvs", uvi_ip, "conf.cfg"), &cid) != 0) return -1;
  // The destination module is NRV_MID_VBSHB while the node id carries NRV_NODE_TYPE_KVS; the two
  // are separate fields and both go into the head.
  return FillHead(head, agent_id, NRV_MID_VBSHB,
                  nrv_node_generate_nid_uvo(static_cast<uint32_t>(cid), NRV_NODE_TYPE_KVS, kvs_nid), cmd_type, len,
                  request_id);
}

// Takes no agent id: the source is always NRV_AGENT_FIXED_NID, so callers need not draw one from
// the bitmap. The destination node id is of the VBS type.
int agent_set_iscsi_head(nrv_message_head_t *head, uint32_t cmd_type, uint32_t vbs_nid, uint32_t len, const char *ip,
                         uint64_t request_id) {
  if (head == nullptr || ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return -1;
  }
  // Any value other than IPv6 is treated as IPv4, so the index into g_inet_family is always one of
  // these two.
  int family = g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? IP_FAMILY_IPV6 : IP_FAMILY_IPV4;
  const char *loop = g_inet_family[family].loop_ip;
  // Compares only as many characters as the loopback address has, so an ip with further text
  // behind that address still counts as local.
  bool local = strncmp(ip, loop, strlen(loop)) == 0;
  // A local address takes the cluster id from the MDC configuration, any other from the VBS file
  // named by the cluster serial.
  std::string file = local ? MdcConfFile() : InstanceFile(ORU_VBS_DIR, "vbs", g_agent_sys_val.g_cluster_sn, "config.cfg");
  int cid = 0;
  if (ClusterIdFrom(file, &cid) != 0) return -1;
  return FillHead(head, NRV_AGENT_FIXED_NID, NRV_MID_ISCSI,
                  nrv_node_generate_nid_uvo(static_cast<uint32_t>(cid), NRV_NODE_TYPE_VBS, vbs_nid), cmd_type, len,
                  request_id);
}

int agent_set_osd_head(nrv_message_head_t *head, uint32_t cmd_type, uint32_t osd_nid, uint32_t len,
                       uint64_t request_id, uint32_t agent_id) {
  if (head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return -1;
  }
  // osd_nid is used as a complete node id, with no cluster id or type packed in. No configuration
  // is read, so a null head is the only way this builder fails.
  return FillHead(head, agent_id, NRV_MID_RSM, osd_nid, cmd_type, len, request_id);
}
