// The in-place byte-order turn shared by the VBS field table, the common-command lines and the
// built-in body conversions; on its own so that the conversions link without the client tables.
#include <arpa/inet.h>
#include <string.h>

#include "client_pool/agent_vbs_cmd.h"

void turn_field_to_host(uint8_t *at, uint32_t width) {
  if (width == 2) {
    uint16_t v;
    memcpy(&v, at, 2);
    v = ntohs(v);
    memcpy(at, &v, 2);
  } else {
    uint32_t v;
    memcpy(&v, at, 4);
    v = ntohl(v);
    memcpy(at, &v, 4);
  }
}
