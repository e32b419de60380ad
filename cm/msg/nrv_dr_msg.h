// The 84-byte header of the agent's component messages: in front of every message the agent exchanges
// with replication and data-service processes, and of every agent request a CM endpoint of sub-module
// UVO receives. Host byte order, packed; both ends are on the node.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define NRV_DR_MSG_MAGIC 0x55555555u
#define NRV_DR_MSG_VERSION 1u

#pragma pack(push, 1)
typedef struct {
  uint32_t magic;           // 0x55555555 in agent requests; echoed in answers
  uint32_t version;         // 1 in agent requests; echoed in answers
  uint32_t serialId;        // session id, or a component's serial number echoed in its answer
  uint32_t crc;             // 0
  uint32_t serialIdForDms;  // the agent's send counter in requests, 0 in answers
  uint8_t rev[60];
  uint32_t recordLen;       // length of the record area that follows
} NRV_DR_MSG_H;
#pragma pack(pop)

static_assert(sizeof(NRV_DR_MSG_H) == 84);
static_assert(offsetof(NRV_DR_MSG_H, magic) == 0);
static_assert(offsetof(NRV_DR_MSG_H, version) == 4);
static_assert(offsetof(NRV_DR_MSG_H, serialId) == 8);
static_assert(offsetof(NRV_DR_MSG_H, crc) == 12);
static_assert(offsetof(NRV_DR_MSG_H, serialIdForDms) == 16);
static_assert(offsetof(NRV_DR_MSG_H, rev) == 20);
static_assert(offsetof(NRV_DR_MSG_H, recordLen) == 80);

#define NRV_DR_MSG_HEAD_LEN sizeof(NRV_DR_MSG_H)
