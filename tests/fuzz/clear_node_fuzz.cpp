// The clear-node request body (0xF00): the input's first byte is the message version, the rest the
// body, in a heap block of exactly its length. A body taken must be one of the two sizes, its record's
// texts terminated, and the body left as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "deploy/clear_node_body.h"
#include "utility/norvane_agent_err.h"

// The node's cluster serial is "SN1".
int norvane_agent_check_esn(const char *esn) { return strncmp(esn, "SN1", 32) == 0 ? 0 : 1; }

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
  norvane_agent_req_hdr req{0xF00, static_cast<uint32_t>(len), data[0], len == 0 ? nullptr : body};
  clear_node_v51_t record;
  char zk[64];
  int ret = analyze_clear_node_req(&req, &record, zk, sizeof(zk));
  if (ret == 0) {
    check(len == CLEAR_NODE_BODY_LEN || len == CLEAR_NODE_BODY_ZK_LEN);
    check(record.manager_ip[63] == '\0' && record.type[15] == '\0' && strlen(zk) < 64);
    check(len == CLEAR_NODE_BODY_ZK_LEN || zk[0] == '\0');
  } else {
    check(ret == DA_ERR_PARA || ret == DA_ERR_NODE_ESN_NOT_SAME);
  }
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
