#include "teska.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Teska : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    std::string t = std::string(tmp != nullptr ? tmp : "/tmp") + "/teska.XXXXXX";
    std::vector<char> tmpl(t.begin(), t.end());
    tmpl.push_back('\0');
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl.data();
    ks_ = dir_ + "/primary_ks.key";
    ASSERT_EQ(TESKA_CreateKeyStore(ks_.c_str()), TESKA_OK);
    ASSERT_EQ(TESKA_Init(nullptr, ks_.c_str(), nullptr), TESKA_OK);
  }
  void TearDown() override {
    unlink(ks_.c_str());
    rmdir(dir_.c_str());
  }
  std::string encrypt(uint32_t domain, const std::string &text) {
    char *c = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(TESKA_Encrypt(domain, text.data(), static_cast<uint32_t>(text.size()), &c, &n), TESKA_OK);
    std::string out(c, n);
    free(c);
    return out;
  }
  int decrypt(uint32_t domain, const std::string &cipher, std::string *plain) {
    char *p = nullptr;
    uint32_t n = 0;
    int rc = TESKA_Decrypt(domain, cipher.data(), static_cast<uint32_t>(cipher.size()), &p, &n);
    if (rc == TESKA_OK) {
      plain->assign(p, n);
      free(p);
    }
    return rc;
  }
  std::string dir_, ks_;
};

TEST_F(Teska, KeyStoreIsPrivateAndRoundTripHolds) {
  struct stat st;
  ASSERT_EQ(stat(ks_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_NE(TESKA_CreateKeyStore(ks_.c_str()), TESKA_OK);  // never replaces a key store
  std::string c = encrypt(50, "s3cret-pass");
  EXPECT_EQ(c.find("s3cret"), std::string::npos);
  EXPECT_NE(c, encrypt(50, "s3cret-pass"));  // fresh nonce each time
  std::string p;
  ASSERT_EQ(decrypt(50, c, &p), TESKA_OK);
  EXPECT_EQ(p, "s3cret-pass");
  ASSERT_EQ(decrypt(50, c + "\n", &p), TESKA_OK);  // a line end as read from a file
  ASSERT_EQ(decrypt(50, c + std::string(1, '\0'), &p), TESKA_OK);  // a length counting the text's NUL
  EXPECT_EQ(p, "s3cret-pass");
}

TEST_F(Teska, ForgedOrForeignCipherTextsAreRefused) {
  std::string c = encrypt(50, "s3cret-pass");
  std::string p;
  EXPECT_EQ(decrypt(51, c, &p), TESKA_ERR_CRYPTO);  // other domain
  std::string flipped = c;
  flipped[40] = flipped[40] == '0' ? '1' : '0';
  EXPECT_EQ(decrypt(50, flipped, &p), TESKA_ERR_CRYPTO);
  EXPECT_EQ(decrypt(50, c.substr(0, 20), &p), TESKA_ERR_CRYPTO);
  EXPECT_EQ(decrypt(50, "zz" + c.substr(2), &p), TESKA_ERR_CRYPTO);
  std::string other = dir_ + "/other.key";
  ASSERT_EQ(TESKA_CreateKeyStore(other.c_str()), TESKA_OK);
  ASSERT_EQ(TESKA_Init(nullptr, other.c_str(), nullptr), TESKA_OK);
  EXPECT_EQ(decrypt(50, c, &p), TESKA_ERR_CRYPTO);  // other node key
  unlink(other.c_str());
  EXPECT_EQ(TESKA_Init(nullptr, "/nonexistent/ks", nullptr), TESKA_ERR_KEYSTORE);
  EXPECT_EQ(decrypt(50, c, &p), TESKA_ERR_KEYSTORE);
}

}  // namespace
