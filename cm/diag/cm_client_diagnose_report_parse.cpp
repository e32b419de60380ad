// The reportDs words into a DS report record, with the rewrite of an ignore-list version of -1.
#include <stdio.h>
#include <string.h>

#include <string>

#include "cm_client_diagnose_ops.h"
#include "cm_client_diagnose_util.h"
#include "common/cm_log.h"
#include "tvax_sys.h"

using cmc_diag::atoi_u32;
using cmc_diag::copy_field;

namespace {
// Fills one report record from words in the order client id, key, value and an optional DS name.
// The key is copied first because it decides whether the value is rewritten, and the length is
// taken from the value as copied. A failed step returns -1 and can leave the record partly filled.
constexpr char kIgnoreHbList[] = "lsk_ignore_hb_list";
}  // namespace

int32 CmClientDbgRportDsKvParseParam(int32 argc, char **argv, u32 *clientId, CM_DS_REPORT_INFO_S *reportInfo) {
  if (argc < 3 || clientId == nullptr || reportInfo == nullptr) return -1;
  *clientId = atoi_u32(argv[0]);
  CM_KV_S &kv = reportInfo->kv;
  if (!copy_field(kv.key, sizeof(kv.key), argv[1])) {
    CM_LOG(CM_LOG_ERR, "String copy failed.");
    return -1;
  }
  const char *value = argv[2];
  // Declared outside the block below because value may point into it until the copy into kv.value.
  char rewritten[CM_KV_VALUE_LEN];
  if (strncmp(kv.key, kIgnoreHbList, CM_KV_KEY_LEN) == 0) {
    // <version>;<list>: a version of -1 is sent as its unsigned form.
    const char *first = value + strspn(value, ";");
    const size_t first_len = strcspn(first, ";");
    if (first_len == 0) return -1;
    const std::string version(first, first_len);
    // For "-1;5,6" the version is "-1" and the record gets "18446744073709551615;5,6"; a version
    // such as 7 leaves the value as typed.
    if (tvax_str_tos64(version.c_str()) == -1) {
      const char *rest = first[first_len] == ';' ? first + first_len + 1 : first + first_len;
      const int n = snprintf(rewritten, sizeof(rewritten), "%llu;%s", static_cast<unsigned long long>(-1LL), rest);
      if (n < 0) {
        CM_LOG(CM_LOG_ERR, "Snprinf kv failed, ret: %d.", n);
        return -1;
      }
      value = rewritten;
    }
  }
  if (!copy_field(kv.value, sizeof(kv.value), value)) {
    CM_LOG(CM_LOG_ERR, "String copy failed.");
    return -1;
  }
  // The length counts the terminating null, so "abc" gives 4.
  kv.valueLen = static_cast<u32>(strlen(kv.value) + 1);
  if (argc == 4 && !copy_field(reportInfo->dsName, sizeof(reportInfo->dsName), argv[3])) {
    CM_LOG(CM_LOG_ERR, "String copy failed.");
    return -1;
  }
  return 0;
}
