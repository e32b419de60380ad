// The local RPC library's inputs: reply and request heads walked off a byte stream (every frame taken
// lies within the bytes and its body within the limit), and the channel file's text (a setting taken
// only within its range).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tressel_frame.h"

namespace {

template <typename Head, int (*Decode)(const void *, size_t, Head *)>
void walk(const uint8_t *data, size_t size) {
  size_t at = 0;
  for (;;) {
    Head head;
    if (Decode(data + at, size - at, &head) != 0) break;
    if (head.len > TRESSEL_MAX_BODY) __builtin_trap();
    if (size - at - sizeof(Head) < head.len) break;
    at += sizeof(Head) + head.len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    walk<TresselRspHead, tressel_decode_rsp_head>(data, size);
  } else if (mode == 1) {
    walk<TresselReqHead, tressel_decode_req_head>(data, size);
  } else {
    TresselChannelConf conf;
    std::string why;
    if (tressel_parse_channel_conf(std::string(reinterpret_cast<const char *>(data), size), &conf, &why) == 0) {
      if (conf.connectTimeoutMs < 1 || conf.connectTimeoutMs > 600000 || conf.maxCalls < 1 || conf.maxCalls > 65536) {
        __builtin_trap();
      }
    } else if (why.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
