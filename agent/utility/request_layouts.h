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
  // A body sent in more than one fixed form: what this form is (for --help), the message versions that
  // send it (from_version to to_version and, with address_form 16 or 64, only those whose address
  // fields take that width) and the next form (null at the last). A group lists the first form only.
  // Forms that serve the same version are told apart by their length.
  const char *form = nullptr;
  uint8_t from_version = 0;
  uint8_t to_version = 255;
  uint32_t address_form = 0;
  const BodyLayout *next_form = nullptr;
};

// An address field's width at a message version: the long form from version 42 on, except 50.
constexpr uint32_t BodyAddressLen(uint8_t version) { return version >= 42 && version != 50 ? 64 : 16; }

// Whether a form of a body is the one sent at a message version.
constexpr bool BodyFormServes(const BodyLayout &l, uint8_t version) {
  return version >= l.from_version && version <= l.to_version &&
         (l.address_form == 0 || BodyAddressLen(version) == l.address_form);
}

// The form of a body sent at a message version: the first form from `first` on that serves it, null
// when none does (never for a body of the groups below, static_asserts see to that).
constexpr const BodyLayout *BodyFormAt(const BodyLayout &first, uint8_t version) {
  for (const BodyLayout *l = &first; l != nullptr; l = l->next_form) {
    if (BodyFormServes(*l, version)) return l;
  }
  return nullptr;
}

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

// The forms of a body: each named and of its command, and one for every message version.
constexpr bool BodyFormsAreWhole() {
  for (std::span<const BodyLayout *const> group : kBodyLayoutGroups) {
    for (const BodyLayout *l : group) {
      if (l->next_form == nullptr && l->form == nullptr) continue;
      for (const BodyLayout *f = l; f != nullptr; f = f->next_form) {
        if (f->form == nullptr || f->code != l->code) return false;
      }
      for (int v = 0; v <= 255; ++v) {
        if (BodyFormAt(*l, static_cast<uint8_t>(v)) == nullptr) return false;
      }
    }
  }
  return true;
}
static_assert(BodyFormsAreWhole(), "a body's form is unnamed, of another command, or no form serves a version");
