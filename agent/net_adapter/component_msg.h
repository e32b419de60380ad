// The headers the agent puts in front of every message it exchanges with component processes: one for
// the replication and data-service processes (NRV_DR_MSG_H, from the CM messaging, which reads it in
// agent requests too), one for the key-management service. Host byte order, packed; both ends are on
// the node.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "msg/nrv_dr_msg.h"

#define KMMS_MSG_VERSION 3u

#pragma pack(push, 1)
typedef struct {
  uint32_t magic;     // 0x55555555 in requests
  uint32_t version;   // 3 in requests
  int32_t status;     // 0 in requests; the result in an answer
  uint32_t reserve[8];
  uint32_t serialId;  // session id
  uint32_t bufLength; // length of the parameter area in requests
} KMMS_MSG_S;
#pragma pack(pop)

static_assert(sizeof(KMMS_MSG_S) == 52);
static_assert(offsetof(KMMS_MSG_S, magic) == 0);
static_assert(offsetof(KMMS_MSG_S, version) == 4);
static_assert(offsetof(KMMS_MSG_S, status) == 8);
static_assert(offsetof(KMMS_MSG_S, reserve) == 12);
static_assert(offsetof(KMMS_MSG_S, serialId) == 44);
static_assert(offsetof(KMMS_MSG_S, bufLength) == 48);

#define KMMS_MSG_HEAD_LEN sizeof(KMMS_MSG_S)

// The record area of a received component message: everything after the 84-byte header whatever
// recordLen says; false (nothing set) for a message shorter than the header.
bool nrv_dr_msg_records(const uint8_t *data, uint32_t len, const uint8_t **records, uint32_t *records_len);
// Status and parameter area of a key-management answer; false for one shorter than its header.
bool kmms_msg_answer(const uint8_t *data, uint32_t len, int32_t *status, const uint8_t **param, uint32_t *param_len);
