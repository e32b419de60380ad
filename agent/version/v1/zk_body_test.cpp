/*
 * Feeds the request body readers with bodies built byte by byte and checks the code, the out
 * pointers and the running length they give back. The readers lay packed structs over the request
 * buffer, so heads, lists and blocks must point into it, and forced string endings are written
 * into that same buffer. Two layouts are covered, a wide one with 88-byte list entries and a
 * narrow one with 40-byte entries. Further cases cut bodies short at every length, probe the limit
 * on the entry list and break single parameter records.
 */
#include "zk_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "zk_test_support.h"

namespace {

using namespace zk_test;

// The structs are laid directly over received bytes, so padding or a changed field width would
// shift whatever follows. A narrow entry is 48 bytes shorter, the gap between a 64-byte and a
// 16-byte address; the heads differ by 96, which is two such addresses.
static_assert(sizeof(add_zk_req_v51) == 278 && sizeof(restore_zk_req_v51) == 278 && sizeof(restore_zk_req_v1) == 182);
static_assert(sizeof(zk_info_v51) == 88 && sizeof(zk_info_v1) == 40);

const Params kZk = {{"zk_tickTime", "2000"}};
const Params kGlobal = {{"g_cluster_sn", "CL01"}};
const Params kNoMedia = {};

// Tests the start address only, with the end of the body excluded; a null pointer counts as
// outside.
bool Inside(const void *p, const Req &r) {
  const uint8_t *b = r.req.value;
  return p >= b && p < b + r.req.length;
}

TEST(ZkBody, AddReadsEveryPartInPlace) {
  const Params media = {{"m_key", "m1"}};
  Req r(Body(Head{}, kThree, kZk, kGlobal, true, &media));
  add_zk_req_v51 *head = nullptr;
  zk_infomation_v51 *list = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_add_zk_info_param(&r.req, &head, &list, blocks), 0);
  const uint8_t *body = r.req.value;
  // The head opens the body, so equal addresses show that it was laid over the buffer and not
  // copied.
  EXPECT_EQ(static_cast<void *>(head), body);
  EXPECT_TRUE(Inside(list, r));
  for (comm_parameter *b : blocks) EXPECT_TRUE(Inside(b, r));
  EXPECT_EQ(head->zk_id, 2);
  EXPECT_STREQ(head->local_zk_manage_ip, "192.168.0.2");
  EXPECT_EQ(head->zk_trelm_port, 2281);
  ASSERT_EQ(zk_entry_count(list->zk_info_len, sizeof(zk_info_v51)), 3u);
  EXPECT_STREQ(list->zk_info[2].zookeeper_ip, "10.0.0.3");
  // Reading the third entry also proves the stride: it starts 176 bytes after the first, and a
  // wrong entry size would show here.
  EXPECT_EQ(list->zk_info[2].port2, 3888);
  EXPECT_STREQ(zk_block_records(blocks[ZK_MEDIA_BLOCK])->key, "m_key");
}

TEST(ZkBody, RestoreFormsReadTheirOwnWidths) {
  Req wide(Body(Head{}, kThree, kZk, kGlobal, true));
  restore_zk_req_v51 *h51 = nullptr;
  zk_infomation_v51 *l51 = nullptr;
  comm_parameter *b51[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_restore_zk_info_param(&wide.req, &h51, &l51, b51), 0);
  EXPECT_STREQ(h51->local_manage_ip, "192.168.0.2");
  // A restore body ends after two blocks, so code working on its result must expect null in the
  // media slot.
  EXPECT_EQ(b51[ZK_MEDIA_BLOCK], nullptr);

  Req narrow(Body(Head{}, kThree, kZk, kGlobal, false));
  restore_zk_req_v1 *h1 = nullptr;
  zk_infomation_v1 *l1 = nullptr;
  comm_parameter *b1[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_restore_zk_v1_info_param(&narrow.req, &h1, &l1, b1), 0);
  EXPECT_EQ(h1->zk_trelm_port, 2281);
  ASSERT_EQ(zk_entry_count(l1->zk_info_len, sizeof(zk_info_v1)), 3u);
  EXPECT_STREQ(l1->zk_info[1].zookeeper_ip, "10.0.0.2");
  EXPECT_EQ(l1->zk_info[1].client_port, 2181);
  EXPECT_EQ(b1[ZK_MEDIA_BLOCK], nullptr);
}

// Every prefix of a whole body is refused, and nothing is handed out.
TEST(ZkBody, EveryPrefixIsRefused) {
  const Params media = {{"m_key", "m1"}};
  // Each lambda folds the out pointers into its result: a failed parse that still handed something
  // out gives -1 instead of the reader's code, so a single comparison in the loop covers both.
  struct Case {
    const char *name;
    Wire body;
    int (*parse)(norvane_agent_req_hdr *);
  };
  const Case cases[] = {
      {"add", Body(Head{}, kThree, kZk, kGlobal, true, &media),
       [](norvane_agent_req_hdr *req) {
         add_zk_req_v51 *h = nullptr;
         zk_infomation_v51 *l = nullptr;
         comm_parameter *b[ZK_BLOCK_NUM] = {};
         int ret = parse_add_zk_info_param(req, &h, &l, b);
         return ret == 0 ? 0 : (h == nullptr && l == nullptr && b[0] == nullptr ? ret : -1);
       }},
      {"restore wide", Body(Head{}, kThree, kZk, kGlobal, true),
       [](norvane_agent_req_hdr *req) {
         restore_zk_req_v51 *h = nullptr;
         zk_infomation_v51 *l = nullptr;
         comm_parameter *b[ZK_BLOCK_NUM] = {};
         int ret = parse_restore_zk_info_param(req, &h, &l, b);
         return ret == 0 ? 0 : (h == nullptr && l == nullptr && b[0] == nullptr ? ret : -1);
       }},
      {"restore narrow", Body(Head{}, kThree, kZk, kGlobal, false),
       [](norvane_agent_req_hdr *req) {
         restore_zk_req_v1 *h = nullptr;
         zk_infomation_v1 *l = nullptr;
         comm_parameter *b[ZK_BLOCK_NUM] = {};
         int ret = parse_restore_zk_v1_info_param(req, &h, &l, b);
         return ret == 0 ? 0 : (h == nullptr && l == nullptr && b[0] == nullptr ? ret : -1);
       }},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> &whole = c.body.bytes();
    for (size_t n = 0; n < whole.size(); ++n) {
      // Every run gets its own copy because the readers write terminators into the body they are
      // given; whole has to stay as built for the next length.
      Req r(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
      ASSERT_EQ(c.parse(&r.req), DA_ERR_PARA) << c.name << " prefix " << n;
    }
    // The uncut body must pass, which shows that the refusals above came from the missing bytes
    // and not from the content.
    Req r(whole);
    EXPECT_EQ(c.parse(&r.req), 0) << c.name;
  }
}

struct ListCase {
  const char *name;
  bool wide;
  uint16_t len;  // the list's length field; the body holds that many bytes of entries
  int want;
  // Compared only where want is 0, so refused rows leave it at 0.
  uint32_t entries;
};

class ZkListBound : public testing::TestWithParam<ListCase> {};

TEST_P(ZkListBound, LengthLimit) {
  const ListCase &c = GetParam();
  // There is no head in front, so the list is read from offset 0. The entries are just filler, as
  // only the length decides here.
  Req r(Wire().Le16(c.len).Fill(c.len, 'x'));
  uint32_t len = 0;
  if (c.wide) {
    zk_infomation_v51 *l = nullptr;
    ASSERT_EQ(parse_zk_info(&r.req, &len, &l), c.want);
    if (c.want == 0) {
      EXPECT_EQ(zk_entry_count(l->zk_info_len, sizeof(zk_info_v51)), c.entries);
    }
  } else {
    zk_infomation_v1 *l = nullptr;
    ASSERT_EQ(parse_zk_info_v1(&r.req, &len, &l), c.want);
    if (c.want == 0) {
      EXPECT_EQ(zk_entry_count(l->zk_info_len, sizeof(zk_info_v1)), c.entries);
    }
  }
  if (c.want == 0) {
    // The running length passes the two-byte length field and the whole list, remainder included:
    // 800 bytes of entries give 802, although nine entries fill only 792. The next block is looked
    // for there.
    EXPECT_EQ(len, 2u + c.len);
  }
}

// The list must stay below ten whole entries: 10 * 88 = 880 and 10 * 40 = 400 are refused, while
// 399 passes. The count rounds down, so 800 / 88 and 399 / 40 both give 9.
INSTANTIATE_TEST_SUITE_P(Table, ZkListBound,
                         testing::Values(ListCase{"ten wide", true, 880, DA_ERR_PARA, 0},
                                         ListCase{"nine wide", true, 792, 0, 9},
                                         ListCase{"nine wide and a remainder", true, 800, 0, 9},
                                         ListCase{"empty", true, 0, 0, 0},
                                         ListCase{"ten narrow", false, 400, DA_ERR_PARA, 0},
                                         ListCase{"nine narrow and a remainder", false, 399, 0, 9}),
                         [](const auto &info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the spaces in the table's texts are replaced.
                           std::string n = info.param.name;
                           for (char &ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST(ZkBody, PartitionNameCheckedOnlyInTheWideRestoreHead) {
  Head h;
  // The semicolon would end a shell command. Only the wide restore reader looks for it, so
  // restore_by_tool checks the name itself for both layouts.
  h.partition = "vg;rm";
  Req wide(HeadBytes(h, true));
  Req narrow(HeadBytes(h, false));
  Req add(HeadBytes(h, true));
  uint32_t len = 0;
  restore_zk_req_v51 *h51 = nullptr;
  EXPECT_EQ(parse_restore_zk_head_info(&wide.req, &len, &h51), DA_ERR_PARA);
  EXPECT_EQ(h51, nullptr);
  restore_zk_req_v1 *h1 = nullptr;
  EXPECT_EQ(parse_restore_zk_v1_head_info(&narrow.req, &len, &h1), 0);
  EXPECT_EQ(len, 182u);
  add_zk_req_v51 *ha = nullptr;
  // len still holds 182 from the call before and ends at 278, not 460: a head reader sets the
  // length, while list and block readers continue from it.
  EXPECT_EQ(parse_add_zk_head_info(&add.req, &len, &ha), 0);
  EXPECT_EQ(len, 278u);
}

// Texts filling their whole field are cut one short: the reader writes the last byte to zero.
TEST(ZkBody, FullFieldsAreTerminated) {
  Head h;
  h.ip = "10.100.100.100.1";  // 17 characters with the one Text cuts: the field holds 16
  h.ip = "10.100.100.101.23";
  h.role = std::string(20, 'r');
  Req r(HeadBytes(h, false).Add(ListBytes({{1, "172.16.100.200.99"}}, false)));
  uint32_t len = 0;
  restore_zk_req_v1 *head = nullptr;
  zk_infomation_v1 *list = nullptr;
  ASSERT_EQ(parse_restore_zk_v1_head_info(&r.req, &len, &head), 0);
  ASSERT_EQ(parse_zk_info_v1(&r.req, &len, &list), 0);
  // The field holds the 16 characters "10.100.100.101.2"; zeroing the last one leaves 15, ending
  // in the dot.
  EXPECT_STREQ(head->local_zk_ip, "10.100.100.101.");
  EXPECT_EQ(std::string(head->zk_role), std::string(15, 'r'));
  EXPECT_STREQ(list->zk_info[0].zookeeper_ip, "172.16.100.200.");
}

TEST(ZkBody, ParameterBlocks) {
  // A ZooKeeper block under one record head is a parameter error; a record running past its block too.
  Req short_block(Wire().Le16(49).Fill(49, 'k'));
  // A record head is a 48-byte key and a two-byte value length, 50 bytes in all, so this block is
  // one byte short.
  uint32_t len = 0;
  comm_parameter *b = nullptr;
  EXPECT_EQ(parse_and_check_comm_param(&short_block.req, &len, &b), DA_ERR_PARA);
  EXPECT_EQ(b, nullptr);

  // The record announces 10 value bytes but carries 3: it would end at 60 in a block of 53.
  Wire overrun = Wire().Text("zk_tickTime", 48).Le16(10).Text("20", 3);
  Req over(Wire().Le16(static_cast<uint16_t>(overrun.size())).Add(overrun));
  len = 0;
  EXPECT_EQ(parse_and_check_comm_param(&over.req, &len, &b), DA_ERR_PARA);

  // The media block of an add is not checked and may be empty.
  Req add(Body(Head{}, kThree, kZk, kGlobal, true, &kNoMedia));
  add_zk_req_v51 *h = nullptr;
  zk_infomation_v51 *l = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  ASSERT_EQ(parse_add_zk_info_param(&add.req, &h, &l, blocks), 0);
  // An empty media block is still present: the pointer is set and its length is 0, unlike the null
  // left by a restore.
  EXPECT_EQ(blocks[ZK_MEDIA_BLOCK]->parameter_len, 0);

  // The check terminates key and value in place.
  Wire unterminated = Wire().Text(std::string(48, 'k'), 48).Le16(2).Text("ab", 2);
  Req term(Wire().Le16(static_cast<uint16_t>(unterminated.size())).Add(unterminated));
  len = 0;
  ASSERT_EQ(parse_and_check_comm_param(&term.req, &len, &b), 0);
  // The last byte of a field is given up even when it holds text: 48 key characters become 47 and
  // "ab" becomes "a". A sender has to count a terminator in the value length to keep the whole
  // value.
  EXPECT_EQ(std::string(zk_block_records(b)->key), std::string(47, 'k'));
  EXPECT_STREQ(zk_block_records(b)->value, "a");
}

TEST(ZkBody, MissingBodyRefused) {
  // The zeroed header has a null value and length 0. The add handler tests for this before parsing
  // and answers DA_FAIL, so the reader's code seen here is not the one its sender gets.
  norvane_agent_req_hdr req{};
  add_zk_req_v51 *h = nullptr;
  zk_infomation_v51 *l = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  EXPECT_EQ(parse_add_zk_info_param(&req, &h, &l, blocks), DA_ERR_PARA);
  EXPECT_EQ(parse_add_zk_info_param(nullptr, &h, &l, blocks), DA_ERR_PARA);
}

}  // namespace
