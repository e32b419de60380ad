// Address families of the message-communication library's endpoint addresses.
#pragma once

#include <stdint.h>

// The same type as tvuc.h's, so that both headers can meet in one translation unit.
typedef uint32_t tvuc_addr_family;
#define TVUC_ADDR_FAMILY_IPV4 0u
#define TVUC_ADDR_FAMILY_IPV6 1u
