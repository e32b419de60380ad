// The body of command 0x450: one pool_param_t as the wire packs it, network order.
#include "version/v1/pool_param_body.h"

#include <arpa/inet.h>
#include <string.h>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

uint16_t be16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof(v));
  return ntohs(v);
}

uint32_t be32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return ntohl(v);
}

}  // namespace

int storage_pool_parameter_decode(const uint8_t *body, uint32_t len, pool_param_t *out) {
  if (body == nullptr || out == nullptr || len != POOL_PARAM_BODY_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid, p_req->value is NULL or length(%d) is incorrect!",
            static_cast<int>(len));
    return DA_ERR_PARA;
  }
  *out = pool_param_t{};
  out->own_side = body[0];
  out->poolId = be16(body + POOL_PARAM_OFF_POOL_ID);
  out->storageMinSsdSize = be32(body + POOL_PARAM_OFF_MIN_SSD);
  out->storageMinOsdSize = be32(body + POOL_PARAM_OFF_MIN_OSD);
  out->stoarge_type = body[POOL_PARAM_OFF_TYPE];
  out->ssd_media_num = be32(body + POOL_PARAM_OFF_MEDIA_NUM);
  out->serviceType = be16(body + POOL_PARAM_OFF_SERVICE_TYPE);
  if (out->ssd_media_num > POOL_SSD_ESN_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length:%d ssd_media_num:%u", static_cast<int>(len), out->ssd_media_num);
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "param:poolid:%hu,minssdsize:%u,minosdsize:%u,storage_type:%hhu, serviceType:%hu", out->poolId,
          out->storageMinSsdSize, out->storageMinOsdSize, out->stoarge_type, out->serviceType);
  for (uint32_t i = 0; i < out->ssd_media_num; ++i) {
    char *sn = out->ssd_esns[i].card_sn;
    memcpy(sn, body + POOL_PARAM_OFF_ESNS + static_cast<size_t>(i) * POOL_SSD_ESN_LEN, POOL_SSD_ESN_LEN - 1);
    sn[POOL_SSD_ESN_LEN - 1] = '\0';
    ORU_LOG(ORU_LOG_INFO, "media esn:%s", sn);
  }
  return 0;
}

