// The notification library's wire form between a process and its CM servers: every record travels as
// the body of a CM message 216 (MA_CMD_TYPE_PRUV), a fixed head and then payload_len bytes of payload.
// A process sends SUBSCRIBE and UNSUBSCRIBE requests to the master; the master's ANSWER comes back as the
// request's answer; EVENT records are what a server publishes on (host, topic). Host byte order.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRUV_WIRE_MAGIC 0x56555250u  // "PRUV" read as bytes
#define PRUV_WIRE_CMD 216u           // the CM command the records travel as

typedef enum {
  PRUV_WIRE_SUBSCRIBE = 1,
  PRUV_WIRE_UNSUBSCRIBE = 2,
  PRUV_WIRE_ANSWER = 3,  // result: the library's code for the request
  PRUV_WIRE_EVENT = 4,   // event_type, event_no and the payload
} pruv_wire_kind_e;

#pragma pack(push, 1)
typedef struct pruv_wire_head {
  uint32_t magic;
  uint16_t kind;
  uint16_t no_pub;
  int32_t result;
  uint32_t event_type;
  uint64_t event_no;
  char host[128];  // each text ends within its field
  char topic[128];
  char filter_key[128];
  uint32_t payload_len;  // exactly the bytes after the head
  uint32_t reserve;
} pruv_wire_head_s;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(pruv_wire_head_s) == 416, "the record head is 416 bytes on the wire");
#endif

// Reads a record: 0 with *head copied and *payload pointing into buf (null when payload_len is 0), or -1
// when buf is shorter than the head, the magic or kind is unknown, a text does not end in its field or
// payload_len disagrees with the length.
int32_t pruv_wire_decode(const void *buf, uint32_t len, pruv_wire_head_s *head, const uint8_t **payload);

#ifdef __cplusplus
}

#include <string>

// A record's bytes: the head as given (magic and payload_len set here) and the payload.
std::string pruv_wire_encode(const pruv_wire_head_s &head, const void *payload, uint32_t size);
// A head of the kind with host and topic copied, cut to 127 characters.
pruv_wire_head_s pruv_wire_head(pruv_wire_kind_e kind, const char *host, const char *topic);
#endif
