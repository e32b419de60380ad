// "query node config parameter" (3872): a table of parameter names, each with the function that writes
// its current value as text.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "config/oru_runtime_cfg.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

const config_parameter_op_func g_config_param_op_func[] = {
    {"enable_sub_health_monitor", get_net_subhealth_switch},
};
const size_t g_config_param_op_func_num = sizeof(g_config_param_op_func) / sizeof(g_config_param_op_func[0]);

int norvane_agent_query_config_parameter(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "query config parameter is null.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_config_parameter start");
  p_rsp->status = 0;
  p_rsp->length = 0;
  char *key = static_cast<char *>(ORU_ZMALLOC(CONFIG_PARAM_LEN));
  if (key == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc param_key failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  if (p_req->length < BodyLayoutSize(kQueryConfigParamBody, p_req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "parameter invalid, less length(%d)", static_cast<int>(p_req->length));
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    UVO_MEM_FREE(key);
    return 1;
  }
  memcpy(key, p_req->value, CONFIG_PARAM_LEN);
  key[CONFIG_PARAM_LEN - 1] = '\0';
  char *value = static_cast<char *>(ORU_ZMALLOC(CONFIG_PARAM_LEN));
  if (value == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc param_value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    UVO_MEM_FREE(key);
    return 1;
  }
  for (size_t i = 0; i < g_config_param_op_func_num; ++i) {
    const config_parameter_op_func &row = g_config_param_op_func[i];
    if (strncmp(row.name, key, CONFIG_PARAM_LEN) != 0) continue;
    int ret = row.func(key, value);
    p_rsp->status = 0;
    p_rsp->length = CONFIG_PARAM_LEN;
    p_rsp->value = reinterpret_cast<uint8_t *>(value);
    UVO_MEM_FREE(key);
    return ret;
  }
  ORU_LOG(ORU_LOG_ERROR, "cannot find parameter(%s) value", key);
  p_rsp->status = DA_FAIL;
  UVO_MEM_FREE(key);
  UVO_MEM_FREE(value);
  return 1;
}
