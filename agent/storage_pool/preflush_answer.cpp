// The preflush and flush answer: the script's progress text turned into the answer body, and the
// script's result mapped to a status.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "storage_pool/pool_media_cmds.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

int trans_errorcode(int status) {
  switch (status) {
    case 1:
      return NRV_ERROR_CACHE_READ_CONFIG_FAIL;
    case 2:
      return NRV_ERROR_CACHE_NODE_NOT_IN_CLUSTER;
    case 3:
      return NRV_ERROR_CACHE_GET_ALL_POOL_INFO_FAIL;
    case 4:
      return NRV_ERROR_CACHE_GET_CERTAIN_POOL_INFO_FAIL;
    default:
      return -1;
  }
}

int construct_preflush_ssd_cache_ret(const char *p_resp, norvane_agent_rsp_hdr *p_rsp) {
  if (p_resp == nullptr || p_rsp == nullptr) return DA_ERR_INNER_ERROR;
  free(p_rsp->value);
  p_rsp->value = nullptr;
  p_rsp->length = sizeof(agt_start_preflush_osd_metadata_rsp_t);
  auto *body = static_cast<uint8_t *>(calloc(1, p_rsp->length));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed.");
    p_rsp->length = 0;
    return DA_ERR_MALLOC_FAIL;
  }
  p_rsp->value = body;
  std::string text(p_resp);
  uint16_t num = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    int pool = 0, result = 0, progress = 0;
    char sn[64] = {0};
    if (sscanf(item.c_str(), "%10d@%63[^@]@%10d@%3d@", &pool, sn, &result, &progress) != 4) {
      ORU_LOG(ORU_LOG_ERROR, "sscanf_s fail,p_char:%s", item.c_str());
      return DA_ERR_INNER_ERROR;
    }
    const uint32_t old_len = p_rsp->length;
    auto *grown = static_cast<uint8_t *>(calloc(1, old_len + sizeof(preflush_osd_metadata_info_t)));
    if (grown == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "realloc failed.");
      return DA_ERR_MALLOC_FAIL;
    }
    memcpy(grown, p_rsp->value, old_len);
    free(p_rsp->value);
    p_rsp->value = grown;
    p_rsp->length = old_len + sizeof(preflush_osd_metadata_info_t);
    preflush_osd_metadata_info_t entry{};
    entry.pool_id = static_cast<uint16_t>(pool);
    entry.progress = static_cast<uint16_t>(progress);
    entry.result = result;
    snprintf(entry.osd_sn, sizeof(entry.osd_sn), "%s", sn);
    memcpy(grown + old_len, &entry, sizeof(entry));
    ++num;
  }
  memcpy(p_rsp->value, &num, sizeof(num));
  ORU_LOG(ORU_LOG_INFO, "construct_preflush_ssd_cache_ret:osd_num:%d.", num);
  return 0;
}
