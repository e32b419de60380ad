// The data-service request bodies on any bytes: the delete request's records (a value handed out ends
// within the body), the 0xb24 parameter block and its check-script text (within 1023 characters), and
// the configuration client's endpoint text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfgclient/cfgclient_service.h"
#include "daz/daz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exact-size copies, so that a read past the body is a read past the allocation.
  std::vector<uint8_t> body(data, data + size);
  std::string value;
  for (const char *name : {"processConfigFile", "processScriptPath"}) {
    if (daz_find_delete_param(body.data(), static_cast<nrv_u32>(body.size()), name, &value) == 0 &&
        value.size() >= size) {
      __builtin_trap();
    }
  }
  DazParamBlock block;
  if (daz_read_param_block(body.data(), static_cast<nrv_u32>(body.size()), &block) == 0) {
    char text[1024];
    memset(text, 'x', sizeof(text));
    if (GetParamStr(block.records(), block.len, text, sizeof(text)) == 0 && strnlen(text, sizeof(text)) > 1023) {
      __builtin_trap();
    }
  }
  std::string endpoint(reinterpret_cast<const char *>(data), size);
  uint32_t lsid = 0, port = 0;
  (void)getLsidAndPort(endpoint.data(), &lsid, &port);
  return 0;
}
