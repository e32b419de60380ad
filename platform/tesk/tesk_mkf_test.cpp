// The master-key export file: its size, a read-back by a second key store, and every refused file
// leaving the importing store's memory and files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tesk_api_fixture.h"

namespace {

using tesk_test::Bytes;

// 172 bytes ahead of the first record, then 192 per key: 176 plain bytes and one block of CBC
// padding.
constexpr size_t kHead = 32 + 140, kRecord = 192, kTail = 32;
// The zero byte inside shows that the password goes by its length and not as a C string.
const Bytes kPassword = {'e', 'x', 'p', 'o', 'r', 't', '-', 'p', 'w', 0x00, 0xff};

class MkfTest : public tesk_test::TeskApiFixture {
 protected:
  uint32_t Export(const std::string &path, const Bytes &password = kPassword) {
    return TeskExportMkFileEx(path.c_str(), password.data(), static_cast<uint32_t>(password.size()), 1000);
  }
  uint32_t Import(const std::string &path, const Bytes &password = kPassword) {
    return TeskImportMkFileEx(path.c_str(), password.data(), static_cast<uint32_t>(password.size()));
  }
  // Domain 50 with keys 1 (active, 112 bytes), 2 (inactive, 16 bytes) and 3 (new, 1 byte), besides
  // the store's own key 1 of domain 0.
  void FillStore() {
    AddImportDomain(50);
    ASSERT_EQ(Register(50, 1, KeyOf(1, 112)), 0u);
    ASSERT_EQ(Register(50, 2, KeyOf(2, 16)), 0u);
    ASSERT_EQ(TeskActivateMk(50, 1), 0u);
    // Registered after the activation, so that this key stays new and the export sees three
    // different statuses.
    ASSERT_EQ(Register(50, 3, KeyOf(3, 1)), 0u);
  }
  // Switches to a second store in other files of the same root.
  void SwitchToSecondStore() {
    // The export file lies in the shared root directory, so its path stays valid for the second
    // store.
    UlsecFinalizeEx();
    primary_ = root_.File("second_primary.key");
    standby_ = root_.File("second_standby.key");
    tesk_test::FailPath() = primary_;
    ASSERT_EQ(Start(TESK_ROLE_MASTER), 0u);
  }
};

// Runs with one key and then with three: 172 + 192 + 32 = 396 bytes, then 172 + 576 + 32 = 780.
// Key lengths do not matter, since each record holds the full 128-byte key field.
TEST_F(MkfTest, FileSizeFollowsTheKeyCount) {
  for (size_t extra : {0u, 2u}) {
    SCOPED_TRACE(extra);
    uint32_t id;
    for (size_t i = 0; i < extra; ++i) ASSERT_EQ(TeskCreateMkEx(0, &id), 0u);
    const std::string path = root_.File("keys.mkf");
    ASSERT_EQ(Export(path), 0u);
    const size_t n = static_cast<size_t>(TeskGetMkCount());
    EXPECT_EQ(std::filesystem::file_size(path), kHead + kRecord * n + kTail);
    std::filesystem::remove(path);
  }
}

TEST_F(MkfTest, SecondStoreTakesOverTheKeysUnderItsOwnRootKey) {
  FillStore();
  const auto keys = Keys();
  TeskMkInfo first;
  ASSERT_EQ(TeskGetMk(0, &first), 0u);
  const std::string path = root_.File("keys.mkf");
  ASSERT_EQ(Export(path), 0u);
  const Bytes exported = tesk_test::ReadFile(path);
  // Nothing of a plain key appears in the file.
  for (const auto &[id, key] : keys) {
    // A one-byte key could turn up by chance among the 972 bytes of the file, so short keys would
    // prove nothing.
    if (key.second.size() < 8) continue;
    EXPECT_EQ(std::search(exported.begin(), exported.end(), key.second.begin(), key.second.end()), exported.end());
  }

  SwitchToSecondStore();
  ASSERT_EQ(Import(path), 0u);
  EXPECT_EQ(Keys(), keys);  // ids, statuses and bytes; the second store's own key is replaced
  TeskMkInfo again;
  ASSERT_EQ(TeskGetMk(0, &again), 0u);
  EXPECT_EQ(memcmp(&first, &again, sizeof(first)), 0);  // creation and expiry carried over
  // Loads the store from its files again, which shows that the import was saved and not just held
  // in memory.
  ASSERT_EQ(Restart(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(Keys(), keys);
}

TEST_F(MkfTest, RefusedFilesChangeNothing) {
  FillStore();
  const std::string path = root_.File("keys.mkf");
  ASSERT_EQ(Export(path), 0u);
  const Bytes good = tesk_test::ReadFile(path);
  ASSERT_EQ(good.size(), kHead + kRecord * 4 + kTail);
  auto with = [&](const std::function<void(Bytes &)> &edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char *what;
    Bytes file;
    Bytes password;
    uint32_t want;
  };
  const Bytes wrong = {'w', 'r', 'o', 'n', 'g'};
  // Each case expects the error of the first check that meets it. The iteration case turns
  // hmacIter from 00 00 03 e8 into 00 10 03 e8, which is 1,049,576 and refused before a key is
  // derived. Counting from 0, the changed record byte is byte 3 of cipher block 10 in record 2;
  // CBC passes the flip on to byte 3 of padding block 11, where 0x10 becomes 0x00.
  const Case cases[] = {
      {"wrong password", good, wrong, ULSEC_ERR_HMAC_FAIL},
      {"header byte changed", with([](Bytes &b) { b[32 + 12] ^= 1; }), kPassword, ULSEC_ERR_HMAC_FAIL},
      {"flag changed", with([](Bytes &b) { b[3] ^= 1; }), kPassword, ULSEC_ERR_FILE_FORMAT},
      {"header cut short", Bytes(good.begin(), good.begin() + 100), kPassword, ULSEC_ERR_FILE_FORMAT},
      {"iterations above 100,000", with([](Bytes &b) { b[32 + 64 + 1] = 0x10; }), kPassword,
       ULSEC_ERR_FILE_FORMAT},
      {"record length 175", with([](Bytes &b) { b[32 + 87] = 175; b[32 + 86] = 0; }), kPassword,
       ULSEC_ERR_FILE_FORMAT},
      {"records reordered",
       with([](Bytes &b) {
         // Each record decrypts from the header's IV on its own, so both swapped records read well
         // and only the trailing HMAC differs.
         std::swap_ranges(b.begin() + kHead, b.begin() + kHead + kRecord, b.begin() + kHead + kRecord);
       }),
       kPassword, ULSEC_ERR_HMAC_MISMATCH},
      // In the block before the last: the padding block decrypts with one byte flipped.
      {"record byte changed", with([](Bytes &b) { b[kHead + kRecord * 2 + 163] ^= 0x10; }), kPassword,
       ULSEC_ERR_DECRYPT},
      {"trailing HMAC changed", with([](Bytes &b) { b.back() ^= 1; }), kPassword, ULSEC_ERR_HMAC_MISMATCH},
      {"duplicate key", with([](Bytes &b) {
         // Record 0 now stands in place of record 1. The second copy is refused on insertion,
         // before the trailing HMAC could fail.
         std::copy(b.begin() + kHead, b.begin() + kHead + kRecord, b.begin() + kHead + kRecord);
       }),
       kPassword, ULSEC_ERR_MK_DUPLICATE},
      {"records cut short", Bytes(good.begin(), good.begin() + kHead + kRecord * 2), kPassword,
       ULSEC_ERR_READ_FILE},
  };
  const auto keys = Keys();
  const Bytes primary = tesk_test::ReadFile(primary_), standby = tesk_test::ReadFile(standby_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tesk_test::WriteFile(path, c.file);
    EXPECT_EQ(Import(path, c.password), c.want);
    // Checked after each case, so a case that changed the store is named by its own trace.
    EXPECT_EQ(Keys(), keys);
    EXPECT_EQ(tesk_test::ReadFile(primary_), primary);
    EXPECT_EQ(tesk_test::ReadFile(standby_), standby);
  }
  EXPECT_EQ(Import(root_.File("missing.mkf")), ULSEC_ERR_OPEN_FILE);
  EXPECT_EQ(TeskImportMkFileEx(path.c_str(), kPassword.data(), 0), ULSEC_ERR_INVALID_ARG);

  // A failing key-store write rolls the import back too.
  tesk_test::WriteFile(path, good);
  tesk_test::FailWrites() = true;
  // The file itself is valid here, so the import gets as far as saving and fails there.
  EXPECT_NE(Import(path), 0u);
  tesk_test::FailWrites() = false;
  EXPECT_EQ(Keys(), keys);
  EXPECT_EQ(tesk_test::ReadFile(primary_), primary);
}

// The flag and header are written with the first record, so the export without keys leaves an
// empty file. Importing that file as an agent gives the role error and no read error, because the
// role is checked before the file is opened.
TEST_F(MkfTest, EmptyStoreAndAgentRoleAreRefused) {
  ASSERT_EQ(TeskSetMkStatus(0, 1, TESK_MK_INACTIVE), 0u);
  ASSERT_EQ(TeskRmvMk(0, 1), 0u);
  const std::string path = root_.File("empty.mkf");
  EXPECT_EQ(Export(path), ULSEC_ERR_MK_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(path));  // opened before the keys were counted
  ASSERT_EQ(TeskSetRoleType(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(Export(root_.File("agent.mkf")), ULSEC_ERR_ROLE);
  EXPECT_EQ(Import(path), ULSEC_ERR_ROLE);
}

}  // namespace
