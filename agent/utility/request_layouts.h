// Request bodies read from a fixed layout, field by field. The decoders take their lengths and offsets
// from these tables and nrv_mgmt_client --help TYPE prints them, so what the client tells a user and
// what the agent reads cannot differ. Where a packed record holds the body, its header ties the table
// to the record's offsets and size with static_asserts. Self-contained: the client includes it alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

struct BodyField {
  const char *name;
  uint32_t size;  // bytes; for an address field its short form's
  bool address;   // an address text: BodyAddressLen(version) bytes
  const char *meaning;
};

struct BodyLayout {
  uint32_t code;  // the command's type word
  const BodyField *fields;
  size_t count;
  bool at_least;  // a longer body is taken, the bytes past the layout ignored
  // Records after the head, as many as the head's field named `repeat` says (none when null).
  const BodyField *record = nullptr;
  size_t record_count = 0;
  const char *repeat = nullptr;
};

// An address field's width at a message version: the long form from version 42 on, except 50.
constexpr uint32_t BodyAddressLen(uint8_t version) { return version >= 42 && version != 50 ? 64 : 16; }

constexpr uint32_t BodyFieldSize(const BodyField &f, uint8_t version) {
  return f.address ? BodyAddressLen(version) : f.size;
}

constexpr uint32_t BodyFieldOffset(const BodyLayout &l, size_t index, uint8_t version) {
  uint32_t offset = 0;
  for (size_t i = 0; i < index && i < l.count; ++i) offset += BodyFieldSize(l.fields[i], version);
  return offset;
}

constexpr uint32_t BodyLayoutSize(const BodyLayout &l, uint8_t version) {
  return BodyFieldOffset(l, l.count, version);
}

// A body whose head is followed by records: `repeat` names the head's field that counts them.
inline constexpr uint32_t BodyRecordSize(const BodyLayout &l, uint8_t version) {
  uint32_t size = 0;
  for (size_t i = 0; i < l.record_count; ++i) size += BodyFieldSize(l.record[i], version);
  return size;
}

// For the static_asserts that tie a table to its packed record: the head's field `index` lies at
// `offset` and is `size` bytes long (short address form); the same for a field of the records.
constexpr bool BodyFieldAt(const BodyLayout &l, size_t index, size_t offset, size_t size) {
  return BodyFieldOffset(l, index, 0) == offset && BodyFieldSize(l.fields[index], 0) == size;
}
constexpr bool BodyRecordFieldAt(const BodyLayout &l, size_t index, size_t offset, size_t size) {
  uint32_t at = 0;
  for (size_t i = 0; i < index && i < l.record_count; ++i) at += BodyFieldSize(l.record[i], 0);
  return at == offset && BodyFieldSize(l.record[index], 0) == size;
}

#include "utility/request_layouts_clients.h"
#include "utility/request_layouts_handlers.h"
#include "utility/request_layouts_maint.h"
#include "utility/request_layouts_net.h"
#include "utility/request_layouts_node.h"
#include "utility/request_layouts_services.h"

inline constexpr std::span<const BodyLayout *const> kBodyLayoutGroups[] = {
    kClientBodies, kHandlerBodies, kMaintBodies, kNetBodies, kNodeBodies, kServiceBodies};

// The layout of a command's request body, or nullptr when it is not read from a fixed layout.
constexpr const BodyLayout *FindBodyLayout(uint32_t code) {
  for (std::span<const BodyLayout *const> group : kBodyLayoutGroups) {
    for (const BodyLayout *l : group) {
      if (l->code == code) return l;
    }
  }
  return nullptr;
}

// Each command has one layout, whichever group holds it.
constexpr bool BodyLayoutCodesAreUnique() {
  for (std::span<const BodyLayout *const> group : kBodyLayoutGroups) {
    for (const BodyLayout *l : group) {
      if (FindBodyLayout(l->code) != l) return false;
    }
  }
  return true;
}
static_assert(BodyLayoutCodesAreUnique(), "a command's body is described twice");
