// Address families of the message-communication library's endpoint addresses.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tvuc_addr_family {
  TVUC_ADDR_FAMILY_IPV4 = 0,
  TVUC_ADDR_FAMILY_IPV6 = 1,
} tvuc_addr_family;

#ifdef __cplusplus
}
#endif
