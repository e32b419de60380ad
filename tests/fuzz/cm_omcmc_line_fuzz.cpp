// "omcmc" lines from the operator's shell: opens, closes, the DS operations with their address, LS-id,
// port and key/value lists, and the reads. Every send is refused by a stand-in, so nothing leaves the
// process and no call waits; each request ends at once with its failure printed. A client a line opens
// is closed after it, so the instance table is empty between inputs.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cm_client_for_om.h"
#include "cm_om_internal.h"
#include "dbg.h"

namespace {

s32 refuse(msg_adapter_send_req_s *, bool, uint64_t *, msg_adapter_handle_rsp_fn, const void *, bool, bool) {
  return -1;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The runtime and the command's row come with the first client and stay after its close; a line may
  // close any id, so the target keeps none open.
  static const uint32 clients = [] {
    cm_omCmcSetSendFn(refuse);
    uint32 id = 0;
    check(CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 1000, &id) == 0);
    check(CM_closeClientForOM(id) == 0);
    return CmOmcGetOmCmcGlobal()->clientNum;
  }();
  if (size == 0 || size > 2048) return 0;
  const std::string line = "omcmc " + std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string text;
  {
    dbg::OutputCapture out;
    (void)DBG_RunLine(data[0] & 1, line.c_str());
    text = out.text();
  }
  const char *opened = "open succeed, clientId=";
  for (size_t at = text.find(opened); at != std::string::npos; at = text.find(opened, at + 1)) {
    const uint32 id = static_cast<uint32>(strtoul(text.c_str() + at + strlen(opened), nullptr, 10));
    (void)CM_closeClientForOM(id);
  }
  check(CmOmcGetOmCmcGlobal()->clientNum == clients);
  return 0;
}
