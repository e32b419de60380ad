// The frames of one local RPC call, host byte order, packed:
//   request  "TRQ1" u32 magic, u32 opcode, u64 source eid, u64 destination eid, u32 body length, body
//   reply    "TRP1" u32 magic, i32 status, u32 body length, body
// A body is at most TRESSEL_MAX_BODY bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

inline constexpr uint32_t TRESSEL_REQ_MAGIC = 0x31515254u;  // "TRQ1"
inline constexpr uint32_t TRESSEL_RSP_MAGIC = 0x31505254u;  // "TRP1"
inline constexpr uint32_t TRESSEL_MAX_BODY = 16u << 20;

#pragma pack(push, 1)
struct TresselReqHead {
  uint32_t magic;
  uint32_t opcode;
  uint64_t srcEid;
  uint64_t dstEid;
  uint32_t len;
};
struct TresselRspHead {
  uint32_t magic;
  int32_t status;
  uint32_t len;
};
#pragma pack(pop)
static_assert(sizeof(TresselReqHead) == 28);
static_assert(sizeof(TresselRspHead) == 12);

// Decode a head from the first bytes of a frame: 0, or -1 when too short, of another magic or with a
// body above the limit.
int tressel_decode_req_head(const void *buf, size_t len, TresselReqHead *head);
int tressel_decode_rsp_head(const void *buf, size_t len, TresselRspHead *head);
std::string tressel_encode_req(uint32_t opcode, uint64_t srcEid, uint64_t dstEid, const void *body, uint32_t len);
std::string tressel_encode_rsp(int32_t status, const void *body, uint32_t len);

// Parses a channel address ("127.0.0.1:80", "[::1]:80") of the family (0 IPv4, 1 IPv6) into a socket
// address; only loop-back addresses are taken. 0, or -1.
struct sockaddr_storage;
int tressel_parse_loop_addr(const char *text, int family, sockaddr_storage *out, unsigned *outLen);

// Channel file: an XML subset, one setting per line inside <lumo> ... </lumo>:
//   <connect_timeout_ms>3000</connect_timeout_ms>   1..600000
//   <max_calls>256</max_calls>                       1..65536
// Comments (<!-- ... -->) and an <?xml ...?> line are allowed; anything else is refused.
struct TresselChannelConf {
  uint32_t connectTimeoutMs = 3000;
  uint32_t maxCalls = 256;
};
// 0, or -1 with *why set.
int tressel_parse_channel_conf(const std::string &text, TresselChannelConf *conf, std::string *why);
