// Debug-shell lines from the operator: split into words within the line, each word handed terminated and
// non-empty, never more than the word limit; the trace-point word parses its names, types, parameters and
// hit counts without reading past a word, and arms nothing but its one registered point.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbg.h"
#include "halix.h"

namespace {

void check_words(int32_t argc, char **argv) {
  if (argc < 1 || argc > DBG_ARGS_MAX || argv[argc] != nullptr) abort();
  for (int32_t i = 0; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0' || strlen(argv[i]) > DBG_LINE_MAX) abort();
  }
}

void hook(HALIX_TRACEP_PARAM_S *, ...) {}

}  // namespace

// The shell's prompt is not part of the line entry fuzzed here.
void dbg_shell_agent_announced(void) {}

namespace {

bool set_up() {
  DBG_DiagnoseAgentInit(1, "cmclient");
  DBG_CMD_S cmd{};
  memcpy(cmd.szCommand, "cmc", 4);
  cmd.fnCmdDo = &check_words;
  DBG_RegCmd(&cmd);
  DBG_RegCmdToCLI(&cmd);
  HALIX_ZOV_regTracePoint(392, "FUZZ_POINT_392_1", "fuzz", &hook);
  HALIX_RegShellCommand();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size == 0) return 0;
  const std::string line(reinterpret_cast<const char *>(data) + 1, size - 1);
  dbg::OutputCapture out;
  DBG_RunLine(data[0] & 1, line.c_str());
  // Whatever was armed goes again, so that no later input pauses or kills.
  HALIX_ZOV_deactiveTracePoint(0, "FUZZ_POINT_392_1");
  return 0;
}
