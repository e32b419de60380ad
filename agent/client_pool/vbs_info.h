// One VBS endpoint: the in-memory form of every deployment body version (new-IP and multi-IP forms are
// these 135 bytes on the wire) and the address a message to that VBS goes to.
#pragma once

#include <stdint.h>

#pragma pack(push, 1)
struct vbs_info_t {
  uint32_t vbs_nid;
  char manager_ip[64];  // written into the message head
  char storage_ip[64];  // the address connected to
  uint16_t vbs_port;
  uint8_t vbs_type;
};
#pragma pack(pop)
static_assert(sizeof(vbs_info_t) == 135, "vbs_info_t is 135 bytes on the wire");
