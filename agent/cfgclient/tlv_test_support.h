// Test helpers: TLV message objects built and read through the real codec, as a local service would
// send or receive them.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tlv/msg_obj.h"

namespace tlv_test {

struct U32v {
  uint32_t v;
};
struct U64v {
  uint64_t v;
};
struct S32v {
  int32_t v;
};
using Value = std::variant<U32v, U64v, S32v, std::string>;

struct Rec {
  uint64_t opcode;
  std::map<uint32_t, Value> items;
};

// The encoded object of the records (item ids up to the highest one used).
inline std::string Encode(const std::vector<Rec> &recs) {
  uint32_t max_id = 0;
  for (const Rec &r : recs) {
    for (const auto &[id, v] : r.items) max_id = id > max_id ? id : max_id;
  }
  void *obj = MSGOBJ_CreateSub(static_cast<nrv_u32>(recs.size()), max_id, __func__, __LINE__);
  EXPECT_NE(obj, nullptr);
  if (obj == nullptr) return "";
  for (uint32_t i = 0; i < recs.size(); ++i) {
    MSGOBJ_SetRecordOpcodeSub(obj, i, recs[i].opcode, __func__, __LINE__);
    for (const auto &[id, v] : recs[i].items) {
      if (auto *a = std::get_if<U32v>(&v)) {
        MSGOBJ_SetItemUnsignedSub(obj, i, id, a->v, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
      } else if (auto *b = std::get_if<U64v>(&v)) {
        MSGOBJ_SetItemUnsignedSub(obj, i, id, b->v, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
      } else if (auto *c = std::get_if<S32v>(&v)) {
        MSGOBJ_SetItemSignedSub(obj, i, id, c->v, 4, __func__, __LINE__);
      } else {
        MSGOBJ_SetItemStringSub(obj, i, id, std::get<std::string>(v).c_str(), MSGOBJ_ITEM_TYPE_STRING, __func__,
                                __LINE__);
      }
    }
  }
  uint32_t len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  std::string out(len, '\0');
  EXPECT_EQ(MSGOBJ_EncodeSub(obj, out.data(), len, __func__, __LINE__), 0);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return out;
}

// A decoded message as text: per record "op=<hex>" and its items "<id>=u<n>" / "<id>=s<n>" / "<id>='text'",
// records separated by " | ". "<bad>" when it does not decode cleanly.
inline std::string Describe(const std::string &msg) {
  void *obj = MSGOBJ_DecodeSub(msg.data(), static_cast<nrv_u32>(msg.size()), __func__, __LINE__);
  if (obj == nullptr) return "<bad>";
  std::string out;
  uint32_t records = 0;
  MSGOBJ_GetObjInfoSub(obj, nullptr, &records, nullptr, __func__, __LINE__);
  const uint32_t ids = MSGOBJ_GetItemNumSub(obj, __func__, __LINE__);
  for (uint32_t r = 0; r < records; ++r) {
    uint64_t op = 0;
    MSGOBJ_GetRecordOpcodeSub(obj, r, &op, __func__, __LINE__);
    char head[40];
    snprintf(head, sizeof(head), "%sop=%llx", r == 0 ? "" : " | ", static_cast<unsigned long long>(op));
    out += head;
    for (uint32_t id = 0; id <= ids; ++id) {
      const nrv_u16 type = MSGOBJ_GetItemTypeSub(obj, r, id, __func__, __LINE__);
      if (type == MSGOBJ_ITEM_TYPE_INVALID) continue;
      out += " " + std::to_string(id) + "=";
      if (type == MSGOBJ_ITEM_TYPE_STRING) {
        char *s = nullptr;
        MSGOBJ_GetItemStringSub(obj, r, id, &s, __func__, __LINE__);
        out += "'" + std::string(s == nullptr ? "" : s) + "'";
      } else if (type == MSGOBJ_ITEM_TYPE_SIGNED) {
        int64_t v = 0;
        MSGOBJ_GetItemSignedSub(obj, r, id, &v, 8, __func__, __LINE__);
        out += "s" + std::to_string(v);
      } else {
        uint64_t v = 0;
        MSGOBJ_GetItemUnsignedSub(obj, r, id, &v, 8, __func__, __LINE__);
        out += "u" + std::to_string(v) + "/" + std::to_string(MSGOBJ_GetItemLengthSub(obj, r, id, __func__, __LINE__));
      }
    }
  }
  const int err = MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return err == 0 ? out : "<bad>";
}

}  // namespace tlv_test
