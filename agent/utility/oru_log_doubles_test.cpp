// Stand-ins for the services of modules above this one that the logs call (the core's command names,
// the flat-file writer, the script command line). Weak: when a test program links the real module, the
// real function is used.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "utility/oru_log_upcalls.h"

__attribute__((weak)) int get_op_name_by_req_type(norvane_agent_req_hdr *req, char *code_meaning, int len) {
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

// Sets or appends key=value in an existing file.
__attribute__((weak)) int set_conf_var(const char *p_file, const char *p_key, const char *p_value) {
  std::ifstream in(p_file);
  if (!in) return 1;
  std::stringstream out;
  bool done = false;
  std::string prefix = std::string(p_key) + "=";
  for (std::string line; std::getline(in, line);) {
    if (!done && line.rfind(prefix, 0) == 0) {
      out << prefix << p_value << "\n";
      done = true;
    } else {
      out << line << "\n";
    }
  }
  if (!done) out << prefix << p_value << "\n";
  in.close();
  std::ofstream(p_file, std::ios::trunc) << out.str();
  return 0;
}

__attribute__((weak)) int get_shell_excute_script(char *buff, int len, const char *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buff, static_cast<size_t>(len), format, ap);
  va_end(ap);
  return n > 0 && n < len ? 0 : 1;
}
