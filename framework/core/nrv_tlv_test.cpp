// The TLV map and records: the golden record, name limits, encode and parse on exact, short, overrunning
// and trailing buffers, the getters' bounds, and which allocator gives and takes back the entries.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_tlv.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

// The map is opened before a test body and closed after it, so the body runs with the map's mutex
// held. A test that closes the map in between has to open it again before it ends, or TearDown
// would close a map that is not open.
struct Tlv : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(0, nrv_tlv_init());
    ASSERT_EQ(0, nrv_tlv_open());
    // Each fixture's clock starts at the same time: move it past every earlier case's lines.
    static uint64_t s_offset = 0;
    // The offset grows from case to case because a fixed step would put them all at the same time:
    // the first case runs 1000 s after the clock's start, the second 2000 s, the third 3000 s.
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
  }
  void TearDown() override { nrv_tlv_close(); }
  nrv_frm_test::FrmLog log;
};

// Builds the expected wire bytes by hand, without param_tlv_t, so a change of the struct's layout
// shows up as a difference. The name may have at most 48 characters, since it is copied into the
// 48 zero bytes. The length goes low byte first, which equals host order on a little-endian
// machine. record("a", kV1) gives 48 + 2 + 2 = 52 bytes.
std::vector<unsigned char> record(const std::string &name, const std::string &value_with_nul) {
  std::vector<unsigned char> r(MAX_PARAM_NAME_LEN, 0);
  memcpy(r.data(), name.data(), name.size());
  nrv_u16 len = static_cast<nrv_u16>(value_with_nul.size());
  r.push_back(static_cast<unsigned char>(len & 0xFF));
  r.push_back(static_cast<unsigned char>(len >> 8));
  r.insert(r.end(), value_with_nul.begin(), value_with_nul.end());
  return r;
}

std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The map keeps the address of these bytes, so they live at namespace scope and outlast every open
// map. The explicit count of 2 takes in the literal's terminator.
const std::string kV1("1", 2);  // "1" and its NUL

TEST_F(Tlv, OneRecordEncodesToItsGoldenBytesAndNeedsItsWholeLength) {
  EXPECT_TRUE(tlv_write("a", 2, kV1.data()));
  EXPECT_EQ(52u, nrv_get_tlv_length());
  std::vector<unsigned char> buf(52, 0xEE);
  // One byte short: after the 50-byte head just 1 byte is left for a value of 2.
  EXPECT_FALSE(nrv_tlv_encode(buf.data(), 51));
  EXPECT_EQ(1u, log.count("less than p_map_entry->value.length[2]"));
  EXPECT_EQ(1u, log.count("tlv length occurs error"));
  ASSERT_TRUE(nrv_tlv_encode(buf.data(), 52));
  // The 0xEE fill shows that the encoder itself writes the 47 zero bytes after the name.
  EXPECT_EQ(record("a", kV1), buf);
}

TEST_F(Tlv, EmptyMapAndReplacedNameNeverEncode) {
  unsigned char buf[256];
  EXPECT_FALSE(nrv_tlv_encode(buf, sizeof buf));
  EXPECT_EQ(1u, log.count("p_map_tlv is empty"));
  const std::string v2("22", 3);
  EXPECT_TRUE(tlv_write("dup", 2, kV1.data()));
  EXPECT_FALSE(tlv_write("dup", 3, v2.data()));
  EXPECT_EQ(1, p_map_tlv_single->size);
  ASSERT_NE(nullptr, tlv_read("dup"));
  // Compares addresses, not texts: replacing a value swaps the pointer and leaves the writer's
  // bytes where they are.
  EXPECT_EQ(v2.data(), tlv_read("dup")->value.pValue);
  // Space is not the reason for this failure, as the entry needs 50 + 3 = 53 of the 256 bytes. The
  // encoder demands that the bytes it wrote equal the running length.
  EXPECT_FALSE(nrv_tlv_encode(buf, sizeof buf));  // the running length still counts the first write
  EXPECT_EQ(1u, log.count("tlv length occurs error"));
}

TEST_F(Tlv, NamesOfFortyEightCharactersAreRefusedEverywhere) {
  // 47 characters and a terminator fill the 48-byte name field exactly; with 48 characters there
  // is no room for the terminator.
  const std::string n47(47, 'x'), n48(48, 'y');
  EXPECT_TRUE(tlv_write(n47.c_str(), 2, kV1.data()));
  EXPECT_NE(nullptr, tlv_read(n47.c_str()));
  EXPECT_FALSE(tlv_write(n48.c_str(), 2, kV1.data()));
  tlv_register(n48.c_str());
  EXPECT_EQ(nullptr, tlv_read(n48.c_str()));
  EXPECT_EQ(1, p_map_tlv_single->size);
  // The refused write must not add to the running length, or a later encode would fail on the
  // mismatch.
  EXPECT_EQ(50u + 2u, nrv_get_tlv_length());
}

TEST_F(Tlv, HashIsNonNegativeFnv1a) {
  // The sign is removed by negation, not by masking the top bit: 0x100000000 - 0xE40C292C =
  // 0x1BF3D6D4, while masking would give 0x640C292C.
  EXPECT_EQ(0x1BF3D6D4, hash_str_f("a"));  // FNV-1a("a") = 0xE40C292C, taken as signed and made positive
  EXPECT_EQ(0, hash_str_f(nullptr));
  // Two null names do not count as equal, so a null name cannot match an entry.
  EXPECT_FALSE(equal_str_f(nullptr, nullptr));
}

// Each case parses one buffer against the registered names "a" and "b".
TEST_F(Tlv, ParseTakesRegisteredValuesAndFailsBrokenRecords) {
  // The records take 52, 54 and 53 bytes. The explicit counts include each text's NUL, and the
  // truncated cases below cut these records at chosen bytes.
  auto ra = record("a", kV1), rb = record("b", std::string("bee", 4)), rx = record("x", std::string("zz", 3));
  struct Case {
    const char *what;
    std::vector<unsigned char> buf;
    bool ok;
    const char *a, *b;  // value texts after the parse, null: none
    const char *line;
  } cases[] = {
      {"48 bytes or fewer", std::vector<unsigned char>(48, 'a'), true, nullptr, nullptr, nullptr},
      {"two records", cat({ra, rb}), true, "1", "bee", nullptr},
      {"stray tail ignored", cat({ra, std::vector<unsigned char>(10, 0x7F)}), true, "1", nullptr, nullptr},
      {"unknown skipped", cat({rx, rb}), true, nullptr, "bee", "cann't be found in map, key.name = x"},
      {"value past the end", std::vector<unsigned char>(ra.begin(), ra.end() - 1), false, nullptr, nullptr,
       "find in checking of value"},
      {"length field last", std::vector<unsigned char>(ra.begin(), ra.begin() + 50), false, nullptr, nullptr,
       "find in checking of length"},
      {"unknown runs past", std::vector<unsigned char>(rx.begin(), rx.end() - 1), false, nullptr, nullptr,
       "find in checking of value"},
      {"repeat longer than first", cat({ra, record("a", std::string("123", 4))}), false, "1", nullptr,
       "buffer length < tlv length"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The close drops the previous case's entries and releases the mutex, which the open then
    // takes again; the other order would ask for a mutex that is still held.
    nrv_tlv_close();
    nrv_tlv_open();
    // Registration has to come before the parse, which fills in names already in the map and skips
    // the others.
    tlv_register("a");
    tlv_register("b");
    log.fresh();
    log.clear();
    // A tail too short for a record's head ends the parse with success, whereas a head whose value
    // does not fit is an error: ra without its last byte claims 2 value bytes and has 1. A failed
    // parse keeps what it took before the error, so in the repeat case "a" still reads "1".
    EXPECT_EQ(c.ok, nrv_tlv_parse(c.buf.data(), static_cast<nrv_u32>(c.buf.size())));
    char out[16];
    for (auto [name, want] : {std::pair{"a", c.a}, std::pair{"b", c.b}}) {
      bool got = nrv_tlv_get_string_value_from_string(name, out, sizeof out);
      EXPECT_EQ(want != nullptr, got) << name;
      if (got && want) {
        EXPECT_STREQ(want, out) << name;
      }
    }
    if (c.line) {
      EXPECT_EQ(1u, log.count(c.line)) << c.line;
    }
  }
}

TEST_F(Tlv, RegisteredValueComesFromTheSourceBufferUncopied) {
  auto buf = record("a", kV1);
  tlv_register("a");
  ASSERT_TRUE(nrv_tlv_parse(buf.data(), static_cast<nrv_u32>(buf.size())));
  // The value begins right after the 50-byte head.
  EXPECT_EQ(buf.data() + 50, tlv_read("a")->value.pValue);
}

TEST_F(Tlv, GettersConvertAndNeverPassTheValueLength) {
  struct Case {
    const char *what;
    std::string value;  // the record's L bytes
    nrv_s64 num;
    const char *text;  // through a 4-byte buffer
  } cases[] = {
      {"negative", std::string("-12", 4), -12, "-12"},
      {"not a number", std::string("abc", 4), 0, "abc"},
      {"blanks and sign", std::string("  +7x", 6), 7, "  +"},
      {"no terminator", std::string("98"), 98, "98"},
      {"wraps, no undefined result", std::string("18446744073709551617", 21), 1, "184"},
  };
  // The numbers stop at the first character that is not a digit or at the value's length,
  // whichever comes first, so "98" without a NUL gives 98. The wrapping row is 2^64 + 1, which
  // leaves 1 modulo 2^64. The 4-byte buffer holds three characters and a terminator, hence "184".
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_tlv_close();
    nrv_tlv_open();
    tlv_register("n");
    // The value sits at the very end of its own heap block, so a read past L trips the sanitizer.
    auto buf = record("n", c.value);
    std::unique_ptr<unsigned char[]> exact(new unsigned char[buf.size()]);
    memcpy(exact.get(), buf.data(), buf.size());
    ASSERT_TRUE(nrv_tlv_parse(exact.get(), static_cast<nrv_u32>(buf.size())));
    // No row expects -1, so a getter that returns true without storing a number is caught.
    nrv_s32 v32 = -1;
    nrv_s64 v64 = -1;
    ASSERT_TRUE(nrv_tlv_get_int32_value_from_string("n", &v32));
    ASSERT_TRUE(nrv_tlv_get_int64_value_from_string("n", &v64));
    EXPECT_EQ(c.num, v64);
    EXPECT_EQ(static_cast<nrv_s32>(c.num), v32);
    char out[4];
    // The fill leaves no zero byte in the buffer, so the terminator that the comparison relies on
    // must come from the getter.
    memset(out, 'Z', sizeof out);
    ASSERT_TRUE(nrv_tlv_get_string_value_from_string("n", out, sizeof out));
    EXPECT_STREQ(c.text, out);
  }
}

TEST_F(Tlv, StringGetterCopiesTextAndTerminator) {
  const std::string v("abc", 4);
  tlv_write("s", 4, v.data());
  char out[8];
  memset(out, 'Z', sizeof out);
  // The size of 8 is a limit, not an amount to fill: unlike strncpy, the getter does not pad the
  // rest with zeros.
  ASSERT_TRUE(nrv_tlv_get_string_value_from_string("s", out, 8));
  EXPECT_EQ(0, memcmp(out, "abc\0ZZZZ", 8));  // four bytes, the rest untouched
  // A buffer of size 0 has no room even for the terminator, so the getter refuses it.
  EXPECT_FALSE(nrv_tlv_get_string_value_from_string("s", out, 0));
}

TEST_F(Tlv, RegisteredButAbsentNamesGiveNothing) {
  tlv_register("gone");
  // 8 bytes cannot hold a record's head, so the parse succeeds without finding anything and "gone"
  // keeps its null value pointer.
  unsigned char small[8] = {};
  ASSERT_TRUE(nrv_tlv_parse(small, sizeof small));
  nrv_s32 v32;
  nrv_s64 v64;
  char out[8];
  EXPECT_FALSE(nrv_tlv_get_int32_value_from_string("gone", &v32));
  EXPECT_FALSE(nrv_tlv_get_int64_value_from_string("gone", &v64));
  EXPECT_FALSE(nrv_tlv_get_string_value_from_string("gone", out, sizeof out));
  // This name was not even registered, so the lookup itself fails and logs the tlv_read line. The
  // int32 line must still be counted once, from the call for "gone".
  EXPECT_FALSE(nrv_tlv_get_int32_value_from_string("never", &v32));
  for (const char *line : {"int32 value don't exist", "int64 value don't exist", "string value don't exist, name = gone",
                           "tlv_read return NULL"})
    EXPECT_EQ(1u, log.count(line)) << line;
}

// A section's texts: written, encoded, parsed on the other side and read back byte-exact.
TEST_F(Tlv, ManyRecordsRoundTripAndCloseEmptiesTheMap) {
  std::vector<std::string> names, values;
  for (int i = 0; i < 1200; ++i) {  // more entries than buckets
    names.push_back("attr_" + std::to_string(i));
    // Text lengths run from 0 to 36, so an empty text, sent as its NUL alone, is covered too.
    // Entry 40 is "ooo": 40 % 37 = 3 characters of 'a' + 14.
    values.push_back(std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)) + '\0');
  }
  // Writing waits until both vectors are complete, because the map stores addresses into the
  // strings. A growing vector moves its strings, and the bytes of short ones kept inside the
  // string object would move with them.
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(tlv_write(names[i].c_str(), static_cast<nrv_u16>(values[i].size()), values[i].data()));
  std::vector<unsigned char> wire(nrv_get_tlv_length());
  ASSERT_TRUE(nrv_tlv_encode_and_check(wire.data(), static_cast<nrv_u32>(wire.size()), check_param_valid));
  // One refused entry fails the whole encode; it is not just left out. The run uses the same
  // buffer as the good one, and the parse below still has to find every record there.
  EXPECT_FALSE(nrv_tlv_encode_and_check(wire.data(), static_cast<nrv_u32>(wire.size()),
                                        [](map_tlv_entry_t *e) { return strcmp(e->key.name, "attr_7") != 0; }));
  nrv_tlv_close();
  EXPECT_EQ(0, p_map_tlv_single->size);
  // Closing removes the entries but keeps the map itself, so a lookup still works and finds
  // nothing.
  EXPECT_EQ(nullptr, tlv_read("attr_1"));

  nrv_tlv_open();
  EXPECT_EQ(0u, nrv_get_tlv_length());
  for (const auto &n : names) tlv_register(n.c_str());
  ASSERT_TRUE(nrv_tlv_parse_and_check(wire.data(), static_cast<nrv_u32>(wire.size()), check_param_valid));
  char out[64];
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(nrv_tlv_get_string_value_from_string(names[i].c_str(), out, sizeof out));
    ASSERT_STREQ(values[i].c_str(), out);
  }
}

// Random buffers, some built from valid records with damage, against a few registered names.
TEST_F(Tlv, RandomisedParseStaysInsideItsBuffer) {
  // The fixed seed repeats the same buffers on every run, so a failing round can be reproduced.
  std::mt19937 rng(88);
  for (int round = 0; round < 300; ++round) {
    nrv_tlv_close();
    nrv_tlv_open();
    tlv_register("a");
    tlv_register("b");
    std::vector<unsigned char> buf = cat({record("a", kV1), record("b", std::string(rng() % 40, 'q'))});
    for (int k = rng() % 6; k > 0; --k) buf[rng() % buf.size()] = static_cast<unsigned char>(rng());
    // The new size lies between 0 and 7 bytes more than before: it cuts a record anywhere or adds
    // a short tail of zeros.
    buf.resize(rng() % (buf.size() + 8));
    // A heap block of exactly the data's size: a read one byte past it is a sanitizer fault.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[buf.size()]);
    // An empty vector may return a null pointer, which memcpy does not allow even for zero bytes.
    if (!buf.empty()) memcpy(exact.get(), buf.data(), buf.size());
    // The result is not checked, since damaged data may rightly pass or fail; the test is about
    // which bytes are read.
    nrv_tlv_parse(exact.get(), static_cast<nrv_u32>(buf.size()));
    char out[8];
    nrv_s64 v;
    nrv_tlv_get_string_value_from_string("a", out, sizeof out);
    nrv_tlv_get_int64_value_from_string("b", &v);
  }
}

int g_mem_given = 0, g_mem_taken = 0;
// Entries must be requested under module id 19. The check is an EXPECT because a gtest ASSERT
// cannot stand in a function that returns a value.
void *mem_alloc(nrv_u8 mid, nrv_u32 size) {
  EXPECT_EQ(19, mid);
  ++g_mem_given;
  return calloc(1, size);
}
void mem_free(void *p) {
  ++g_mem_taken;
  free(p);
}

TEST_F(Tlv, EntriesReturnToTheAllocatorThatGaveThem) {
  tlv_write("general", 2, kV1.data());  // before the memory module: the general allocator
  nrv_module_mem_hook_t hook{mem_alloc, nullptr, mem_free};
  nrv_frm_set_module_mem_hook(&hook);
  nrv_tlv_close();  // frees the general entry with the general allocator
  nrv_tlv_open();
  tlv_write("m1", 2, kV1.data());
  tlv_write("m2", 2, kV1.data());
  EXPECT_EQ(2, g_mem_given);
  nrv_tlv_close();
  // Exactly 2, for m1 and m2: had the earlier "general" entry gone to mem_free as well, the count
  // would be 3.
  EXPECT_EQ(2, g_mem_taken);
  nrv_frm_set_module_mem_hook(nullptr);
  // TearDown closes the map once more, so it must be open here.
  nrv_tlv_open();
}

}  // namespace
