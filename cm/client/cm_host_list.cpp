// Reading a host list of CM servers.
#include "cm_host_list.h"

#include <string.h>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "cpp/cm_string_util.h"
#include "safemem.h"

namespace {

constexpr int32 kEntryLen = CM_SERVER_IP_LEN;  // 255 characters and the terminator

}  // namespace

void cm_parse_ip_info_from_str(const char *cm_url, cm_server_ip_info_s *cm_info) {
  if (cm_url == nullptr || cm_info == nullptr) return;
  const int ret = sscanf_s(cm_url, "%u:%s", &cm_info->ls_id, cm_info->ip, sizeof(cm_info->ip));
  if (ret <= 0) CM_LOG(CM_LOG_ERR, "CM: sscanf_s failed, ret = %d.", ret);
}

s32 cm_get_ip_info(const char *host, cm_server_ip_info_s *server_ip_array, u32 *cm_num) {
  if (host == nullptr || server_ip_array == nullptr || cm_num == nullptr || host[0] == '\0') return -1;
  auto *host2 = static_cast<char *>(cm_malloc_os(CM_HOST_LIST_LEN));
  if (host2 == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for host2 failed");
    return -1;
  }
  if (memset_s(host2, CM_HOST_LIST_LEN, 0, CM_HOST_LIST_LEN) != EOK) {
    CM_LOG(CM_LOG_ERR, "memset_s return failed");
    cm_free_os(host2);
    return -1;
  }
  // Looking one character past the buffer size makes an over-long host visible: its length then
  // exceeds the buffer and strncpy_s refuses it instead of cutting it.
  size_t len = strnlen(host, CM_HOST_LIST_LEN + 1);
  if (len > 0 && len <= CM_HOST_LIST_LEN && host[len - 1] == ',') --len;
  const errno_t rc = strncpy_s(host2, CM_HOST_LIST_LEN, host, len);
  if (rc != EOK) {
    CM_LOG(CM_LOG_ERR, "strncpy failed, ret = %d.", rc);
    cm_free_os(host2);
    return -1;
  }
  u32 num = 0;
  char *pos = host2;
  char entry[kEntryLen];
  // A host of just "," is empty once its comma is dropped, so the loop never runs and the result
  // is 0 with a count of 0.
  while (*pos != '\0' && num < CM_MAX_SERVER_NUM) {
    pos = get_str_by_token(pos, entry, kEntryLen, ',');
    cm_parse_ip_info_from_str(entry, &server_ip_array[num]);
    ++num;
    // An entry cut at its length limit is skipped to its end, so that its rest is not read as a server.
    while (*pos != '\0' && *pos != ',') ++pos;
    if (*pos == '\0') break;
    // Steps over the comma; this needs get_str_by_token to stop on the comma and not behind it.
    ++pos;
  }
  *cm_num = num;
  cm_free_os(host2);
  return 0;
}
