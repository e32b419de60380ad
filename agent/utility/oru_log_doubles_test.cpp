// Stand-ins for the services of the layers above this one that the logs call (the command names, the
// script command line), registered as main registers the real ones.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "utility/oru_upcalls.h"

namespace {

int op_name(norvane_agent_req_hdr *req, char *code_meaning, int len) {
  const char *name = nullptr;
  switch (req->type) {
    case 0x29: name = "record log"; break;
    case 0x77: name = "query node thing"; break;
    case 0x78: name = "change\nname"; break;
    case 1292: name = "tool query agent status"; break;
    default: return 1;
  }
  snprintf(code_meaning, static_cast<size_t>(len), "%s", name);
  return 0;
}

int script_line(char *buff, int len, const char *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buff, static_cast<size_t>(len), format, ap);
  va_end(ap);
  return n > 0 && n < len ? 0 : 1;
}

// The tool's agent-status poll is left out of the audit log.
bool audited(uint32_t type) { return type != 1292; }

const bool kRegistered = [] {
  OruUpcalls up = OruGetUpcalls();
  up.audited = audited;
  up.op_name = op_name;
  up.shell_script_line = script_line;
  OruSetUpcalls(up);
  return true;
}();

}  // namespace
