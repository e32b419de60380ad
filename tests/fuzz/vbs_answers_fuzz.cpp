// The MDC's VBS answers (the VBS list of 0x32 and the VBS view of 0x113) on arbitrary bytes, in both
// record forms: an answer that passes its check is turned into records without reading past it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "handlers/vbs_mdc.h"
#include "handlers/vbs_queries.h"
#include "utility/oru_dir.h"

// The address helpers' file readers are not reached by these answers.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the node's record form; the rest is the answer, head included.
  g_agent_sys_val.cluster_ip_family = data[0] & 1;
  const char *answer = reinterpret_cast<const char *>(data + 1);
  const uint32_t len = static_cast<uint32_t>(size - 1);
  if (norvane_agent_check_query_vbs_resp(answer, len) == 0) {
    const uint16_t n = norvane_agent_get_vbs_num_from_query_vbs_resp(answer);
    std::vector<vbs_info_t> out(n + 1u);
    norvane_agent_translate_vbs_info(answer + 112, n, out.data());
  }
  if (norvane_agent_query_vbs_view_check_mdc_resp(answer, len) == 0) {
    norvane_agent_rsp_hdr rsp{};
    if (norvane_agent_query_vbs_view_gen_resp(answer, &rsp) == 0) free(rsp.value);
  }
  return 0;
}
