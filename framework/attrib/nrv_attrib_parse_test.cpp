// The typed set functions on one record: what each accepts, the value it writes, that a refusal leaves
// the member, that a narrow member keeps the low part and its neighbours stay untouched, and the row
// lookup's name limit.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "attrib/nrv_attrib.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

// Runs each set function on one record that has members of several widths and a guard member at
// either end. The fixture fills the record with 0x5A bytes, so a stray write, or a write by a
// refused call, shows up as a changed byte. Refusals are also checked by the log line they leave,
// counted through the fixture's log. The row lookup is tested apart from the record, on a small
// table of its own.
struct Rec {
  nrv_u64 before;
  nrv_s32 s32;
  nrv_s16 s16;
  nrv_u8 narrow;  // bound to the 16-bit function: the pad byte after it takes the high part
  nrv_u8 pad;
  nrv_s64 s64;
  double dbl;
  char *str;
  char arr[128];
  char *buf64;
  char url[512];
  nrv_u64 after;
};

// Gives the member's offset in the nrv_s32 form that the set functions take.
#define OFF(m) static_cast<nrv_s32>(offsetof(Rec, m))

struct Parse : ::testing::Test {
  void SetUp() override {
    // Static, so it outlives the fixture object made for each test: the first test advances its
    // clock by 1000 seconds, the second by 2000.
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    memset(&rec, 0x5A, sizeof rec);
    // Must follow the memset, which would otherwise leave fill bytes in place of the pointer that
    // the 64-byte copy follows.
    rec.buf64 = buf64;
  }
  nrv_frm_test::FrmLog log;
  Rec rec;
  // Exactly the size that the 64-byte copy may fill, terminator included.
  char buf64[64];
};

// The rows sit on both sides of each limit. For 32 bits, 4294967295 is accepted and 4294967296
// refused; for 64 bits, -2^63 is accepted and one less refused. The first row fixes that a lone
// "-" is accepted as 0.
TEST_F(Parse, NumbersDoublesAndBooleansAsTheirTestsSay) {
  struct Case {
    nrv_set_attrib_t f;
    nrv_s32 off;
    const char *text;
    bool ok;
    // Members are read back as signed, so an unsigned maximum such as 65535 in 16 bits is expected
    // as -1.
    nrv_s64 want;  // read as the member's width; doubles: want / 1000
    // Looked at only for refused rows, so accepted ones leave it null.
    const char *line;
  } cases[] = {
      {nrv_attrib_set_number_s32, OFF(s32), "-", true, 0, nullptr},
      {nrv_attrib_set_number_s32, OFF(s32), "-12", true, -12, nullptr},
      // A width holds a signed or an unsigned member's numbers: beyond both is refused, never wrapped.
      {nrv_attrib_set_number_s32, OFF(s32), "-2147483648", true, INT32_MIN, nullptr},
      {nrv_attrib_set_number_s32, OFF(s32), "4294967295", true, -1, nullptr},  // an unsigned member's maximum
      {nrv_attrib_set_number_s32, OFF(s32), "4294967296", false, 0, "number out of range (text: 4294967296)."},
      {nrv_attrib_set_number_s32, OFF(s32), "4294967297", false, 0, "number out of range (text: 4294967297)."},
      {nrv_attrib_set_number_s32, OFF(s32), "-2147483649", false, 0, "number out of range (text: -2147483649)."},
      {nrv_attrib_set_number_s32, OFF(s32), "123456789012345678901234567890", false, 0,
       "number out of range (text: 123456789012345678901234567890)."},
      {nrv_attrib_set_number_s32, OFF(s32), "12a", false, 0, "illegal number (text: 12a)."},
      {nrv_attrib_set_number_s32, OFF(s32), "+12", false, 0, "illegal number (text: +12)."},
      {nrv_attrib_set_number_s32, OFF(s32), " 12", false, 0, "illegal number (text:  12)."},
      {nrv_attrib_set_number_s32, OFF(s32), "", false, 0, "illegal number (text: )."},
      {nrv_attrib_set_number_s16, OFF(s16), "70000", false, 0, "number out of range (text: 70000)."},
      {nrv_attrib_set_number_s16, OFF(s16), "65535", true, -1, nullptr},
      {nrv_attrib_set_number_s16, OFF(s16), "-32769", false, 0, "number out of range (text: -32769)."},
      {nrv_attrib_set_number_s16, OFF(s16), "-2", true, -2, nullptr},
      {nrv_attrib_set_number_s64, OFF(s64), "-9000000000", true, -9000000000LL, nullptr},
      {nrv_attrib_set_number_s64, OFF(s64), "-9223372036854775808", true, INT64_MIN, nullptr},
      {nrv_attrib_set_number_s64, OFF(s64), "18446744073709551615", true, -1, nullptr},
      {nrv_attrib_set_number_s64, OFF(s64), "18446744073709551616", false, 0,
       "number out of range (text: 18446744073709551616)."},
      {nrv_attrib_set_number_s64, OFF(s64), "-9223372036854775809", false, 0,
       "number out of range (text: -9223372036854775809)."},
      {nrv_attrib_set_number_s64, OFF(s64), "0x10", false, 0, "illegal number (text: 0x10)."},
      {nrv_attrib_set_number_double, OFF(dbl), "1.5", true, 1500, nullptr},
      {nrv_attrib_set_number_double, OFF(dbl), "0.25", true, 250, nullptr},
      {nrv_attrib_set_number_double, OFF(dbl), "1", false, 0, "illegal double number(text: 1)\n"},
      {nrv_attrib_set_number_double, OFF(dbl), "1.5e3", false, 0, "illegal double number(text: 1.5e3)\n"},
      {nrv_attrib_set_number_double, OFF(dbl), "-1.5", false, 0, "illegal double number(text: -1.5)\n"},
      {nrv_attrib_set_number_double, OFF(dbl), "1.5\n", false, 0, "The end of 1.5\n includes '\n' !"},
      {nrv_attrib_set_boolean, OFF(s32), "true", true, 1, nullptr},
      {nrv_attrib_set_boolean, OFF(s32), "false", true, 0, nullptr},
      {nrv_attrib_set_boolean, OFF(s32), "True", false, 0, "illegal boolean (text: True)."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Also overwrites the buf64 pointer, which does no harm here because no row of this table uses
    // that member.
    memset(&rec, 0x5A, sizeof rec);
    Rec before = rec;
    log.fresh();
    log.clear();
    // The set functions take a writable char pointer, so the literal is copied first.
    std::string text = c.text;
    ASSERT_EQ(c.ok ? 0 : -1, c.f(&rec, c.off, text.data()));
    if (!c.ok) {
      // The whole record is compared, so a write to any member is caught, not just one to the
      // target. With eight-byte pointers the members leave no padding gaps, so no indeterminate
      // bytes are compared.
      EXPECT_EQ(0, memcmp(&before, &rec, sizeof rec)) << "a refusal wrote the record";
      EXPECT_EQ(1u, log.count(c.line));
      continue;
    }
    // The offset tells which member the row wrote. Doubles are kept as thousandths: 250 stands for
    // 0.25.
    if (c.off == OFF(dbl)) {
      EXPECT_DOUBLE_EQ(static_cast<double>(c.want) / 1000.0, rec.dbl);
    } else {
      nrv_s64 got = c.off == OFF(s32) ? rec.s32 : c.off == OFF(s16) ? rec.s16 : rec.s64;
      EXPECT_EQ(c.want, got);
    }
    // The guards catch writes that run off either end of the record, even when the target holds
    // the right value.
    EXPECT_EQ(before.before, rec.before);
    EXPECT_EQ(before.after, rec.after);
  }
}

TEST_F(Parse, NarrowMemberKeepsTheLowPart) {
  // 257 is 0x0101, whose low byte is 1, and 300 is 0x012C, whose low byte is 0x2C = 44. The low
  // byte comes first on a little-endian machine, so it lands in narrow and the high byte in pad.
  for (auto [text, want] : {std::pair{"257", 1}, std::pair{"300", 44}}) {
    std::string t = text;
    rec.narrow = 0;
    ASSERT_EQ(0, nrv_attrib_set_number_s16(&rec, OFF(narrow), t.data()));
    EXPECT_EQ(want, rec.narrow) << text;
    EXPECT_EQ(0x5A5A, static_cast<nrv_u16>(rec.s16));  // the member before it is untouched
  }
}

TEST_F(Parse, TextsAreBoundOrCopiedWithinTheirArrays) {
  // Each text is longer than the room it gets: 200 characters for 128 bytes, 600 for 512 and 70
  // for 64.
  std::string t200(200, 'c'), t600(600, 'u'), t70(70, 's');
  ASSERT_EQ(0, nrv_attrib_set_string(&rec, OFF(str), t200.data()));
  // The addresses are compared, not the characters: the member is bound to the caller's text.
  EXPECT_EQ(t200.data(), rec.str);
  ASSERT_EQ(0, nrv_attrib_cpy_string(&rec, OFF(arr), t200.data()));
  EXPECT_EQ(std::string(127, 'c'), rec.arr);
  ASSERT_EQ(0, nrv_attrib_cpy_url_string(&rec, OFF(url), t600.data()));
  EXPECT_EQ(std::string(511, 'u'), rec.url);
  ASSERT_EQ(0, nrv_attrib_cpy_string_max_len_64(&rec, OFF(buf64), t70.data()));
  // The copy arrives in the fixture's array, since the record holds only a pointer to it.
  EXPECT_EQ(std::string(63, 's'), buf64);
  // This guard lies directly behind url, so it would show a copy that ran past 512 bytes.
  EXPECT_EQ(0x5A5A5A5A5A5A5A5Aull, rec.after);

  ASSERT_EQ(0, nrv_attrib_malloc_string(&rec, OFF(str), t70.data(), 70));
  EXPECT_EQ(t70, rec.str);
  // The allocated copy belongs to whoever holds the record, here the test.
  free(rec.str);
  // Null is a known starting value, so the check after the refused call can tell that the member
  // was left alone.
  char *kept = rec.str = nullptr;
  EXPECT_EQ(-1, nrv_attrib_malloc_string(&rec, OFF(str), t70.data(), 69));  // longer than len: refused
  EXPECT_EQ(kept, rec.str);
  EXPECT_EQ(-1, nrv_attrib_set_string(nullptr, 0, t70.data()));
  // "(nil)" is how glibc prints a null pointer with %p.
  EXPECT_EQ(1u, log.count("illegal parameters: config[(nil)]"));
}

// The last row, with its null name, ends the lookup's walk. The functions and offsets are never
// used here, as only names are compared.
nrv_attrib_config_table_t g_rows[] = {
    {"alpha", nrv_attrib_set_number_s32, nullptr, 0},
    {"bravo", nrv_attrib_set_number_s32, nullptr, 4},
    {nullptr, nullptr, nullptr, 0},
};

TEST_F(Parse, RowLookupIsExactAndRefusesLongNames) {
  // Value-initialised, so every member but the table set next is zero.
  nrv_module_t m{};
  m.attrib_config_table = g_rows;
  EXPECT_EQ(&g_rows[1], nrv_attrib_config_table_reference_by_name(&m, "bravo"));
  EXPECT_EQ(nullptr, nrv_attrib_config_table_reference_by_name(&m, "Bravo"));
  // 63 characters is the longest name let through: it is searched for and missed without a log
  // line, while 64 are refused with one.
  EXPECT_EQ(nullptr, nrv_attrib_config_table_reference_by_name(&m, std::string(63, 'x').c_str()));
  EXPECT_EQ(0u, log.count("len overflow"));
  EXPECT_EQ(nullptr, nrv_attrib_config_table_reference_by_name(&m, std::string(64, 'x').c_str()));
  EXPECT_EQ(1u, log.count("len overflow [63]."));
}

}  // namespace
