/*
 * Tests the message object codec through its public calls: objects are built, encoded, decoded and
 * compared, and hand-made byte strings are fed to the decoder. On the wire, a record is an 8-byte
 * opcode, a 2-byte items length and its items; an item is a 2-byte word of type and id, a 2-byte
 * length and the value, low byte first. Setters and getters report through the object's error
 * flag, which stays set until it is cleared, so tests read it after the calls and clear it between
 * cases. A small owner type destroys the handles, and the put helpers build messages that the
 * encoder itself would not write.
 */
#include "tlv/msg_obj.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"

namespace {

// Expands to two arguments, the function name and line that the codec's calls take last for their
// log messages.
#define AT __func__, __LINE__

using Bytes = std::vector<nrv_u8>;

// Owns a handle for the test's length.
struct Obj {
  // May be null when creating or decoding was refused; the destructor allows for that, err() does
  // not.
  void *h;
  explicit Obj(void *handle) : h(handle) {}
  ~Obj() {
    if (h != nullptr) MSGOBJ_DestroySub(h, AT);
  }
  // A copy would destroy the same handle a second time.
  Obj(const Obj &) = delete;
  Obj &operator=(const Obj &) = delete;
  // Reads the field itself rather than calling MSGOBJ_GetLastErrorSub, so the check does not
  // depend on another call of the codec.
  nrv_s32 err() const { return static_cast<MSGOBJ_S *>(h)->iErrFlag; }
};

// Sizes the buffer by the length query and then encodes into a larger one, so each use also checks
// that the query and the encoder agree. The slack must still hold 0xEE afterwards and is cut off
// before the bytes are returned.
Bytes encode(void *h) {
  nrv_u32 len = 0;
  EXPECT_EQ(MSGOBJ_GetObjInfoSub(h, &len, nullptr, nullptr, AT), 0);
  Bytes out(len + 16, 0xEE);  // slack shows any write past the length
  EXPECT_EQ(MSGOBJ_EncodeSub(h, out.data(), static_cast<nrv_u32>(out.size()), AT), 0);
  for (size_t i = len; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the length";
  out.resize(len);
  return out;
}

// Low byte first: 0x0102 becomes 02 01.
void put16(Bytes &b, nrv_u16 v) {
  b.push_back(static_cast<nrv_u8>(v));
  b.push_back(static_cast<nrv_u8>(v >> 8));
}
void put64(Bytes &b, nrv_u64 v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<nrv_u8>(v >> (8 * i)));
}
// One record of raw item bytes.
void put_record(Bytes &b, nrv_u64 opcode, const Bytes &items) {
  // The length that follows is taken from the bytes given, so a record made here is consistent;
  // tests that need a wrong length overwrite bytes 8 and 9 afterwards.
  put64(b, opcode);
  put16(b, static_cast<nrv_u16>(items.size()));
  b.insert(b.end(), items.begin(), items.end());
}
// Puts the id in the upper 12 bits and the type in the lower 4, with no check of either: type 3
// with id 2 gives 0x0023, written as 23 00. The value may have any length, including ones the
// setters refuse.
void put_item(Bytes &b, nrv_u16 type, nrv_u16 id, const Bytes &value) {
  put16(b, static_cast<nrv_u16>((id << 4) | type));
  put16(b, static_cast<nrv_u16>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

// The second argument of create is the highest item id, not a count. Slots are its slot number
// plus one: highest id 3 sits in slot 4 and needs 5 slots, 4,094 needs all 4,096, and 4,095 sits
// in slot 0 and needs just 1.
TEST(MsgObjCreate, RecordAndItemLimits) {
  struct Case {
    nrv_u32 records;
    nrv_u32 max_id;
    bool ok;
    nrv_u32 slots;
  };
  constexpr Case cases[] = {
      {0, 0, false, 0},       {1025, 0, false, 0}, {1, 4096, false, 0}, {1024, 4095, true, 1},
      {1, 0, true, 2},        {1, 3, true, 5},     {1024, 4094, true, 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "records " << c.records << " max id " << c.max_id);
    Obj o(MSGOBJ_CreateSub(c.records, c.max_id, AT));
    // Must stop the test on a mismatch, since the lines below dereference the handle.
    ASSERT_EQ(o.h != nullptr, c.ok);
    if (!c.ok) continue;
    auto *obj = static_cast<MSGOBJ_S *>(o.h);
    EXPECT_EQ(obj->uiMagic, MSGOBJ_MAGIC);
    EXPECT_EQ(obj->uiRecordNum, c.records);
    EXPECT_EQ(obj->uiItemNum, c.slots);
    // The item number reported is one less than the slots, so an object with only item 4,095
    // reports 0.
    EXPECT_EQ(MSGOBJ_GetItemNumSub(o.h, AT), c.slots - 1);
  }
}

// Pins the wire format to fixed bytes. A round trip alone would not notice a change made to
// encoder and decoder alike.
TEST(MsgObjEncode, GoldenBytesOfOneUnsignedItem) {
  Obj o(MSGOBJ_CreateSub(1, 3, AT));
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 0x0102, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 0, 7, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  ASSERT_EQ(o.err(), 0);
  const Bytes golden = {0x02, 0x01, 0, 0, 0, 0, 0, 0,  // opcode
                        0x08, 0x00,                    // items length
                        0x03, 0x00, 0x04, 0x00,        // type 3 id 0, length 4
                        0x07, 0x00, 0x00, 0x00};       // value
  EXPECT_EQ(encode(o.h), golden);

  // Decoding gets its own copy, because the decoder takes a pointer to writable bytes.
  Bytes in = golden;
  Obj d(MSGOBJ_DecodeSub(in.data(), static_cast<nrv_u32>(in.size()), AT));
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(d.err(), 0);
  EXPECT_EQ(static_cast<MSGOBJ_S *>(d.h)->uiMsgLength, golden.size());
  nrv_u32 v = 0;
  MSGOBJ_GetItemUnsignedSub(d.h, 0, 0, &v, 4, AT);
  EXPECT_EQ(v, 7u);
}

// The new buffer holds the message and one zero byte more; the object is gone on every path, which the
// sanitizer's leak check sees.
TEST(MsgObjEncode, ToANewBufferTakesTheObject) {
  // A plain pointer instead of the owner type: the encode call destroys the object, and a second
  // destroy would follow from the wrapper.
  void *one = MSGOBJ_CreateSub(1, 3, AT);
  MSGOBJ_SetRecordOpcodeSub(one, 0, 0x0102, AT);
  MSGOBJ_SetItemUnsignedSub(one, 0, 0, 7, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  void *msg = nullptr;
  nrv_u32 len = 0;
  ASSERT_EQ(MSGOBJ_EncodeToNewBufferSub(one, &msg, &len, AT), 0);
  ASSERT_EQ(len, 18u);
  const auto *b = static_cast<const nrv_u8 *>(msg);
  EXPECT_EQ(b[0], 0x02);
  // Offset 14 is the first value byte, after 10 bytes of record head and 4 of item head.
  EXPECT_EQ(b[14], 0x07);
  EXPECT_EQ(b[len], 0) << "one zeroed byte past the message";
  // The buffer belongs to the caller and is released with free.
  free(msg);

  struct Case {
    const char *name;
    bool flagged;
    bool empty;
  } cases[] = {{"error flag set", true, false}, {"no record", false, true}};
  for (const Case &c : cases) {
    void *o = MSGOBJ_CreateSub(1, 3, AT);
    if (!c.empty) MSGOBJ_SetRecordOpcodeSub(o, 0, 1, AT);
    // The highest id is 3, so id 9 is refused and leaves the flag set.
    if (c.flagged) MSGOBJ_SetItemUnsignedSub(o, 0, 9, 1, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);  // id past the slots
    // Reset because msg still holds the pointer freed above, or the null check below would prove
    // nothing.
    msg = nullptr;
    EXPECT_EQ(MSGOBJ_EncodeToNewBufferSub(o, &msg, &len, AT), 1) << c.name;
    EXPECT_EQ(msg, nullptr) << c.name;
  }
}

// With highest id 4,095 the object has slot 0 alone. Id 0 would need slot 1, so the first set is
// refused.
TEST(MsgObjEncode, Id4095IsTheOnlyIdOfAOneSlotObjectAndIsWrittenAsFFF) {
  Obj o(MSGOBJ_CreateSub(1, 4095, AT));
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 0, 1, 1, MSGOBJ_ITEM_TYPE_BOOL, AT);
  EXPECT_EQ(o.err(), DA_ERR_PARA);
  // Without this the encode further down would be refused, as the flag outlives later successful
  // calls.
  MSGOBJ_ClearErrorSub(o.h, AT);
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 9, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 4095, 1, 1, MSGOBJ_ITEM_TYPE_BOOL, AT);
  ASSERT_EQ(o.err(), 0);
  Bytes b = encode(o.h);
  // 10 bytes of record head, 4 of item head and 1 of value.
  ASSERT_EQ(b.size(), 15u);
  EXPECT_EQ(b[10], 0xF5);  // BOOL in the low 4 bits, id bits 0xFFF above
  EXPECT_EQ(b[11], 0xFF);
}

// Sets each item type, with scalars at all four widths, and follows them through encode, decode
// and encode again. The last comparison is the strongest, since it covers anything the single
// getters do not look at.
TEST(MsgObjRoundTrip, EveryTypeAcrossRecords) {
  Obj o(MSGOBJ_CreateSub(3, 20, AT));
  const nrv_u8 blob[] = {0, 1, 2, 0xFF, 0, 7};
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 0x1122334455667788ULL, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 0, "pool-1", MSGOBJ_ITEM_TYPE_STRING, AT);
  // Stored as a lone NUL of length 1, so an empty text survives the trip instead of looking like
  // an unset item.
  MSGOBJ_SetItemStringSub(o.h, 0, 1, "", MSGOBJ_ITEM_TYPE_STRING, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 2, "[1,2]", MSGOBJ_ITEM_TYPE_ARRAY, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 3, "{\"a\":1}", MSGOBJ_ITEM_TYPE_JSON, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 4, 0xAB, 1, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 5, 0xABCD, 2, MSGOBJ_ITEM_TYPE_ENUM, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 6, 0xDEADBEEF, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 7, 0xFEDCBA9876543210ULL, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 8, -5, 1, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 9, -30000, 2, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 10, -2000000000, 4, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 11, INT64_MIN, 8, AT);
  MSGOBJ_SetItemBlobSub(o.h, 0, 20, blob, sizeof(blob), AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 4095, "last", MSGOBJ_ITEM_TYPE_STRING, AT);
  // Record 1 left empty with opcode 0: not written. Record 2 has only an opcode.
  MSGOBJ_SetRecordOpcodeSub(o.h, 2, 42, AT);
  ASSERT_EQ(o.err(), 0);
  Bytes wire = encode(o.h);
  // Kept aside to show that the decoder leaves its input unchanged, and to compare with the second
  // encoding.
  Bytes sent = wire;

  Obj d(MSGOBJ_DecodeSub(wire.data(), static_cast<nrv_u32>(wire.size()), AT));
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(wire, sent) << "decoding wrote into its input";
  // Three records were created but the empty one is not written, so the decoded object has two and
  // the former record 2 is now record 1.
  EXPECT_EQ(static_cast<MSGOBJ_S *>(d.h)->uiRecordNum, 2u);
  nrv_u64 op = 0;
  MSGOBJ_GetRecordOpcodeSub(d.h, 0, &op, AT);
  EXPECT_EQ(op, 0x1122334455667788ULL);
  MSGOBJ_GetRecordOpcodeSub(d.h, 1, &op, AT);
  EXPECT_EQ(op, 42u);

  struct Text {
    nrv_u32 id;
    const char *text;
    nrv_u16 type;
  };
  constexpr Text texts[] = {{0, "pool-1", MSGOBJ_ITEM_TYPE_STRING}, {1, "", MSGOBJ_ITEM_TYPE_STRING},
                            {2, "[1,2]", MSGOBJ_ITEM_TYPE_ARRAY},   {3, "{\"a\":1}", MSGOBJ_ITEM_TYPE_JSON},
                            {4095, "last", MSGOBJ_ITEM_TYPE_STRING}};
  for (const Text &t : texts) {
    SCOPED_TRACE(t.id);
    char *s = nullptr;
    MSGOBJ_GetItemStringSub(d.h, 0, t.id, &s, AT);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, t.text);
    EXPECT_EQ(MSGOBJ_GetItemTypeSub(d.h, 0, t.id, AT), t.type);
  }
  struct Unsigned {
    nrv_u32 id;
    nrv_u32 width;
    nrv_u64 value;
  };
  constexpr Unsigned uns[] = {{4, 1, 0xAB}, {5, 2, 0xABCD}, {6, 4, 0xDEADBEEF}, {7, 8, 0xFEDCBA9876543210ULL}};
  for (const Unsigned &u : uns) {
    SCOPED_TRACE(u.id);
    nrv_u64 v = 0;
    // Read at width 8 whatever was sent, which shows that the upper bytes come back as zeros.
    MSGOBJ_GetItemUnsignedSub(d.h, 0, u.id, &v, 8, AT);
    EXPECT_EQ(v, u.value);
    EXPECT_EQ(MSGOBJ_GetItemLengthSub(d.h, 0, u.id, AT), u.width) << "the decoded width is the sent one";
  }
  EXPECT_EQ(MSGOBJ_GetItemLengthSub(d.h, 0, 0, AT), 7u) << "a text's length counts its NUL";
  EXPECT_EQ(MSGOBJ_GetItemLengthSub(d.h, 0, 12, AT), 0u) << "an unused slot";
  EXPECT_EQ(MSGOBJ_GetItemLengthSub(d.h, 5, 0, AT), 0u) << "a record out of range";
  struct Signed {
    nrv_u32 id;
    nrv_s64 value;
  };
  constexpr Signed sig[] = {{8, -5}, {9, -30000}, {10, -2000000000}, {11, INT64_MIN}};
  for (const Signed &s : sig) {
    SCOPED_TRACE(s.id);
    nrv_s64 v = 0;
    // The negative values travel in 1, 2, 4 and 8 bytes; reading them at width 8 shows that the
    // decoder extends the sign.
    MSGOBJ_GetItemSignedSub(d.h, 0, s.id, &v, 8, AT);
    EXPECT_EQ(v, s.value);
  }
  void *p = nullptr;
  nrv_u32 n = 0;
  MSGOBJ_GetItemBlobSub(d.h, 0, 20, &p, &n, AT);
  ASSERT_EQ(n, sizeof(blob));
  EXPECT_EQ(memcmp(p, blob, n), 0);
  EXPECT_EQ(d.err(), 0);
  EXPECT_EQ(encode(d.h), sent);  // re-encoding gives the same bytes
}

// The inputs are wider than the items. 0x1FF keeps 0xFF; 0x80 in one byte is -128; 0x12348000
// keeps 0x8000 in two bytes, which is -32768.
TEST(MsgObjItems, ScalarsAreMaskedOrSignExtendedToTheirWidth) {
  Obj o(MSGOBJ_CreateSub(1, 4, AT));
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 0, 0x1FF, 1, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 1, 0x80, 1, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 2, 0x12348000, 2, AT);
  ASSERT_EQ(o.err(), 0);
  nrv_u64 u = 0;
  MSGOBJ_GetItemUnsignedSub(o.h, 0, 0, &u, 8, AT);
  EXPECT_EQ(u, 0xFFu);
  nrv_s64 s = 0;
  MSGOBJ_GetItemSignedSub(o.h, 0, 1, &s, 8, AT);
  EXPECT_EQ(s, -128);
  MSGOBJ_GetItemSignedSub(o.h, 0, 2, &s, 8, AT);
  EXPECT_EQ(s, -32768);
  nrv_u8 low = 0;
  MSGOBJ_GetItemSignedSub(o.h, 0, 2, &low, 1, AT);  // low byte of the stored value
  EXPECT_EQ(low, 0x00);
  EXPECT_EQ(o.err(), 0);
}

// Each item is first set long and then short. If the old size were not taken off the record, the
// length query would report more bytes than the items need.
TEST(MsgObjItems, SettingAnItemTwiceKeepsTheRecordLength) {
  Obj o(MSGOBJ_CreateSub(1, 2, AT));
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 1, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 0, "a much longer text", MSGOBJ_ITEM_TYPE_STRING, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 0, "ab", MSGOBJ_ITEM_TYPE_STRING, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 1, 1, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 1, 1, 2, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  ASSERT_EQ(o.err(), 0);
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(o.h, &len, nullptr, nullptr, AT);
  // Record head 10, then "ab" with its NUL as 4 + 3, then the 2-byte number as 4 + 2, making 23.
  EXPECT_EQ(len, 10u + (4 + 3) + (4 + 2));
  EXPECT_EQ(encode(o.h).size(), len);
}

// The longest text is accepted and one character more is refused. The refused one goes to a
// different record, so an item left behind by it could not be mistaken for the first.
TEST(MsgObjItems, TextAndBlobLimits) {
  Obj o(MSGOBJ_CreateSub(2, 1, AT));
  std::string max(MSGOBJ_MAX_STRING_LEN, 'x');
  MSGOBJ_SetItemStringSub(o.h, 0, 0, max.c_str(), MSGOBJ_ITEM_TYPE_STRING, AT);
  ASSERT_EQ(o.err(), 0);
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(o.h, &len, nullptr, nullptr, AT);
  EXPECT_EQ(len, 10 + 4 + MSGOBJ_MAX_STRING_LEN + 1);  // stored with its NUL
  std::string over(MSGOBJ_MAX_STRING_LEN + 1, 'x');
  MSGOBJ_SetItemStringSub(o.h, 1, 0, over.c_str(), MSGOBJ_ITEM_TYPE_STRING, AT);
  EXPECT_EQ(o.err(), DA_ERR_PARA);
  EXPECT_EQ(MSGOBJ_GetItemTypeSub(o.h, 1, 0, AT), 0) << "a refused text left something behind";

  struct BadBlob {
    const char *what;
    bool null_data;
    nrv_u32 len;
  };
  constexpr BadBlob bad[] = {{"null data", true, 4}, {"empty", false, 0}, {"over the limit", false, 30720}};
  // Larger than the longest case, so the length over the limit still describes real memory.
  std::vector<nrv_u8> data(40000, 1);
  for (const BadBlob &b : bad) {
    SCOPED_TRACE(b.what);
    // Cleared for each case, or the flag left by the previous refusal would make this one pass.
    MSGOBJ_ClearErrorSub(o.h, AT);
    MSGOBJ_SetItemBlobSub(o.h, 1, 1, b.null_data ? nullptr : data.data(), b.len, AT);
    EXPECT_EQ(o.err(), DA_ERR_PARA);
  }
}

// Two blobs take 2 x 30,004 = 60,008 bytes. Each blob is within its own limit; it is the sum that
// the 16-bit record length cannot hold.
TEST(MsgObjItems, ARecordNeverGrowsPastItsSixteenBitLength) {
  Obj o(MSGOBJ_CreateSub(1, 2, AT));
  std::vector<nrv_u8> big(30000, 0xAB);
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 1, AT);
  MSGOBJ_SetItemBlobSub(o.h, 0, 0, big.data(), 30000, AT);
  MSGOBJ_SetItemBlobSub(o.h, 0, 1, big.data(), 30000, AT);
  ASSERT_EQ(o.err(), 0);
  MSGOBJ_SetItemBlobSub(o.h, 0, 2, big.data(), 6000, AT);  // 60,008 + 6,004 > 65,535
  EXPECT_EQ(o.err(), DA_ERR_PARA);
  EXPECT_EQ(MSGOBJ_GetItemTypeSub(o.h, 0, 2, AT), 0);
  MSGOBJ_ClearErrorSub(o.h, AT);
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(o.h, &len, nullptr, nullptr, AT);
  // The refused blob has not changed the length, and the object can be encoded once the flag is
  // cleared.
  EXPECT_EQ(len, 10u + 2 * 30004);
  EXPECT_EQ(encode(o.h).size(), len);
}

// Runs a table of calls that must be refused, each with the flag it has to leave. Item 0 is a
// text, item 1 an unsigned number and item 2 is never set, so the type errors come from known
// states.
TEST(MsgObjItems, RefusedCallsSetTheFlag) {
  Obj o(MSGOBJ_CreateSub(2, 3, AT));
  MSGOBJ_SetItemStringSub(o.h, 0, 0, "t", MSGOBJ_ITEM_TYPE_STRING, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 1, 1, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  ASSERT_EQ(o.err(), 0);
  char *s = nullptr;
  nrv_u64 u = 0;
  void *p = nullptr;
  nrv_u32 n = 0;
  struct Case {
    const char *what;
    nrv_s32 flag;
  };
  // The order of checks shows in the last row: item 0 is a text, yet a null length pointer gives
  // the parameter error, because pointers are tested before the type.
  const std::vector<std::pair<Case, std::function<void()>>> cases = {
      {{"string of record out of range", DA_ERR_PARA},
       [&] { MSGOBJ_SetItemStringSub(o.h, 2, 0, "t", MSGOBJ_ITEM_TYPE_STRING, AT); }},
      {{"item id beyond the maximum", DA_ERR_PARA},
       [&] { MSGOBJ_SetItemUnsignedSub(o.h, 0, 4, 1, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT); }},
      {{"unsigned width 3", DA_ERR_PARA},
       [&] { MSGOBJ_SetItemUnsignedSub(o.h, 0, 2, 1, 3, MSGOBJ_ITEM_TYPE_UNSIGNED, AT); }},
      {{"signed width 0", DA_ERR_PARA}, [&] { MSGOBJ_SetItemSignedSub(o.h, 0, 2, 1, 0, AT); }},
      {{"null text", DA_ERR_PARA}, [&] { MSGOBJ_SetItemStringSub(o.h, 0, 2, nullptr, MSGOBJ_ITEM_TYPE_STRING, AT); }},
      {{"text with a scalar type", DA_ERR_PARA},
       [&] { MSGOBJ_SetItemStringSub(o.h, 0, 2, "t", MSGOBJ_ITEM_TYPE_UNSIGNED, AT); }},
      {{"number with a text type", DA_ERR_PARA},
       [&] { MSGOBJ_SetItemUnsignedSub(o.h, 0, 2, 1, 4, MSGOBJ_ITEM_TYPE_STRING, AT); }},
      {{"opcode of record out of range", DA_ERR_PARA}, [&] { MSGOBJ_SetRecordOpcodeSub(o.h, 2, 1, AT); }},
      {{"opcode to null", DA_ERR_PARA}, [&] { MSGOBJ_GetRecordOpcodeSub(o.h, 0, nullptr, AT); }},
      {{"unset item as string", MSGOBJ_ERR_ITEM_TYPE}, [&] { MSGOBJ_GetItemStringSub(o.h, 0, 2, &s, AT); }},
      {{"unset item as unsigned", MSGOBJ_ERR_ITEM_TYPE}, [&] { MSGOBJ_GetItemUnsignedSub(o.h, 0, 2, &u, 8, AT); }},
      {{"unset item as signed", MSGOBJ_ERR_ITEM_TYPE}, [&] { MSGOBJ_GetItemSignedSub(o.h, 0, 2, &u, 8, AT); }},
      {{"unset item as blob", MSGOBJ_ERR_ITEM_TYPE}, [&] { MSGOBJ_GetItemBlobSub(o.h, 0, 2, &p, &n, AT); }},
      {{"text as unsigned", MSGOBJ_ERR_ITEM_TYPE}, [&] { MSGOBJ_GetItemUnsignedSub(o.h, 0, 0, &u, 8, AT); }},
      {{"unsigned as signed", MSGOBJ_ERR_ITEM_TYPE}, [&] { MSGOBJ_GetItemSignedSub(o.h, 0, 1, &u, 8, AT); }},
      {{"unsigned read at width 5", DA_ERR_PARA}, [&] { MSGOBJ_GetItemUnsignedSub(o.h, 0, 1, &u, 5, AT); }},
      {{"string to null", DA_ERR_PARA}, [&] { MSGOBJ_GetItemStringSub(o.h, 0, 0, nullptr, AT); }},
      {{"blob length to null", DA_ERR_PARA}, [&] { MSGOBJ_GetItemBlobSub(o.h, 0, 0, &p, nullptr, AT); }},
  };
  for (const auto &[c, call] : cases) {
    SCOPED_TRACE(c.what);
    MSGOBJ_ClearErrorSub(o.h, AT);
    call();
    EXPECT_EQ(MSGOBJ_GetLastErrorSub(o.h, AT), c.flag);
    // A valid call after the refused one must not clear the flag. It sets item 1 to the same type
    // again, so the rows that rely on that item still hold.
    MSGOBJ_SetItemUnsignedSub(o.h, 0, 1, 2, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
    EXPECT_EQ(MSGOBJ_GetLastErrorSub(o.h, AT), c.flag) << "a successful call cleared the flag";
  }
  // The item type query refuses without touching the flag.
  MSGOBJ_ClearErrorSub(o.h, AT);
  EXPECT_EQ(MSGOBJ_GetItemTypeSub(o.h, 5, 0, AT), 0);
  EXPECT_EQ(o.err(), 0);
  // An object with its flag set is not encoded.
  MSGOBJ_SetItemSignedSub(o.h, 0, 2, 1, 3, AT);
  // The object needs 10 + 6 + 8 = 24 bytes, so 64 are ample and the refusal comes from the flag.
  nrv_u8 buf[64];
  EXPECT_EQ(MSGOBJ_EncodeSub(o.h, buf, sizeof(buf), AT), 1);
}

// Gives the calls a null handle and an object whose magic is not MSGOBJ_MAGIC. The second lives on
// the stack, so destroying it must be refused rather than free it.
TEST(MsgObjHandle, InvalidHandlesAreRefused) {
  MSGOBJ_S fake{};
  fake.uiMagic = 0x12345678;
  for (void *h : {static_cast<void *>(nullptr), static_cast<void *>(&fake)}) {
    EXPECT_EQ(MSGOBJ_GetLastErrorSub(h, AT), 1);
    EXPECT_EQ(MSGOBJ_GetObjInfoSub(h, nullptr, nullptr, nullptr, AT), 1);
    EXPECT_EQ(MSGOBJ_GetItemNumSub(h, AT), 0u);
    EXPECT_EQ(MSGOBJ_ExtendSub(h, 2, 2, AT), nullptr);
    nrv_u8 buf[8];
    EXPECT_EQ(MSGOBJ_EncodeSub(h, buf, sizeof(buf), AT), 1);
    MSGOBJ_SetItemUnsignedSub(h, 0, 0, 1, 1, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
    MSGOBJ_DestroySub(h, AT);
  }
  // A refused handle is not written to, not even to record the error.
  EXPECT_EQ(fake.iErrFlag, 0);
}

// The text object needs 10 + 4 + 4 = 18 bytes and gets 17. The unchanged fill shows that the size
// is tested before the first byte is written.
TEST(MsgObjEncode, RefusesAShortOrMissingBufferAndWritesNothing) {
  Obj o(MSGOBJ_CreateSub(1, 0, AT));
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 3, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 0, "abc", MSGOBJ_ITEM_TYPE_STRING, AT);
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(o.h, &len, nullptr, nullptr, AT);
  ASSERT_EQ(len, 18u);
  Bytes buf(len - 1, 0x5A);
  EXPECT_EQ(MSGOBJ_EncodeSub(o.h, buf.data(), len - 1, AT), 1);
  EXPECT_EQ(buf, Bytes(len - 1, 0x5A));
  // A missing buffer or a length of 0 is a parameter error, while a buffer that is merely too
  // short returns 1.
  EXPECT_EQ(MSGOBJ_EncodeSub(o.h, nullptr, len, AT), DA_ERR_PARA);
  EXPECT_EQ(MSGOBJ_EncodeSub(o.h, buf.data(), 0, AT), DA_ERR_PARA);
}

TEST(MsgObjInfo, LengthCountAndFirstOpcode) {
  Obj o(MSGOBJ_CreateSub(4, 1, AT));
  // MSGOBJ_ALL_RECORDS sets the opcode of each record at once; the single calls after it then
  // override two of them.
  MSGOBJ_SetRecordOpcodeSub(o.h, MSGOBJ_ALL_RECORDS, 0, AT);
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 77, AT);
  MSGOBJ_SetRecordOpcodeSub(o.h, 3, 78, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 1, 0, 1, 2, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);  // opcode 0 but items: written
  nrv_u32 len = 0, recs = 0;
  nrv_u64 op = 0;
  EXPECT_EQ(MSGOBJ_GetObjInfoSub(o.h, &len, &recs, &op, AT), 0);
  // Record 0 takes 10 bytes, record 1 takes 10 + 4 + 2, record 3 takes 10, and the empty record 2
  // is not counted.
  EXPECT_EQ(len, 10u + 16 + 10);
  // The record count is that of the object, including the one that will not be written.
  EXPECT_EQ(recs, 4u);
  EXPECT_EQ(op, 77u);
  MSGOBJ_SetRecordOpcodeSub(o.h, MSGOBJ_ALL_RECORDS, 5, AT);
  MSGOBJ_GetObjInfoSub(o.h, &len, nullptr, nullptr, AT);
  // With a non-zero opcode all four records are written: 40 bytes of heads and the one item of 6.
  EXPECT_EQ(len, 4 * 10u + 6);
}

// Growing must carry over both the ordinary item and item 4,095, which sits in slot 0 whatever the
// number of slots.
TEST(MsgObjExtend, KeepsItemsAndRefusesShrinking) {
  Obj o(MSGOBJ_CreateSub(1, 1, AT));
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 5, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 1, "kept", MSGOBJ_ITEM_TYPE_STRING, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 4095, "top", MSGOBJ_ITEM_TYPE_STRING, AT);
  // The highest id would drop from 1 to 0. The refusal returns null and flags the old object,
  // which stays usable.
  EXPECT_EQ(MSGOBJ_ExtendSub(o.h, 1, 0, AT), nullptr);
  EXPECT_EQ(o.err(), DA_ERR_PARA);
  MSGOBJ_ClearErrorSub(o.h, AT);

  void *n = MSGOBJ_ExtendSub(o.h, 3, 10, AT);
  ASSERT_NE(n, nullptr);
  // The wrapper must hold the new handle from here on; the old one is not destroyed by the test.
  o.h = n;
  char *s = nullptr;
  MSGOBJ_GetItemStringSub(o.h, 0, 1, &s, AT);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "kept");
  MSGOBJ_GetItemStringSub(o.h, 0, 4095, &s, AT);
  EXPECT_STREQ(s, "top");
  MSGOBJ_SetItemUnsignedSub(o.h, 2, 10, 9, 1, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
  EXPECT_EQ(o.err(), 0);
  EXPECT_EQ(static_cast<MSGOBJ_S *>(o.h)->uiRecordNum, 3u);
}

// Each text of 7,000 characters takes a block of its own, so eight fill the store and the ninth is
// refused with flag 1. Its slot stays unset, and the text in the last block is still whole.
TEST(MsgObjValueStore, EightBlocksAtMost) {
  Obj o(MSGOBJ_CreateSub(9, 0, AT));
  std::string text(7000, 'v');  // two never share a block
  for (nrv_u32 r = 0; r < 8; ++r) MSGOBJ_SetItemStringSub(o.h, r, 0, text.c_str(), MSGOBJ_ITEM_TYPE_STRING, AT);
  ASSERT_EQ(o.err(), 0);
  MSGOBJ_SetItemStringSub(o.h, 8, 0, text.c_str(), MSGOBJ_ITEM_TYPE_STRING, AT);
  EXPECT_EQ(o.err(), 1);
  EXPECT_EQ(MSGOBJ_GetItemTypeSub(o.h, 8, 0, AT), 0);
  char *s = nullptr;
  MSGOBJ_GetItemStringSub(o.h, 7, 0, &s, AT);
  EXPECT_EQ(std::string(s), text);
}

// 150 texts of 11 bytes, NUL included, come to 1,650 bytes and stay in block 0. The 20,000-byte
// blob opens block 1 and leaves no free room there.
TEST(MsgObjValueStore, SmallValuesShareABlockAndBigOnesGetTheirOwn) {
  Obj o(MSGOBJ_CreateSub(1, 200, AT));
  for (nrv_u32 id = 0; id < 150; ++id) {
    MSGOBJ_SetItemStringSub(o.h, 0, id, "0123456789", MSGOBJ_ITEM_TYPE_STRING, AT);
  }
  EXPECT_EQ(static_cast<MSGOBJ_S *>(o.h)->usMemIndex, 0);
  std::vector<nrv_u8> big(20000, 3);
  MSGOBJ_SetItemBlobSub(o.h, 0, 150, big.data(), static_cast<nrv_u32>(big.size()), AT);
  EXPECT_EQ(static_cast<MSGOBJ_S *>(o.h)->usMemIndex, 1);
  EXPECT_EQ(static_cast<MSGOBJ_S *>(o.h)->usMemFree, 0);
  EXPECT_EQ(o.err(), 0);
  Bytes wire = encode(o.h);
  Obj d(MSGOBJ_DecodeSub(wire.data(), static_cast<nrv_u32>(wire.size()), AT));
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(d.err(), 0);
  EXPECT_EQ(encode(d.h), wire);
}

// Probes both sides of each width's limit. For signed values the sign bit costs a bit of range:
// 127 fits one byte, but 128 needs two, although it would fit one as unsigned.
TEST(MsgObjJudge, SmallestWidth) {
  struct U {
    nrv_u64 v;
    nrv_u16 w;
  };
  constexpr U us[] = {{0, 1}, {255, 1}, {256, 2}, {0xFFFF, 2}, {0x10000, 4}, {0xFFFFFFFF, 4}, {0x100000000ULL, 8}};
  for (const U &u : us) {
    SCOPED_TRACE(u.v);
    EXPECT_EQ(MSGOBJ_JudgeUnsignedLength(u.v), u.w);
  }
  struct S {
    nrv_s64 v;
    nrv_u16 w;
  };
  constexpr S ss[] = {{-128, 1},        {127, 1},         {128, 2},         {-129, 2},        {-32768, 2},
                      {32768, 4},       {INT32_MIN, 4},   {INT32_MAX, 4},   {-2147483649LL, 8}, {INT64_MAX, 8}};
  for (const S &s : ss) {
    SCOPED_TRACE(s.v);
    EXPECT_EQ(MSGOBJ_JudgeSignedLength(s.v), s.w);
  }
}

// ---- Decoding outside input ----

TEST(MsgObjDecode, MalformedMessagesAreRefusedWithoutTouchingTheInput) {
  // 8 bytes: an item head of 4 and a value of 4. The cases below start from it and break one thing
  // each.
  Bytes one_item;
  put_item(one_item, MSGOBJ_ITEM_TYPE_UNSIGNED, 0, {1, 0, 0, 0});

  struct Case {
    const char *what;
    Bytes msg;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    put_record(b, 1, one_item);
    b.pop_back();
    cases.push_back({"last item value cut short", b});
  }
  {
    Bytes b;
    put_record(b, 1, {});
    b.pop_back();
    cases.push_back({"nine bytes", b});
  }
  {
    Bytes b;
    put_record(b, 1, one_item);
    // Byte 8 is the low byte of the items length, which was 8.
    b[8] = 9;  // the record claims one item byte more than remains
    cases.push_back({"record length past the message", b});
  }
  {
    Bytes b;
    put_record(b, 1, one_item);
    b[8] = 0xFF;
    b[9] = 0xFF;
    cases.push_back({"record length 65535", b});
  }
  {
    // The record length is made to match these 10 bytes, so only the walk through the items can
    // notice the half head.
    Bytes items = one_item;
    items.push_back(0x03);
    items.push_back(0x00);  // half an item header
    Bytes b;
    put_record(b, 1, items);
    cases.push_back({"truncated item header", b});
  }
  {
    Bytes items;
    put_item(items, MSGOBJ_ITEM_TYPE_UNSIGNED, 0, {1, 0, 0, 0});
    // Byte 2 is the low byte of the value length, raised from 4 to 5. The second record makes that
    // extra byte present in the message, so the value has to be measured against the end of its
    // own record.
    items[2] = 5;  // value runs one byte past the record
    Bytes b;
    put_record(b, 1, items);
    Bytes tail;
    put_record(tail, 2, one_item);
    b.insert(b.end(), tail.begin(), tail.end());
    cases.push_back({"item value past its record", b});
  }
  {
    Bytes b;
    put_record(b, 1, one_item);
    // Such a record is one the encoder leaves out, and the decoder refuses it.
    put_record(b, 0, {});
    cases.push_back({"empty record with opcode 0", b});
  }
  {
    Bytes b;
    // One record more than an object may have; each is well formed by itself.
    for (int i = 0; i < 1025; ++i) put_record(b, 1, {});
    cases.push_back({"1,025 records", b});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Decodes a copy, so the case's own bytes serve as the reference for the check that the input
    // is unchanged.
    Bytes in = c.msg;
    void *h = MSGOBJ_DecodeSub(in.data(), static_cast<nrv_u32>(in.size()), AT);
    EXPECT_EQ(h, nullptr);
    if (h != nullptr) MSGOBJ_DestroySub(h, AT);
    EXPECT_EQ(in, c.msg);
  }
  Bytes ok;
  put_record(ok, 1, one_item);
  EXPECT_EQ(MSGOBJ_DecodeSub(nullptr, 14, AT), nullptr);
  EXPECT_EQ(MSGOBJ_DecodeSub(ok.data(), 0, AT), nullptr);

  Bytes full;
  // Opcodes start at 1, because an empty record with opcode 0 would be refused for that reason
  // instead.
  for (int i = 0; i < 1024; ++i) put_record(full, static_cast<nrv_u64>(i) + 1, {});
  Obj d(MSGOBJ_DecodeSub(full.data(), static_cast<nrv_u32>(full.size()), AT));
  EXPECT_NE(d.h, nullptr) << "1,024 records are the most an object holds and are accepted";
}

// These messages are framed correctly, so a handle is returned, but one item breaks its type's
// rules and sets the flag. A caller has to check both the handle and the flag.
TEST(MsgObjDecode, ItemsThatDoNotFitTheirTypeSetTheFlag) {
  struct Case {
    const char *what;
    nrv_u16 type;
    size_t len;
    bool duplicate;
  };
  constexpr Case cases[] = {
      {"unsigned of width 3", MSGOBJ_ITEM_TYPE_UNSIGNED, 3, false},
      {"bool of width 0", MSGOBJ_ITEM_TYPE_BOOL, 0, false},
      {"signed of width 16", MSGOBJ_ITEM_TYPE_SIGNED, 16, false},
      {"empty blob", MSGOBJ_ITEM_TYPE_BLOB, 0, false},
      {"blob over the limit", MSGOBJ_ITEM_TYPE_BLOB, 30720, false},
      {"empty text", MSGOBJ_ITEM_TYPE_STRING, 0, false},
      {"text over the limit", MSGOBJ_ITEM_TYPE_JSON, 30721, false},
      {"item id given twice", MSGOBJ_ITEM_TYPE_UNSIGNED, 4, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes items;
    // The valid item comes first, so it shows whether the bad one after it did any damage.
    put_item(items, MSGOBJ_ITEM_TYPE_UNSIGNED, 1, {7});
    // A repeated item would hold 'a' (97), which tells it apart from the 7 that must remain.
    put_item(items, c.type, c.duplicate ? 1 : 2, Bytes(c.len, 'a'));
    Bytes msg;
    put_record(msg, 1, items);
    Bytes in = msg;
    Obj d(MSGOBJ_DecodeSub(in.data(), static_cast<nrv_u32>(in.size()), AT));
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(MSGOBJ_GetLastErrorSub(d.h, AT), DA_ERR_PARA);
    EXPECT_EQ(in, msg);
    nrv_u8 v = 0;
    MSGOBJ_GetItemUnsignedSub(d.h, 0, 1, &v, 1, AT);
    EXPECT_EQ(v, 7) << "the good item is kept, a repeated id does not replace it";
  }
}

TEST(MsgObjDecode, TextWithoutItsNulLosesTheLastByteAndTheInputIsKept) {
  Bytes items;
  // The last byte is replaced by the terminator, so "abc" without a NUL decodes as "ab".
  put_item(items, MSGOBJ_ITEM_TYPE_STRING, 0, {'a', 'b', 'c'});
  // Ends in a NUL but has another before it; the text stops at the first one and decodes as "x".
  put_item(items, MSGOBJ_ITEM_TYPE_ARRAY, 1, {'x', 0, 'y', 0});
  Bytes msg;
  put_record(msg, 1, items);
  const Bytes sent = msg;
  Obj d(MSGOBJ_DecodeSub(msg.data(), static_cast<nrv_u32>(msg.size()), AT));
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(d.err(), 0);
  EXPECT_EQ(msg, sent);
  char *s = nullptr;
  MSGOBJ_GetItemStringSub(d.h, 0, 0, &s, AT);
  EXPECT_STREQ(s, "ab");
  MSGOBJ_GetItemStringSub(d.h, 0, 1, &s, AT);
  EXPECT_STREQ(s, "x");
  EXPECT_EQ(static_cast<MSGOBJ_S *>(d.h)->uiMsgLength, sent.size());
}

TEST(MsgObjDecode, ItemsOfATypeOutsideTheFormatSetTheFlagAndAreNotStored) {
  struct Case {
    const char *what;
    nrv_u16 type;
    Bytes value;
  };
  const Case cases[] = {
      {"type 0 (unused slot)", 0, {1, 2}},
      {"type 9, one past the last", MSGOBJ_ITEM_TYPE_BUTT, {1}},
      {"type 12", 12, {1, 0, 0, 0}},
      {"type 15", 15, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes items;
    // The unknown item comes first and the valid one after it, so the test shows that decoding
    // goes on past the bad item.
    put_item(items, c.type, 0, c.value);
    put_item(items, MSGOBJ_ITEM_TYPE_UNSIGNED, 2, {5});
    Bytes msg;
    put_record(msg, 1, items);
    Obj d(MSGOBJ_DecodeSub(msg.data(), static_cast<nrv_u32>(msg.size()), AT));
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(d.err(), DA_ERR_PARA);
    EXPECT_EQ(MSGOBJ_GetItemTypeSub(d.h, 0, 0, AT), 0) << "the unknown item is not stored";
    EXPECT_EQ(MSGOBJ_GetItemTypeSub(d.h, 0, 2, AT), MSGOBJ_ITEM_TYPE_UNSIGNED);
  }
}

// Hostile inputs: each is refused (null) or flagged, and nothing decoded costs more than a small multiple
// of what was sent.
TEST(MsgObjDecode, HostileInputsAreRefusedOrFlaggedWithinABoundedFootprint) {
  // Opcode 0, one item of type 0: would decode "clean" into an object that encodes to nothing.
  const Bytes opcode0_type0 = {0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  // 1,024 records (the most an object holds) of which the first names item 4,094, each record as short
  // as the format allows: the dense object would be 1,024 records of 4,096 slots, about 50 MB.
  auto wide_table = [](const Bytes &first_item) {
    // The highest id in a message decides the slots of each record, so one item in the first
    // record widens all 1,024 of them.
    Bytes b;
    put_record(b, 1, first_item);
    for (int i = 1; i < 1024; ++i) put_record(b, static_cast<nrv_u64>(i) + 1, {});
    return b;
  };
  // 4,094 is the id with the highest slot, 4,095, and so asks for the widest object.
  Bytes empty_high;
  put_item(empty_high, MSGOBJ_ITEM_TYPE_UNSIGNED, 4094, {});
  Bytes good_high;
  put_item(good_high, MSGOBJ_ITEM_TYPE_UNSIGNED, 4094, {1});
  Bytes junk_high;
  put_item(junk_high, 0, 4094, {});

  struct Case {
    const char *what;
    Bytes msg;
    size_t len;  // expected input length, where the input is a named one
  };
  // The lengths are 1,024 x 10 + 4 = 10,244 and, with a one-byte value, 10,245.
  const Case cases[] = {
      {"15 bytes: opcode 0, one item of type 0", opcode0_type0, 15},
      {"record table with one empty item", wide_table(empty_high), 10244},
      {"record table with one good item", wide_table(good_high), 10245},
      {"record table with one item of type 0", wide_table(junk_high), 10244},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.msg.size(), c.len);
    Bytes in = c.msg;
    void *h = MSGOBJ_DecodeSub(in.data(), static_cast<nrv_u32>(in.size()), AT);
    // Either outcome is accepted: no object at all, or a flagged one whose size stays within the
    // bound below.
    if (h == nullptr) continue;  // refused
    Obj d(h);
    EXPECT_NE(d.err(), 0) << "accepted without the flag";
    const auto *obj = static_cast<const MSGOBJ_S *>(h);
    // Object head plus records times slots, computed from the two counts the decoder chose.
    size_t footprint = sizeof(MSGOBJ_S) + obj->uiRecordNum * (sizeof(MSGOBJ_RECORD_S) + obj->uiItemNum * sizeof(MSGOBJ_ITEM_S));
    EXPECT_LE(footprint, 1024 * 1024u) << "records x slots unfolded from " << in.size() << " bytes";
  }
}

// The budget refuses only what unfolds far past what was sent: the shapes the peers send decode.
TEST(MsgObjDecode, DenseButHonestMessagesDecode) {
  struct Case {
    const char *what;
    int records;
    nrv_u16 id;
  };
  // A high id is cheap in a single record. With 1,024 records, id 76 means 78 slots in each, while
  // id 4,095 means only one, so the largest id number gives the smallest object.
  constexpr Case cases[] = {
      {"one record with item 4,094", 1, 4094},
      {"1,024 records with an item of id 76 each", 1024, 76},
      {"1,024 records with item 4,095 each", 1024, 4095},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes item;
    put_item(item, MSGOBJ_ITEM_TYPE_UNSIGNED, c.id, {1, 0, 0, 0, 0, 0, 0, 0});
    Bytes msg;
    for (int r = 0; r < c.records; ++r) put_record(msg, static_cast<nrv_u64>(r) + 1, item);
    Obj d(MSGOBJ_DecodeSub(msg.data(), static_cast<nrv_u32>(msg.size()), AT));
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(d.err(), 0);
    nrv_u64 v = 0;
    // Reads from the last record, the one furthest into the object.
    MSGOBJ_GetItemUnsignedSub(d.h, static_cast<nrv_u32>(c.records - 1), c.id, &v, 8, AT);
    EXPECT_EQ(v, 1u);
  }
}

// A message that decodes without the flag re-encodes to bytes that decode again, without the flag, to
// the same encoding.
TEST(MsgObjRoundTrip, CleanDecodesReEncodeToAcceptedBytes) {
  // Each record repeats the same text item. With a padding of 200 it has 10 + 4 + 202 = 216 bytes;
  // decoded and encoded again it has 10 + 4 + 2 = 16.
  auto text_table = [](nrv_u16 id, size_t padding) {
    Bytes value = {'a', 0};
    value.resize(2 + padding, 'z');  // bytes after the NUL are dropped by decoding
    Bytes item;
    put_item(item, MSGOBJ_ITEM_TYPE_STRING, id, value);
    Bytes b;
    for (int r = 0; r < 1024; ++r) put_record(b, static_cast<nrv_u64>(r) + 1, item);
    return b;
  };
  Bytes mixed;
  {
    Bytes items;
    // Ids 7, 4,095 and 1 belong to slots 8, 0 and 2, so the input order differs from the slot
    // order.
    put_item(items, MSGOBJ_ITEM_TYPE_SIGNED, 7, {0xFF});
    put_item(items, MSGOBJ_ITEM_TYPE_BLOB, 4095, {0, 1});
    put_item(items, MSGOBJ_ITEM_TYPE_JSON, 1, {'{', '}', 0});
    put_record(mixed, 0, items);  // opcode 0 with items is written
    put_record(mixed, 5, {});
  }
  struct Case {
    const char *what;
    Bytes msg;
    bool decodes;
  };
  const Case cases[] = {
      {"items out of slot order, opcode 0 record", mixed, true},
      // The re-encoding is a seventh of the message: the same records and items must still decode.
      {"padded texts, ids the budget admits", text_table(70, 200), true},
      {"padded texts, ids the budget refuses", text_table(200, 200), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes in = c.msg;
    void *h = MSGOBJ_DecodeSub(in.data(), static_cast<nrv_u32>(in.size()), AT);
    // Compares with the expected outcome first, so a refusal is only skipped below where the case
    // calls for it.
    ASSERT_EQ(h != nullptr, c.decodes);
    if (h == nullptr) continue;
    Obj first(h);
    ASSERT_EQ(first.err(), 0);
    Bytes wire = encode(first.h);
    ASSERT_FALSE(wire.empty());
    Obj second(MSGOBJ_DecodeSub(wire.data(), static_cast<nrv_u32>(wire.size()), AT));
    ASSERT_NE(second.h, nullptr);
    EXPECT_EQ(second.err(), 0);
    // Compared with the first encoding and not with the original message, which may differ in item
    // order and padding.
    EXPECT_EQ(encode(second.h), wire);
  }
}

TEST(MsgObjPrint, ListsEveryTypeWithoutFault) {
  // Highest id 5 leaves items 5 and 4,095 unset, so the listing also has to pass over unused
  // slots.
  Obj o(MSGOBJ_CreateSub(1, 5, AT));
  const nrv_u8 blob[] = {1, 2};
  MSGOBJ_SetRecordOpcodeSub(o.h, 0, 1, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 0, "s", MSGOBJ_ITEM_TYPE_STRING, AT);
  MSGOBJ_SetItemStringSub(o.h, 0, 1, "{}", MSGOBJ_ITEM_TYPE_JSON, AT);
  MSGOBJ_SetItemUnsignedSub(o.h, 0, 2, 3, 2, MSGOBJ_ITEM_TYPE_ENUM, AT);
  MSGOBJ_SetItemSignedSub(o.h, 0, 3, -3, 4, AT);
  MSGOBJ_SetItemBlobSub(o.h, 0, 4, blob, 2, AT);
  MSGOBJ_PrintObjSub(o.h, AT);
  // The JSON and blob items have no printable form in the listing, yet that is only logged and
  // does not set the object's flag.
  EXPECT_EQ(o.err(), 0);
}

}  // namespace
