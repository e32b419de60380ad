// What the request decoders call beyond the bodies, for the fuzz targets that link them.
#include <stdio.h>
#include <string.h>

#include "config/oru_conf_var.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

// The monitor script: serial numbers starting with an odd byte are sub-healthy.
void shell_operate(const char *cmd, shell_rsp *rsp, int) {
  const char *last = strrchr(cmd, ' ');
  bool odd = last != nullptr && last[1] == '\'' && (static_cast<unsigned char>(last[2]) & 1) != 0;
  rsp->status = 0;
  snprintf(rsp->value, sizeof(rsp->value), "%s", odd ? "yes" : "no");
}
int DumpOruScriptDirPath(char *buf, size_t size) {
  snprintf(buf, size, "/s/");
  return 0;
}
int OruShellQuoteArg(const char *word, char *buf, size_t len) {
  int n = snprintf(buf, len, "'%s'", word);
  return n < 0 || static_cast<size_t>(n) >= len ? 1 : 0;
}
