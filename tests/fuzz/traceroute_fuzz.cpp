// The traceroute check's inputs: the management service's JSON request (batched) and the network
// script's answer (records of storage address, source address and result). The first input byte picks
// the reader. Batches hold at most 17 addresses, as many ports as addresses; an accepted answer adds
// only the failed records.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handlers/traceroute_check.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

// The script run the readers never reach.
std::string OruShellQuote(std::string_view) { __builtin_trap(); }
int DumpOruScriptDirPath(char *, size_t) { __builtin_trap(); }
void shell_operate_with_size(const char *, nrv_s32 *, char *, size_t, int) { __builtin_trap(); }

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    // A heap block of exactly the body's length, so that any read past it stops the run.
    char *body = static_cast<char *>(malloc(size - 1 == 0 ? 1 : size - 1));
    memcpy(body, data + 1, size - 1);
    std::vector<traceroute_batch> batches;
    std::string protocol, type;
    if (traceroute_plan(body, size - 1, &batches, &protocol, &type) == 0) {
      for (const traceroute_batch &b : batches) {
        check(b.count >= 1 && b.count <= kTracerouteBatchAbove + kTracerouteGroupAddrs);
        check(std::count(b.ports.begin(), b.ports.end(), ',') == b.count);
      }
    } else {
      check(batches.empty());
    }
    free(body);
    return 0;
  }
  std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
  value = value.c_str();  // the runner's value ends at its first NUL
  cJSON *answer = cJSON_CreateObject();
  t_traceroute_check records[kTracerouteMaxRecords];
  int ret = parser_traceroute_result(value.data(), answer, records, kTracerouteMaxRecords);
  check(ret == 0 || cJSON_GetArraySize(answer) == 0);
  check(cJSON_GetArraySize(answer) <= kTracerouteMaxRecords);
  cJSON_Delete(answer);
  return 0;
}
