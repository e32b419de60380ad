// The request body of 0xF85: [L][network type name: L][N][N x (64-byte begin IP, 64-byte end IP)], all
// optional, read front to back without reading past the body.
#include <string.h>

#include <string>

#include "net_module/net_config_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kSegmentTextLen = 64;
constexpr size_t kSegmentLen = 2 * kSegmentTextLen;

}  // namespace

int AnalyzeQueryNetworkBody(const nrv_u8 *body, size_t len, nrv_u32 *count, char (&list)[NET_SEGMENT_LIST_LEN]) {
  *count = 0;
  list[0] = '\0';
  if (body == nullptr || len <= 1) return 0;
  size_t name_len = body[0];
  size_t pos = (name_len > 0 && name_len + 1 < len) ? 1 + name_len : 1;  // the name is not used further
  if (len - pos < 2) return 0;
  size_t n = body[pos++];
  size_t need = pos + kSegmentLen * n;
  ORU_LOG(ORU_LOG_INFO, "processNetworkConfigQueryMsg exist ip segment,num:%d,(total_len:%zu,rest len:%zu)",
          static_cast<int>(n), len, need);
  // The segments count only when at least one byte follows the last of them.
  if (n == 0 || len <= need) return 0;
  std::string joined;
  for (size_t i = 0; i < n; ++i) {
    const char *seg = reinterpret_cast<const char *>(body + pos + i * kSegmentLen);
    if (i > 0) joined += ",";
    joined.append(seg, strnlen(seg, kSegmentTextLen - 1));
    joined += "-";
    joined.append(seg + kSegmentTextLen, strnlen(seg + kSegmentTextLen, kSegmentTextLen - 1));
  }
  if (joined.size() >= sizeof(list)) {
    ORU_LOG(ORU_LOG_ERROR, "ip segment list too long (%zu bytes, num:%zu)", joined.size(), n);
    return DA_ERR_PARA;
  }
  memcpy(list, joined.c_str(), joined.size() + 1);
  *count = static_cast<nrv_u32>(n);
  return 0;
}
