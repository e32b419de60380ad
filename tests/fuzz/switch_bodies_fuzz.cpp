// The first input byte chooses the decoder of a storage switch body: 0 the ESN list of the TRIM and
// forced write-back queries (exact length), 1 the SPDK query, 2 the instance query. An accepted list
// never holds more than 96 ESNs, each under 64 characters, and fits the body.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "handlers/storage_switch.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t len = size - 1;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  norvane_agent_req_hdr req{0xB28, static_cast<uint32_t>(len), 0, len == 0 ? nullptr : body};
  std::vector<std::string> esns;
  int ret = 0;
  switch (data[0] % 3) {
    case 0:
      ret = AnalyzeReqEsnInfo(&req, &esns);
      if (ret == 0) check(!esns.empty() && len == 2 + 64 * esns.size());
      break;
    case 1: {
      const char *query = nullptr;
      ret = analyze_spdk_request(&req, &query, &esns);
      if (ret == 0) check(query != nullptr && (esns.empty() || len >= 6 + 64 * esns.size()));
      break;
    }
    default:
      ret = AnalyzeGetInstanceRequest(&req, &esns);
      if (ret == 0) check(len == 64 ? esns.size() == 1 : (!esns.empty() && len >= 2 + 64 * esns.size()));
      break;
  }
  if (ret != 0) check(esns.empty());
  check(esns.size() <= ESN_ARRAY_MAX);
  for (const std::string &e : esns) check(e.size() < 64);
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
