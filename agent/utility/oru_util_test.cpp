/*
 * Pins down the edge behaviour of the shared helpers: the intrusive list, strings, injection
 * checks, request records, allocation, files, CRC-32C and the bounded lock. Many tests walk a
 * table of cases under SCOPED_TRACE, so a failure names the row it came from. ASSERT guards the
 * steps whose result is used afterwards, such as a pointer or a length, while EXPECT lets the
 * other checks go on. The tests on secret masking set up a run log under a temporary root, call
 * the helper and then search the text that was logged.
 */
#include "utility/oru_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "utility/oru_list.h"
#include "utility/oru_test_support.h"

namespace {

// ---- List ----

struct Item {
  // The link sits inside the item, so list calls return node addresses and list_entry leads back
  // to the item.
  list_head_t node;
  int value;
};

// Walks forward from the head, so a comparison with the result checks order as well as membership.
std::vector<int> Values(list_head_t *head) {
  std::vector<int> out;
  list_head_t *pos;
  list_for_each(pos, head) out.push_back(list_entry(pos, Item, node)->value);
  return out;
}

TEST(OruList, AddDeleteAndReplaceKeepTheRing) {
  list_head_t head;
  list_init_head(&head);
  EXPECT_EQ(list_is_empty(&head), 1);
  // An empty ring must give null, not the address of the head itself.
  EXPECT_EQ(list_get_first_node(&head), nullptr);
  EXPECT_EQ(list_del_first_node(&head), nullptr);
  EXPECT_EQ(list_del_tail_node(&head), nullptr);

  Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4};
  list_add_tail(&b.node, &head);
  list_add_tail(&c.node, &head);
  // Two tail inserts and then one at the front give 1, 2, 3 only if both ends are linked
  // correctly.
  list_add_first(&a.node, &head);
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list_check_in_queue(&b.node), 1);

  list_del_node(&b.node);
  EXPECT_EQ(list_check_in_queue(&b.node), 0);
  list_del_node(&b.node);  // unlinking twice is harmless
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 3}));

  // The new node takes over the old one's position between its neighbours, and the old one counts
  // as unlinked afterwards.
  list_replace(&c.node, &d.node);
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 4}));
  EXPECT_EQ(list_check_in_queue(&c.node), 0);

  // Both removals return the node they took off; with 1 and 4 left, one from each end empties the
  // ring.
  EXPECT_EQ(list_del_tail_node(&head), &d.node);
  EXPECT_EQ(list_del_first_node(&head), &a.node);
  EXPECT_EQ(list_is_empty(&head), 1);
}

// ---- Strings ----

TEST(OruString, RightTrim) {
  // The scan starts at min(10, 4) - 1 = 3, clears positions 3 and 2 and stops at 'b', whose index
  // 1 is returned.
  char text[10] = "ab  ";
  EXPECT_EQ(agent_rtrim(text, sizeof(text), " "), 1);
  EXPECT_STREQ(text, "ab");
  char blanks[10] = "   ";
  // The -1 tells a fully trimmed text from index 0, which a text with one character left would
  // give.
  EXPECT_EQ(agent_rtrim(blanks, sizeof(blanks), " "), -1);
  EXPECT_STREQ(blanks, "");
  char empty[4] = "";
  EXPECT_EQ(agent_rtrim(empty, sizeof(empty), " "), 0);
  EXPECT_EQ(agent_rtrim(nullptr, 4, " "), 0);
}

TEST(OruString, LeftTrimForcesTheLastByte) {
  char text[8] = {' ', ' ', 'a', 'b', 'c', 'd', 'e', 'f'};  // not terminated
  // The forced NUL overwrites 'f' before the two blanks are removed, which leaves five characters.
  agent_ltrim(text, sizeof(text), " ");
  EXPECT_STREQ(text, "abcde");
  char blanks[6] = "    ";
  agent_ltrim(blanks, sizeof(blanks), " ");
  EXPECT_STREQ(blanks, "");
}

TEST(OruString, CaseCopies) {
  // The destination has room for all 41 bytes, so the cut to 32 characters comes from the helper's
  // own limit.
  std::string forty(40, 'A');
  char low[64];
  ASSERT_EQ(string_upper_to_lower(forty.c_str(), low, sizeof(low)), 0);
  EXPECT_EQ(std::string(low), std::string(32, 'a'));
  char small[4];
  // Four letters need five bytes: a destination that is too small is refused, not filled with a
  // shortened copy.
  EXPECT_EQ(string_upper_to_lower("ABCD", small, sizeof(small)), -1);
  EXPECT_EQ(string_upper_to_lower(nullptr, low, sizeof(low)), -1);

  char up[4];
  // This direction does shorten: a size of 4 takes three of the six letters plus the terminator,
  // and still returns 0.
  ASSERT_EQ(string_lower_to_upper("abcdef", up, sizeof(up)), 0);
  EXPECT_STREQ(up, "ABC");
  EXPECT_EQ(string_lower_to_upper("ab", nullptr, 4), -1);
}

TEST(OruString, Explode) {
  struct Case {
    const char *text;
    std::vector<std::string> fields;
  };
  // The field count is the number of separators plus one, so ",a," yields three fields, the outer
  // two empty. Unlike split, no empty field is dropped.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"abc", {"abc"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int size = -1;
    char **parts = explode(',', c.text, &size);
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(size, (int)c.fields.size());
    for (int i = 0; i < size; ++i) EXPECT_EQ(parts[i], c.fields[i]);
    // The caller owns the array and its strings, and the count from explode is needed to free
    // them.
    FreePointArray(parts, size);
  }
  // Starts at a wrong value to show that the null result also resets the count to 0.
  int size = 7;
  EXPECT_EQ(explode(',', "", &size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(OruString, SplitSkipsEmptyTokens) {
  // A writable array, not a literal, because split cuts the text in place and the tokens come from
  // it.
  char text[] = "a b,,c";
  char *parts[4] = {};
  int num = -1;
  split(text, " ,", parts, &num);
  ASSERT_EQ(num, 3);
  EXPECT_STREQ(parts[0], "a");
  EXPECT_STREQ(parts[2], "c");
  char empty[] = "";
  // Set again so that the unchanged -1 proves that empty input writes no output at all.
  num = -1;
  split(empty, ",", parts, &num);
  EXPECT_EQ(num, -1);
}

TEST(OruString, ReplaceAndCount) {
  char text[] = "a\r\nb\nc";
  // The set is matched character by character, so "\r\n" turns into two tabs and the count below
  // is three.
  EXPECT_EQ(replase_chars_in_string(text, "\r\n", '\t'), 0);
  EXPECT_STREQ(text, "a\t\tb\tc");
  EXPECT_EQ(OruCountCharInString(text, '\t'), 3);
  EXPECT_EQ(OruCountCharInString(nullptr, 'a'), 0);
}

// ---- Injection checks ----

TEST(OruInjection, ChecksTable) {
  struct Case {
    const char *text;
    int command;
    int config;
  };
  // The two checks differ in one row only: a line feed is refused in a command but accepted in a
  // config value.
  constexpr Case cases[] = {
      {"/opt/x-y/z.sh arg 1", 0, 0}, {"a;b", 1, 1},  {"a$b", 1, 1}, {"a|b", 1, 1}, {"a`b`", 1, 1},
      {"a&b", 1, 1},                 {"a>b", 1, 1},  {"a<b", 1, 1}, {"a\\b", 1, 1}, {"a!b", 1, 1},
      {"a\nb", 1, 0},                {"", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(command_parameter_check(c.text), c.command);
    EXPECT_EQ(config_file_parameter_check(c.text), c.config);
  }
  EXPECT_EQ(command_parameter_check(nullptr), 0);
  EXPECT_EQ(config_file_parameter_check(nullptr), 0);
}

// A refused command line reaches the run log with the values of its secret words masked, as the
// parameter walk masks them; the rest of the line stays, so the refusal can be traced.
TEST(OruInjection, RefusedLineLogsNoSecretValue) {
  nrv_test::TempRoot root;
  // Declared after the root, so it is destroyed before the directory it was built on.
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  struct Case {
    const char *text;
    const char *hidden;  // must not be in the log
    const char *shown;   // must be
  };
  // Each row holds a forbidden character, so both checks refuse it and log. The rows vary what
  // follows the secret (';', a blank, '|', '&') and the case of its key.
  const Case cases[] = {
      {"/opt/x/add_user.sh user=ops password=Hunter-One;reboot", "Hunter-One", "user=ops password=*****"},
      {"tool --admin_pwd=Hunter-Two $(id)", "Hunter-Two", "--admin_pwd=*****"},
      {"set kms_token=Hunter-Three|cat", "Hunter-Three", "kms_token=*****"},
      {"cfg pool=Shown-Four\tPASSWD=Hunter-Five&", "Hunter-Five", "pool=Shown-Four"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(command_parameter_check(c.text), 1);
    EXPECT_EQ(config_file_parameter_check(c.text), 1);
    // Read after both checks have run, so a leak from either one fails the row.
    std::string text = log.Text();
    EXPECT_EQ(text.find(c.hidden), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

// ---- Parameter records ----

// Appends one record: the 48-byte key, value_len in the given order, then the value bytes.
void AddRecord(std::vector<char> &body, const char *key, uint16_t value_len, const std::string &value, bool network) {
  char k[PARAMETER_KEY_LEN];
  memset(k, 'K', sizeof(k));  // not terminated: the check must cut it
  memcpy(k, key, strlen(key));
  body.insert(body.end(), k, k + sizeof(k));
  // The length is given apart from the value, so that a case can declare more bytes than it
  // supplies.
  uint16_t len = network ? htons(value_len) : value_len;
  const char *lp = reinterpret_cast<const char *>(&len);
  body.insert(body.end(), lp, lp + 2);
  body.insert(body.end(), value.begin(), value.end());
}

TEST(OruParameter, RecordCheck) {
  struct Case {
    const char *name;
    uint16_t value_len;
    std::string value;
    size_t extra;  // trailing bytes after the record
    size_t cut;    // bytes removed from the end
    int expected;
  };
  // A length of 6 over five bytes runs past the end and fails. Five stray bytes after a sound
  // record are ignored, yet a body of 49 bytes, one short of a whole head, is refused.
  const Case cases[] = {
      {"one byte value", 1, "x", 0, 0, 0},
      {"zero value_len", 0, "", 0, 0, 1},
      {"value past the end", 6, "hello", 0, 0, 1},
      {"trailing short bytes ignored", 5, "abcde", 5, 0, 0},
      {"49-byte body", 1, "", 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> body;
    AddRecord(body, "key", c.value_len, c.value, false);
    body.resize(body.size() + c.extra, 'Z');
    body.resize(body.size() - c.cut);
    auto *params = reinterpret_cast<parameter *>(body.data());
    ASSERT_EQ(norvane_agent_check_parameter((nrv_u32)body.size(), params, 0), c.expected);
    if (c.expected == 0) {
      // Both bytes held other data before the call: the key was filled with 'K', and the value's
      // last byte gives way to the terminator, so "abcde" ends up as "abcd".
      EXPECT_EQ(body[PARAMETER_KEY_LEN - 1], '\0');
      EXPECT_EQ(body[PARAMETER_HEAD_LEN + c.value_len - 1], '\0');
    }
  }
  // The null pointer must be refused before the stated 100 bytes are read.
  EXPECT_EQ(norvane_agent_check_parameter(100, nullptr, 0), 1);
}

TEST(OruParameter, NetworkOrderIsConvertedInPlace) {
  std::vector<char> body;
  AddRecord(body, "a", 3, std::string("v1\xff", 3), true);
  AddRecord(body, "b", 4, "xyz!", true);
  auto *params = reinterpret_cast<parameter *>(body.data());
  ASSERT_EQ(norvane_agent_check_parameter((nrv_u32)body.size(), params, 1), 0);
  uint16_t len;
  // Copied out bytewise, since the buffer is plain char data and gives no promise of alignment for
  // a 16-bit read.
  memcpy(&len, body.data() + PARAMETER_KEY_LEN, 2);
  EXPECT_EQ(len, 3);
  EXPECT_STREQ(body.data() + PARAMETER_HEAD_LEN, "v1");
  // The second record starts at 50 + 3 = 53 and its value at 103; the walk gets there only by
  // using the converted length of the first.
  EXPECT_STREQ(body.data() + PARAMETER_HEAD_LEN + 3 + PARAMETER_HEAD_LEN, "xyz");
  // Host order read with conversion gives a huge length, which must be refused.
  std::vector<char> host;
  AddRecord(host, "a", 3, "v1", false);
  // Completes the three value bytes, so only the byte order is wrong. On a little-endian host the
  // length 3 is then read as 0x0300 = 768, far beyond this 53-byte body.
  host.push_back('\0');
  EXPECT_EQ(norvane_agent_check_parameter((nrv_u32)host.size(), reinterpret_cast<parameter *>(host.data()), 1), 1);
}

// The walk logs each record; the values of password and key-management settings only as "*****".
TEST(OruParameter, SecretValuesAreNotLogged) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  struct Case {
    const char *key;
    const char *value;
    bool secret;
  };
  // "skms_x" contains "kms_" and is still shown, so that name is not matched just anywhere in a
  // key. Upper-case keys count as secret too.
  const Case cases[] = {
      {"user_password", "Secret-One", true}, {"ADMIN_PWD", "Secret-Two", true},
      {"kms_address", "Secret-Three", true}, {"iam_token", "Secret-Four", true},
      {"wqv_account", "Secret-Five", true},  {"pool_name", "Shown-Six", false},
      {"skms_x", "Shown-Seven", false},     {"tesk_kdf_constant", "Secret-Eight", true},
      {"secret", "Secret-Nine", true},      {"token", "Secret-Ten", true},
      {"osd_client_SECRET", "Secret-Eleven", true},
  };
  std::vector<char> body;
  for (const Case &c : cases) {
    // Includes the literal's NUL, so the terminator forced by the check does not cut off a visible
    // character.
    std::string value(c.value, strlen(c.value) + 1);
    AddRecord(body, c.key, (uint16_t)value.size(), value, false);
  }
  ASSERT_EQ(norvane_agent_check_parameter((nrv_u32)body.size(), reinterpret_cast<parameter *>(body.data()), 0), 0);
  std::string text = log.Text();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_NE(text.find(std::string("key=") + c.key), std::string::npos) << text;
    // Works in both directions: a secret value must be absent and an ordinary one present, so an
    // empty log cannot pass.
    EXPECT_EQ(text.find(c.value) == std::string::npos, c.secret) << text;
    EXPECT_EQ(OruKeyIsSecret(c.key, PARAMETER_KEY_LEN), c.secret);
  }
}

// ---- Allocation ----

TEST(OruMem, SizeLimits) {
  struct Case {
    size_t size;
    bool ok;
  };
  // The limit itself is accepted and one byte more is refused. Size 0 must give null, although
  // plain malloc may return a pointer for it.
  constexpr Case cases[] = {{0, false}, {1, true}, {ORU_MEM_SIZE_LIMIT, true}, {ORU_MEM_SIZE_LIMIT + 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    void *p = ORU_MALLOC_SIZE_LIMITED(c.size);
    EXPECT_EQ(p != nullptr, c.ok);
    if (p != nullptr) UVO_MEM_FREE(p);
    auto *z = static_cast<unsigned char *>(ORU_ZMALLOC_SIZE_LIMITED(c.size));
    EXPECT_EQ(z != nullptr, c.ok);
    if (z != nullptr) {
      EXPECT_EQ(z[0], 0);
      // Checking the last byte as well shows that the zeroing reaches the end of the block.
      EXPECT_EQ(z[c.size - 1], 0);
      UVO_MEM_FREE(z);
    }
  }
  UVO_MEM_FREE(nullptr);  // only logged
}

// ---- Files ----

TEST(OruReadFile, ReadsWholeFileTerminated) {
  nrv_test::TempRoot root;
  // The explicit length keeps the NUL in the middle, so a reader that stopped there would report 3
  // instead of 7.
  root.Write("/f.txt", std::string("abc\0def", 7));
  std::string path = root.path() + "/f.txt";
  char *buf = nullptr;
  size_t len = 0;
  ASSERT_EQ(OruReadFile(path.c_str(), &buf, &len), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 7U);
  EXPECT_EQ(std::string(buf, 7), std::string("abc\0def", 7));
  EXPECT_EQ(buf[7], '\0');
  UVO_MEM_FREE(buf);

  root.Write("/empty", "");
  // An empty file is a success with a buffer of one NUL byte, which still has to be freed. The
  // length pointer may be null.
  ASSERT_EQ(OruReadFile((root.path() + "/empty").c_str(), &buf, nullptr), 0);
  EXPECT_EQ(buf[0], '\0');
  UVO_MEM_FREE(buf);

  // A deliberately invalid pointer shows that a failed read resets it to null; a caller that frees
  // on failure would otherwise free junk.
  buf = reinterpret_cast<char *>(1);
  EXPECT_EQ(OruReadFile((root.path() + "/missing").c_str(), &buf, &len), 1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(OruReadFile("", &buf, &len), DA_ERR_PARA);
  EXPECT_EQ(OruReadFile(nullptr, &buf, &len), DA_ERR_PARA);
  EXPECT_EQ(OruReadFile(path.c_str(), nullptr, &len), DA_ERR_PARA);
}

TEST(OruCloseFd, ClosesEvenStandardDescriptors) {
  // Keeps standard error reachable under another number while descriptor 2 is closed.
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  EXPECT_EQ(OruCloseFd(2, __func__, __LINE__), 0);
  EXPECT_EQ(fcntl(2, F_GETFD), -1);
  // Restored before anything else is opened, since a new file would take the lowest free number,
  // 2.
  ASSERT_EQ(dup2(saved, 2), 2);
  close(saved);
  EXPECT_EQ(OruCloseFd(-1, __func__, __LINE__), -1);
}

// ---- Other helpers ----

TEST(OruHelpers, SsdRealSn) {
  char sn[64] = {};
  char real[64];
  // Only the part from the last underscore is cut; the earlier underscore belongs to the result.
  strcpy(sn, "ABC_DEF_7");
  ASSERT_EQ(get_ssd_real_sn(sn, real, sizeof(real)), 0);
  EXPECT_STREQ(real, "ABC_DEF");
  strcpy(sn, "PLAIN");
  ASSERT_EQ(get_ssd_real_sn(sn, real, sizeof(real)), 0);
  EXPECT_STREQ(real, "PLAIN");
  // A serial filling its whole field cannot be handed on terminated in a buffer of the same size.
  memset(sn, 'S', sizeof(sn));
  EXPECT_EQ(get_ssd_real_sn(sn, real, sizeof(real)), 1);
  // One byte more than the field, enough for 64 characters and the terminator.
  char bigger[65];
  ASSERT_EQ(get_ssd_real_sn(sn, bigger, sizeof(bigger)), 0);
  EXPECT_EQ(std::string(bigger), std::string(64, 'S'));
  EXPECT_EQ(get_ssd_real_sn(sn, nullptr, 64), 1);
}

TEST(OruHelpers, CheckInputParaAndSleep) {
  int a = 0;
  EXPECT_EQ(check_input_para(&a, &a), 0);
  EXPECT_EQ(check_input_para(nullptr, &a), 1);
  EXPECT_EQ(check_input_para(&a, nullptr), 1);
  // The values just outside the range 0 to 999 are refused, not clamped.
  EXPECT_EQ(nrv_millisecond(-1), 1);
  EXPECT_EQ(nrv_millisecond(1000), 1);
  unsigned long before = nrv_get_clock();
  EXPECT_EQ(nrv_millisecond(5), 0);
  // Only a lower bound is checked, because a busy machine may sleep longer than asked.
  EXPECT_GE(nrv_get_clock() - before, 5UL);
}

// ---- CRC-32C ----

TEST(OruCrc, KnownVectorAndWordByteAgreement) {
  // The standard check value of CRC-32C is defined with seed and final inversion all ones.
  const char *check = "123456789";
  // The helper inverts nothing itself, so the caller supplies the all-ones seed and the final XOR.
  nrv_u32 crc = 0xFFFFFFFFU;
  ASSERT_EQ(nrv_crc32_agent(check, 9, &crc), 0);
  EXPECT_EQ(crc ^ 0xFFFFFFFFU, 0xE3069283U);
  // Seed 0, no inversion, over 32 zero bytes stays 0.
  unsigned char zeros[32] = {};
  crc = 0;
  ASSERT_EQ(nrv_crc32_agent(zeros, sizeof(zeros), &crc), 0);
  EXPECT_EQ(crc, 0U);

  // Lengths 0 to 67 cover whole words as well as the leftover tails after them, where the two
  // routines could drift apart.
  unsigned char data[67];
  for (size_t i = 0; i < sizeof(data); ++i) data[i] = (unsigned char)(i * 37 + 11);
  for (nrv_u32 len = 0; len <= sizeof(data); ++len) {
    SCOPED_TRACE(len);
    // A non-zero seed shows that both routines continue from a given CRC instead of starting
    // afresh.
    nrv_u32 words = 0x1234;
    ASSERT_EQ(nrv_crc32_agent(data, len, &words), 0);
    EXPECT_EQ(words, crc32c_intel_le_hw_byte_agent(0x1234, data, len));
  }
  EXPECT_EQ(nrv_crc32_agent(nullptr, 1, &crc), 1);
  EXPECT_EQ(nrv_crc32_agent(data, 1, nullptr), 1);
  // The byte-wise step has no error code, so null data hands the seed back.
  EXPECT_EQ(crc32c_intel_le_hw_byte_agent(7, nullptr, 3), 7U);
}

TEST(OruCrc, HeartbeatRecordCheck) {
  unsigned char rec[CORE_AGENT_MSG_LEN];
  for (size_t i = 0; i < sizeof(rec); ++i) rec[i] = (unsigned char)i;
  nrv_u32 vision = 0;
  memcpy(rec + CORE_AGENT_MSG_VISION_OFFSET, &vision, 4);
  EXPECT_EQ(da_process_heartbeat_crc_check(rec), 0);  // no CRC carried

  vision = 1;
  memcpy(rec + CORE_AGENT_MSG_VISION_OFFSET, &vision, 4);
  nrv_u32 crc = 0;
  // The CRC runs from seed 0 over the bytes in front of its own field and is stored without
  // inversion.
  ASSERT_EQ(nrv_crc32_agent(rec, CORE_AGENT_MSG_CRC_OFFSET, &crc), 0);
  memcpy(rec + CORE_AGENT_MSG_CRC_OFFSET, &crc, 4);
  EXPECT_EQ(da_process_heartbeat_crc_check(rec), 0);
  for (size_t flip : {size_t{0}, size_t{77}, size_t{139}}) {
    SCOPED_TRACE(flip);
    rec[flip] ^= 0x01;
    EXPECT_EQ(da_process_heartbeat_crc_check(rec), 1);
    // Flips the bit back, so the next position is tested on an otherwise sound record.
    rec[flip] ^= 0x01;
  }
  EXPECT_EQ(da_process_heartbeat_crc_check(nullptr), 1);
}

// ---- Bounded try-lock ----

TEST(OruTrylock, BoundedAttempts) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  // The lock taken here is held until the unlock at the end, and the failing attempts below depend
  // on that.
  EXPECT_EQ(util_mutex_trylock_milliseconds(&m, 5), 0);  // free: taken at once
  // Held (by this thread: a default mutex refuses the owner's try as well).
  auto ms_of = [&](int wait) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(util_mutex_trylock_milliseconds(&m, wait), -1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  // Five failed tries are expected to last five milliseconds, so the last try is followed by a
  // pause too.
  EXPECT_GE(ms_of(5), 5);
  // More than 1000 asked: capped at 999 attempts of at least 1 ms each. Uncapped, the 100,000 asked would
  // take at least 100 s; the bound leaves room for a machine that oversleeps each millisecond many times.
  long capped = ms_of(100000);
  EXPECT_GE(capped, 999);
  EXPECT_LT(capped, 60000);
  // Zero milliseconds allows no try at all, which is reported as not taken.
  EXPECT_EQ(util_mutex_trylock_milliseconds(&m, 0), -1);
  pthread_mutex_unlock(&m);
}

}  // namespace
