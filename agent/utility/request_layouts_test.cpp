// What nrv_mgmt_client --help prints of a body comes from these tables: a user who builds a body from
// it must learn the byte order of every number wider than a byte.
#include "utility/request_layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool Says(const std::string &meaning, std::initializer_list<const char *> words) {
  return std::any_of(words.begin(), words.end(), [&](const char *w) { return meaning.find(w) != std::string::npos; });
}

const BodyField *Named(const BodyField *fields, size_t count, const std::string &name) {
  for (size_t i = 0; i < count; ++i) {
    if (name == fields[i].name) return &fields[i];
  }
  return nullptr;
}

// The field a meaning refers to ("as in the first form", "as in the short form": the same name in the
// body's first form; "as certs[0].type": that field of the same form), or null.
const BodyField *Referred(const BodyLayout &first, const BodyLayout &form, const BodyField &f) {
  const std::string meaning = f.meaning;
  if (meaning.rfind("as in the first form", 0) == 0 || meaning.rfind("as in the short form", 0) == 0) {
    const BodyField *in_head = Named(first.fields, first.count, f.name);
    return in_head != nullptr ? in_head : Named(first.record, first.record_count, f.name);
  }
  if (meaning.rfind("as ", 0) == 0) {
    const std::string name = meaning.substr(3, meaning.find_first_of(" ,;", 3) - 3);
    const BodyField *in_head = Named(form.fields, form.count, name);
    return in_head != nullptr ? in_head : Named(form.record, form.record_count, name);
  }
  return nullptr;
}

// Byte order said, or no number to order: text, a secret's bytes, or bytes not read.
bool OrderSaid(const BodyField &f) {
  const std::string meaning = Lower(f.meaning);
  return Says(meaning, {"big-endian", "little-endian", "byte order", "text", "secret", "not read", "unread",
                        "not used"});
}

TEST(RequestLayouts, EveryWideNumberSaysItsByteOrder) {
  for (std::span<const BodyLayout *const> group : kBodyLayoutGroups) {
    for (const BodyLayout *first : group) {
      for (const BodyLayout *form = first; form != nullptr; form = form->next_form) {
        auto check = [&](const BodyField *fields, size_t count) {
          for (size_t i = 0; i < count; ++i) {
            const BodyField &f = fields[i];
            if (f.address || f.size < 2) continue;
            const BodyField *referred = Referred(*first, *form, f);
            EXPECT_TRUE(OrderSaid(f) || (referred != nullptr && referred != &f && OrderSaid(*referred)))
                << std::hex << "0x" << first->code << " " << (form->form != nullptr ? form->form : "") << ": "
                << f.name << " (" << std::dec << f.size << " bytes): " << f.meaning;
          }
        };
        check(form->fields, form->count);
        check(form->record, form->record_count);
      }
    }
  }
}

}  // namespace
