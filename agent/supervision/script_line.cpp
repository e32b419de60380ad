#include "script_line.h"

#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

std::string script_line(const char *script, std::initializer_list<std::string_view> words) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return {};
  std::string cmd = std::string(dir) + script;
  for (std::string_view w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return {};
    cmd += " " + q;
  }
  return cmd;
}
