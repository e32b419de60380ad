// The endpoint text's reader, on its own: it takes the manager's bytes.
#include <stdio.h>
#include <stdlib.h>

#include "cfgclient/cfgclient_service.h"
#include "utility/oru_log.h"

namespace {

// Next piece of s from *at, skipping colons; the piece's closing colon becomes a NUL. Null when none.
char *next_piece(char *s, size_t *at) {
  size_t i = *at;
  while (s[i] == ':') ++i;
  if (s[i] == '\0') {
    *at = i;
    return nullptr;
  }
  char *piece = s + i;
  while (s[i] != '\0' && s[i] != ':') ++i;
  if (s[i] == ':') s[i++] = '\0';
  *at = i;
  return piece;
}

uint32_t read_number(const char *piece) {
  char part[CFG_LSID_PART_LEN] = {0};
  snprintf(part, sizeof(part), "%s", piece);  // at most 255 characters
  return static_cast<uint32_t>(strtoul(part, nullptr, 0));
}

}  // namespace

int getLsidAndPort(char *dazInfo, uint32_t *srvLsId, uint32_t *port) {
  if (dazInfo == nullptr || srvLsId == nullptr || port == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "SYS_CFG: get lsid failed pare is null.");
    return -1;
  }
  size_t at = 0;
  char *lsid = next_piece(dazInfo, &at);
  if (lsid == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "SYS_CFG: get lsid (%s) failed.", dazInfo);
    return -1;
  }
  char *port_text = next_piece(dazInfo, &at);
  if (port_text == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "SYS_CFG: get port (%s) failed.", dazInfo);
    return -1;
  }
  *srvLsId = read_number(lsid);
  *port = read_number(port_text);
  return 0;
}

