// "cmc" lines from the operator's shell, debug and CLI forms: each line reaches a handler row, the help
// list or a refusal, reading only the words it was given.
#include <stdint.h>
#include <string.h>

#include <string>

#include "cm_client_diagnose.h"
#include "dbg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    DBG_DiagnoseAgentInit(1, "cmclient");
    return cm_client_init_diagnose() == 0;
  }();
  if (!ready || size == 0) return 0;
  const std::string line = "cmc " + std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  dbg::OutputCapture out;
  DBG_RunLine(data[0] & 1, line.c_str());
  return 0;
}
