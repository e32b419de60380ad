// The application table read line by line; malformed lines are skipped.
#include "olm.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nrv_root.h"

namespace {

// Exactly four unsigned numbers (decimal or 0x-hexadecimal) and nothing else on the line.
bool ReadNumbers(const char *line, unsigned long long v[4]) {
  const char *p = line;
  for (int i = 0; i < 4; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    char *end = nullptr;
    errno = 0;
    v[i] = strtoull(p, &end, 0);
    if (errno != 0 || end == p) return false;
    p = end;
  }
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return *p == '\0';
}

}  // namespace

extern "C" int olm_get_appstatus(uint32_t app_id, olm_app_mon_info *info) {
  if (info == nullptr) return OLM_ERR_PARA;
  char path[4096];
  if (nrv_root_path(OLM_APP_TABLE, path, sizeof path) != 0) return OLM_ERR_NO_TABLE;
  FILE *f = fopen(path, "re");
  if (f == nullptr) return OLM_ERR_NO_TABLE;
  int ret = OLM_ERR_NOT_FOUND;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    unsigned long long v[4];
    if (!ReadNumbers(line, v)) continue;
    const unsigned long long id = v[0], ls = v[1], logic = v[2], status = v[3];
    if (id > UINT32_MAX || logic > UINT32_MAX || status > UINT32_MAX) continue;
    if (static_cast<uint32_t>(id) != app_id) continue;
    info->ls_id = ls;
    info->logic_id = static_cast<uint32_t>(logic);
    info->status = static_cast<uint32_t>(status);
    ret = OLM_OK;
  }
  fclose(f);
  return ret;
}
