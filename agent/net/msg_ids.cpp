// Request ids and agent node ids, shared by every client of the storage processes and guarded by
// g_vbs_mutex (which also guards the VBS client table).
#include <pthread.h>
#include <string.h>

#include "core/agent_node.h"
#include "net/agent_net_msg.h"
#include "utility/oru_log.h"

namespace {

// Each byte holds eight ids, so the highest one is 8 * 8191 = 65528, or 0x9FFF8, which still fits
// in the low 16 bits.
constexpr int kNidMapBytes = 8191;
// Bytes 0 and 1 would give ids 0x90001..0x90010, which include the fixed agent id 0x90009.
constexpr int kNidFirstByte = 2;

uint64_t G_REQUESTID = 1;
unsigned char G_NID_MAP[kNidMapBytes];

// Holds g_vbs_mutex for the enclosing scope, so early returns release it too. The functions below
// take it themselves, so they are not meant to be called with it already held.
class VbsLock {
 public:
  VbsLock() { pthread_mutex_lock(&g_vbs_mutex); }
  ~VbsLock() { pthread_mutex_unlock(&g_vbs_mutex); }
  VbsLock(const VbsLock &) = delete;
  VbsLock &operator=(const VbsLock &) = delete;
};

}  // namespace

uint64_t op_net_alloc_req_id() {
  VbsLock lock;
  uint64_t id = G_REQUESTID;
  G_REQUESTID = id + 1;
  // NRV_REQ_ID_MAX itself is still handed out; the id after it is 1, so the wrap skips 0.
  if (G_REQUESTID > NRV_REQ_ID_MAX) G_REQUESTID = 1;
  return id;
}

// Hands out the lowest free id by scanning the bitmap under the lock. On an empty map that is byte
// 2, bit 0: 8 * 2 + 0 + 1 = 17, giving 0x90011. When all bits are taken it returns 1 and leaves
// *agent_id unchanged.
int net_alloc_agent_node_id(uint32_t *agent_id) {
  if (agent_id == nullptr) return 1;
  VbsLock lock;
  for (int i = kNidFirstByte; i < kNidMapBytes; ++i) {
    if (G_NID_MAP[i] == 0xFF) continue;
    for (int b = 0; b < 8; ++b) {
      unsigned char mark = static_cast<unsigned char>(1u << b);
      if ((G_NID_MAP[i] & mark) != 0) continue;
      G_NID_MAP[i] |= mark;
      *agent_id = 0x90000u | static_cast<uint32_t>(8 * i + b + 1);
      ORU_LOG(ORU_LOG_DEBUG, "malloc nid is 0x%x", *agent_id);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "no free agent node id");
  oru_hex_log(ORU_LOG_ERROR, __FILE__, __LINE__, __func__, G_NID_MAP, kNidMapBytes);
  return 1;
}

void net_release_agent_node_id(uint32_t agent_id) {
  uint32_t n = agent_id & 0xFFFFu;
  // Ids outside the bitmap's range (the fixed id among them) were never drawn from it.
  if ((agent_id & 0xFFFF0000u) != 0x90000u || n < 8u * kNidFirstByte + 1 || n > 8u * kNidMapBytes) {
    ORU_LOG(ORU_LOG_ERROR, "agent id 0x%x is not from the bitmap", agent_id);
    return;
  }
  VbsLock lock;
  // Reverses the allocation formula: for 0x90011, n is 17, so (17 - 1) / 8 selects byte 2 and (17
  // - 1) % 8 bit 0.
  G_NID_MAP[(n - 1) / 8] &= static_cast<unsigned char>(~(1u << ((n - 1) % 8)));
}

int net_alloc_req_meta(req_meta_data *meta) {
  if (meta == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get req id begin");
  uint64_t id = op_net_alloc_req_id();
  ORU_LOG(ORU_LOG_DEBUG, "get node id begin");
  uint32_t agent_id = 0;
  // The request id drawn above is simply spent if this fails, and meta is not written. A
  // successful call must be paired with net_release_req_meta, or the node id stays marked as used.
  if (net_alloc_agent_node_id(&agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get node end");
  meta->req_id = id;
  meta->agent_id = agent_id;
  return 0;
}

void net_release_req_meta(req_meta_data *meta) {
  if (meta == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req_meta is null");
    return;
  }
  ORU_LOG(ORU_LOG_DEBUG, "release agent id (0x%x)", meta->agent_id);
  // Only the node id goes back; request ids come from a counter and are not returned.
  net_release_agent_node_id(meta->agent_id);
  ORU_LOG(ORU_LOG_DEBUG, "end agent id (0x%x)", meta->agent_id);
}

void TEST_net_set_next_req_id(uint64_t id) {
  VbsLock lock;
  G_REQUESTID = id;
}

void TEST_net_reset_agent_node_ids() {
  VbsLock lock;
  memset(G_NID_MAP, 0, sizeof(G_NID_MAP));
}
