// The library's records on the wire.
#include "pruv_wire.h"

#include <string.h>

namespace {

// The search covers all 128 bytes, so a text of up to 127 characters passes and a field with no
// zero byte is refused.
bool ends_in_field(const char (&field)[128]) { return memchr(field, '\0', sizeof(field)) != nullptr; }

void copy_text(char (&field)[128], const char *text) {
  memset(field, 0, sizeof(field));
  // Copying at most 127 bytes into the zeroed field leaves a terminator, and a null text leaves
  // the field empty.
  if (text != nullptr) memcpy(field, text, strnlen(text, sizeof(field) - 1));
}

}  // namespace

int32_t pruv_wire_decode(const void *buf, uint32_t len, pruv_wire_head_s *head, const uint8_t **payload) {
  if (buf == nullptr || head == nullptr || payload == nullptr || len < sizeof(pruv_wire_head_s)) return -1;
  pruv_wire_head_s h;
  // Copying allows buf any alignment, and *head stays untouched until every check has passed.
  memcpy(&h, buf, sizeof(h));
  if (h.magic != PRUV_WIRE_MAGIC || h.kind < PRUV_WIRE_SUBSCRIBE || h.kind > PRUV_WIRE_EVENT) return -1;
  if (!ends_in_field(h.host) || !ends_in_field(h.topic) || !ends_in_field(h.filter_key)) return -1;
  // The first check makes len at least the head's 416 bytes, so this cannot wrap: a len of 420
  // needs a payload_len of 4.
  if (h.payload_len != len - sizeof(h)) return -1;
  *head = h;
  *payload = h.payload_len != 0 ? static_cast<const uint8_t *>(buf) + sizeof(h) : nullptr;
  return 0;
}

std::string pruv_wire_encode(const pruv_wire_head_s &head, const void *payload, uint32_t size) {
  pruv_wire_head_s h = head;
  h.magic = PRUV_WIRE_MAGIC;
  // A null payload counts as empty whatever size says.
  h.payload_len = payload != nullptr ? size : 0;
  std::string out(reinterpret_cast<const char *>(&h), sizeof(h));
  if (h.payload_len != 0) out.append(static_cast<const char *>(payload), h.payload_len);
  return out;
}

pruv_wire_head_s pruv_wire_head(pruv_wire_kind_e kind, const char *host, const char *topic) {
  pruv_wire_head_s h;
  memset(&h, 0, sizeof(h));
  h.magic = PRUV_WIRE_MAGIC;
  h.kind = static_cast<uint16_t>(kind);
  copy_text(h.host, host);
  copy_text(h.topic, topic);
  return h;
}
