// The body of command 0x450 "set storage pool parameter".
#pragma once

#include <stdint.h>

#include "supervision/storage_pool.h"

// The body: one pool_param_t as the wire packs it, multi-byte fields in network order.
#define POOL_PARAM_BODY_LEN 32786
#define POOL_PARAM_OFF_POOL_ID 1
#define POOL_PARAM_OFF_MIN_SSD 3
#define POOL_PARAM_OFF_MIN_OSD 7
#define POOL_PARAM_OFF_TYPE 11
#define POOL_PARAM_OFF_MEDIA_NUM 12
#define POOL_PARAM_OFF_ESNS 16
#define POOL_PARAM_OFF_SERVICE_TYPE 32784

// The body read into a record's parameters (integers to host order, each serial ended at 63
// characters). 0, or DA_ERR_PARA for a body of the wrong length or more than 512 serials.
int storage_pool_parameter_decode(const uint8_t *body, uint32_t len, pool_param_t *out);

