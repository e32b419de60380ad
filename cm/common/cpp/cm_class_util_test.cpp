/*
 * Checks the CM address class, the split and permanent-string helpers, the growing CM_STRING_S and
 * the token scans, mostly by comparing results with literal texts and pointer positions. Tests
 * that need CM memory set it up in a local object, which must outlive the blocks taken from it. An
 * ordinary set-up serves the success paths. A table with a single block makes the second
 * allocation fail, and the live count then shows whether the failure path gave everything back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_address.h"
#include "cm_string_util.h"
#include "common/cm_test_util.h"

namespace {

using torvo::cm::common::cm_address;

// An LV table of one class of `blocks` blocks: the allocation after them fails.
class OneLvClass {
 public:
  explicit OneLvClass(u32 blocks, u32 size = 1024) : lv_(cm_test::pool(0, "lv_one", size + 8, blocks, blocks)) {
    // The result is kept for ok() because ASSERT macros cannot be used in a constructor; each test
    // asserts it before going on.
    ok_ = cm_init_lv_mem_info(&lv_, 1) == 0;
  }
  ~OneLvClass() { EXPECT_EQ(cm_fini_mem_info(), 0); }
  bool ok() const { return ok_; }
  int64_t live() const { return cm_memStatRead(&lv_).burst; }

 private:
  CM_UMM_MEM_INFO_S lv_;
  bool ok_ = false;
};

TEST(CmAddress, EqualityAndValidity) {
  EXPECT_TRUE(cm_address() == cm_address(0));
  EXPECT_FALSE(cm_address().is_valid());
  EXPECT_EQ(cm_address().get_ip(), "127.0.0.1");
  EXPECT_TRUE(cm_address(0, 1, "10.0.0.1").is_valid());
  EXPECT_TRUE(cm_address(5).is_valid());
  EXPECT_TRUE(cm_address(1, 2, "10.0.0.1") != cm_address(1, 2, "10.0.0.2"));
  cm_address a(7, 8, "10.0.0.9");
  cm_address b = a;
  EXPECT_TRUE(a == b);
  b.set_ip_address(9, "10.0.0.10");
  EXPECT_EQ(b.get_lsid(), 7u);
  EXPECT_EQ(b.get_port(), 9u);
  EXPECT_EQ(b.get_ip(), "10.0.0.10");
}

TEST(CmAddress, ItsProtobufFormCutsTheIpAt255) {
  cm_test::CmMemory mem;
  ASSERT_TRUE(mem.ok());
  cm_address a(0x90000, 6099, torvo::string(300, '1'));
  CMADDRESSINFO *pb = a.create_pbstruct();
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->ls_id, 0x90000u);
  EXPECT_EQ(pb->port, 6099u);
  // Building a std::string from the pointer stops at the terminator, so this proves both the
  // length and the termination.
  EXPECT_EQ(std::string(pb->ip), std::string(255, '1'));
  cm_address::free_pbstruct(pb);
  cm_address::free_pbstruct(nullptr);
}

TEST(CmAddress, NoMemoryForTheIpReleasesTheMessage) {
  OneLvClass lv(1);
  ASSERT_TRUE(lv.ok());
  // The message takes the only block and the ip buffer gets none, so free_pbstruct has to give the
  // message back.
  EXPECT_EQ(cm_address(1, 2, "10.0.0.1").create_pbstruct(), nullptr);
  EXPECT_EQ(lv.live(), 0);
}

TEST(CmSplitString, PiecesBetweenTheSeparators) {
  struct Case {
    const char *str;
    std::vector<std::string> pieces;
  };
  // A separator at the end leaves an empty last piece, an empty text is one empty piece, and a
  // single '-' does not split.
  const Case cases[] = {
      {"a--b", {"a", "b"}}, {"a--", {"a", ""}}, {"", {""}}, {"--", {"", ""}}, {"a-b", {"a-b"}},
      {"x--y--z", {"x", "y", "z"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.str);
    std::vector<std::string> std_out;
    torvo::cm::common::cm_split_string(c.str, "--", &std_out);
    EXPECT_EQ(std_out, c.pieces);
    torvo::vector<torvo::string> cm_out;
    torvo::cm::common::cm_split_string(c.str, "--", &cm_out);
    ASSERT_EQ(cm_out.size(), c.pieces.size());
    // The two string types differ in their allocator and have no common operator==, so the
    // comparison goes through c_str().
    for (size_t i = 0; i < cm_out.size(); ++i) EXPECT_EQ(std::string(cm_out[i].c_str()), c.pieces[i]);
  }
  std::vector<std::string> none;
  // Null adds no piece at all, unlike the empty text above, which adds one.
  torvo::cm::common::cm_split_string(nullptr, "--", &none);
  EXPECT_TRUE(none.empty());

  struct Parent {
    const char *name;
    const char *parent;
  };
  // Only a name of exactly two pieces has a parent here; one piece or three give an empty text.
  for (const Parent &p : {Parent{"root--md1", "root"}, Parent{"md1", ""}, Parent{"a--b--c", ""}}) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(torvo::cm::common::get_mdomain_parent(p.name), p.parent);
  }
}

TEST(CmPermanentString, OnePointerPerText) {
  std::string text = "cm_permanent_text_1";
  const char *a = cm_get_permanent_string(text.c_str());
  text[0] = 'X';  // the copy does not follow its source
  const char *b = cm_get_permanent_string("cm_permanent_text_1");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "cm_permanent_text_1");
  EXPECT_NE(cm_get_permanent_string("cm_permanent_text_2"), a);
  EXPECT_EQ(cm_get_permanent_string(nullptr), nullptr);
}

TEST(CmString, GrowsBy16AndKeepsRoomForTheTerminator) {
  cm_test::CmMemory mem;
  ASSERT_TRUE(mem.ok());
  CM_STRING_S s;
  cm_string_construct(&s);
  EXPECT_EQ(cm_string_to_cstr(&s), nullptr);
  EXPECT_EQ(cm_string_empty(&s), 1);
  // 15 characters and the terminator fill the first 16 bytes exactly; the 16th character needs 17
  // and moves the buffer to 32.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(cm_string_push_back(&s, static_cast<char>('a' + i)), 1);
  EXPECT_EQ(s.buffer_len, 16u);
  ASSERT_EQ(cm_string_push_back(&s, 'p'), 1);
  EXPECT_EQ(s.buffer_len, 32u);
  EXPECT_STREQ(cm_string_to_cstr(&s), "abcdefghijklmnop");
  EXPECT_EQ(cm_string_append(&s, "-tail"), 1);
  EXPECT_STREQ(cm_string_to_cstr(&s), "abcdefghijklmnop-tail");
  EXPECT_EQ(cm_string_append(&s, nullptr), 0);
  cm_string_clear(&s);
  EXPECT_EQ(cm_string_empty(&s), 1);
  // Clearing keeps the buffer, so the text is now "" and not the null of a string that never had
  // one.
  EXPECT_STREQ(cm_string_to_cstr(&s), "");
  cm_string_destruct(&s);
  EXPECT_EQ(s.buffer, nullptr);
  cm_string_destruct(nullptr);
  EXPECT_EQ(cm_string_push_back(nullptr, 'x'), 0);
  EXPECT_EQ(cm_string_empty(nullptr), 1);
}

TEST(CmString, AFailedAppendEmptiesTheString) {
  OneLvClass lv(1);  // the first buffer only: growing it needs a second block
  ASSERT_TRUE(lv.ok());
  CM_STRING_S s;
  cm_string_construct(&s);
  ASSERT_EQ(cm_string_append(&s, "0123456789"), 1);
  // 10 characters and a terminator fit in 16 bytes; 20 and a terminator need 21, so the buffer
  // must grow while the only block is still in use.
  EXPECT_EQ(cm_string_append(&s, "abcdefghij"), 0);
  EXPECT_EQ(s.used_len, 0u);  // not only what this call added
  EXPECT_EQ(s.buffer_len, 16u);  // the old buffer stays
  EXPECT_STREQ(cm_string_to_cstr(&s), "");
  cm_string_destruct(&s);
  EXPECT_EQ(lv.live(), 0);
}

TEST(CmTokenScan, CopiesUpToTheTokenWithinTheTarget) {
  char text[] = "10.0.0.1:8080";
  char target[64];
  char *stop = get_str_by_token(text, target, 64, ':');
  EXPECT_STREQ(target, "10.0.0.1");
  EXPECT_EQ(stop, text + 8);
  // A target of 4 holds three characters and the terminator; the returned pointer shows where
  // copying stopped, not where the token is.
  stop = get_str_by_token(text, target, 4, ':');
  EXPECT_STREQ(target, "10.");
  EXPECT_EQ(stop, text + 3);
  stop = get_str_by_token(text, target, 64, '#');
  EXPECT_STREQ(target, text);
  EXPECT_EQ(*stop, '\0');

  char colons[] = "a:b:c";
  // The reverse scan cuts at the last token, index 3, where a forward scan would stop at index 1.
  stop = get_str_by_reverse_token(colons, target, 64, ':');
  EXPECT_STREQ(target, "a:b");
  EXPECT_EQ(stop, colons + 3);
  stop = get_str_by_reverse_token(colons, target, 2, ':');
  EXPECT_STREQ(target, "a");
  char plain[] = "abc";
  stop = get_str_by_reverse_token(plain, target, 64, ':');  // no token: never past the text
  EXPECT_STREQ(target, "abc");
  EXPECT_EQ(stop, plain + 3);

  // A null source, a null target and a zero length each give null.
  EXPECT_EQ(get_str_by_token(nullptr, target, 4, ':'), nullptr);
  EXPECT_EQ(get_str_by_reverse_token(text, nullptr, 4, ':'), nullptr);
  EXPECT_EQ(get_str_by_token(text, target, 0, ':'), nullptr);
}

}  // namespace
