// The fake's packing of a protobuf-c message into the byte string it sends (answers and pushes).
#pragma once

#include <protobuf-c/protobuf-c.h>
#include <stdint.h>

#include <string>

namespace nrv_test {

inline std::string PackCmMessage(const ProtobufCMessage *m) {
  std::string out(protobuf_c_message_get_packed_size(m), '\0');
  protobuf_c_message_pack(m, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

}  // namespace nrv_test
