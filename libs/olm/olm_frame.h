// The message channel's frame: a fixed 20-byte header in host order (both ends are on one machine)
// followed by the message. A process opens its connection with a hello frame naming its LS id; every
// later frame carries one whole message for one module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace olm {

inline constexpr uint32_t kFrameMagic = 0x4f4c4d31;  // "OLM1"
inline constexpr uint32_t kFrameHello = 0;
inline constexpr uint32_t kFrameMsg = 1;
// A process's registration (body: its u32 version) and its events (mid: the chain, body: the version).
inline constexpr uint32_t kFrameRegister = 2;
inline constexpr uint32_t kFrameEvent = 3;
// Largest message carried; a header announcing more ends the connection.
inline constexpr uint32_t kFrameMaxLen = 4u << 20;

struct __attribute__((packed)) FrameHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t lsid;
  uint32_t mid;
  uint32_t len;
};
static_assert(sizeof(FrameHeader) == 20);

struct Frame {
  uint32_t kind = 0;
  uint32_t lsid = 0;
  uint32_t mid = 0;
  std::vector<uint8_t> body;
};

// Header and message as one buffer ready to write.
std::string FrameEncode(uint32_t kind, uint32_t lsid, uint32_t mid, const void *buf, uint32_t len);

// Gathers a byte stream into frames, whatever the reads' splits.
class FrameReader {
 public:
  enum Result { kMore, kFrame, kBad };
  void Feed(const void *data, size_t n);
  // kFrame with *out filled and its bytes dropped; kMore while a frame is incomplete; kBad for a wrong
  // magic, an unknown kind, a hello with a body or a length past kFrameMaxLen (the stream is then
  // unusable and stays kBad).
  Result Next(Frame *out);

 private:
  std::vector<uint8_t> buf_;
  size_t off_ = 0;
  bool bad_ = false;
};

}  // namespace olm
