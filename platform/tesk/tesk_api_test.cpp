// The key-management interface over real key-store files: ids, roles, domains, key lengths, statuses
// and activation, the rollback of every failed write, expiry notices, hash look-ups, the key-store check
// and initialisation.
#include "tesk_api.h"

#include <gtest/gtest.h>

#include <functional>

#include "tesk_api_fixture.h"

namespace {

using tesk_test::Bytes;
using tesk_test::FailWrites;
using tesk_test::Notes;

class TeskApiTest : public tesk_test::TeskApiFixture {};

TEST_F(TeskApiTest, NewKeyIdFollowsTheLargestOfTheDomain) {
  // The master's first store holds key 1 of domain 0; ids 1, 2 and 7 after creating up to 7 and
  // removing 3 to 6.
  uint32_t id = 0;
  for (uint32_t want = 2; want <= 7; ++want) {
    ASSERT_EQ(TeskCreateMkEx(0, &id), 0u);
    ASSERT_EQ(id, want);
  }
  for (uint32_t gone = 3; gone <= 6; ++gone) ASSERT_EQ(TeskRmvMk(0, gone), 0u);
  ASSERT_EQ(TeskCreateMkEx(0, &id), 0u);
  EXPECT_EQ(id, 8u);

  // A domain without keys starts at 1.
  TeskCfgDomainInfo inner{};
  inner.domainId = 40;
  ASSERT_EQ(TeskAddDomainEx(&inner), 0u);
  TeskCfgKeyType kt{TESK_KEY_TYPE_ENCRPT_INTEGRITY, 32, 365, {}};
  ASSERT_EQ(TeskAddDomainKeyTypeEx(40, &kt), 0u);
  ASSERT_EQ(TeskCreateMkEx(40, &id), 0u);
  EXPECT_EQ(id, 1u);

  // The last id before 0xFFFFFFFF overflows and leaves nothing behind.
  TeskCfgDomain *domain = nullptr;
  TeskCfgKeyType *cfg = nullptr;
  ASSERT_TRUE(SearchDomainKeyTypeCfg(40, TESK_KEY_TYPE_ENCRPT_INTEGRITY, &domain, &cfg));
  ASSERT_EQ(CreateMkItemEx(g_keystore, domain, cfg, nullptr, 0xFFFFFFFEu, false), 0u);
  auto before = Keys();
  id = 0;
  EXPECT_EQ(TeskCreateMkEx(40, &id), ULSEC_ERR_KEYID_OVERFLOW);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(Keys(), before);
}

TEST_F(TeskApiTest, ManagingOperationsRefuseBadInput) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 112)), 0u);
  uint32_t id = 0;
  struct Case {
    const char *what;
    std::function<uint32_t()> op;
    uint32_t want;
  };
  const Case cases[] = {
      {"create in a domain of registered keys", [&] { return TeskCreateMkEx(1, &id); },
       ULSEC_ERR_CREATE_REGISTERED_DOMAIN},
      {"create in an unknown domain", [&] { return TeskCreateMkEx(77, &id); }, ULSEC_ERR_KEYTYPE_NOT_EXIST},
      {"create without an output", [&] { return TeskCreateMkEx(0, nullptr); }, ULSEC_ERR_INVALID_ARG},
      {"register into an inner domain", [&] { return Register(0, 9, KeyOf(2, 32)); },
       ULSEC_ERR_REGISTER_INNER_DOMAIN},
      {"register into a privacy domain", [&] { return Register(1030, 1, KeyOf(2, 32)); },
       ULSEC_ERR_PRIVACY_DOMAIN},
      {"register 113 bytes", [&] { return Register(50, 2, KeyOf(3, 113)); }, ULSEC_ERR_INVALID_ARG},
      {"register 0 bytes", [&] { return TeskRegisterMkEx(50, 2, KeyOf(3, 1).data(), 0); }, ULSEC_ERR_INVALID_ARG},
      {"register an existing id", [&] { return Register(50, 1, KeyOf(4, 16)); }, ULSEC_ERR_MK_EXIST},
      {"register into an unknown domain", [&] { return Register(78, 1, KeyOf(4, 16)); },
       ULSEC_ERR_KEYTYPE_NOT_EXIST},
      {"remove a missing key", [&] { return TeskRmvMk(50, 99); }, ULSEC_ERR_MK_NOT_FOUND},
      {"remove the active key", [&] { return TeskRmvMk(0, 1); }, ULSEC_ERR_REMOVE_ACTIVE_MK},
      {"status above 2", [&] { return TeskSetMkStatus(50, 1, 3); }, ULSEC_ERR_INVALID_ARG},
      {"activate a missing key", [&] { return TeskActivateMk(50, 99); }, ULSEC_ERR_MK_NOT_FOUND},
      {"max count 0", [&] { return TeskSetMkMaxCount(0); }, ULSEC_ERR_INVALID_ARG},
      {"max count 4097", [&] { return TeskSetMkMaxCount(4097); }, ULSEC_ERR_INVALID_ARG},
      {"key type other than 3",
       [&] {
         TeskCfgKeyType kt{2, 32, 10, {}};
         return TeskAddDomainKeyTypeEx(1, &kt);
       },
       ULSEC_ERR_INVALID_ARG},
      {"key type of 113-byte keys",
       [&] {
         TeskCfgKeyType kt{3, 113, 10, {}};
         return TeskAddDomainKeyTypeEx(1, &kt);
       },
       ULSEC_ERR_INVALID_ARG},
      {"existing key type",
       [&] {
         TeskCfgKeyType kt{3, 32, 10, {}};
         return TeskAddDomainKeyTypeEx(1, &kt);
       },
       ULSEC_ERR_KEYTYPE_EXIST},
      {"remove an unknown domain", [&] { return TeskRmvDomainEx(12345); }, ULSEC_ERR_DOMAIN_NOT_EXIST},
      {"root key of 0 iterations",
       [&] {
         TeskCfgRootKey rk{3650, 0, {}};
         return TeskSetRootKeyCfg(&rk);
       },
       ULSEC_ERR_INVALID_ARG},
      {"root key of 100,001 iterations",
       [&] {
         TeskCfgRootKey rk{3650, TESK_MAX_RMK_ITER + 1, {}};
         return TeskSetRootKeyCfg(&rk);
       },
       ULSEC_ERR_INVALID_ARG},
      {"default root key of 2^31-1 iterations",
       [&] {
         TeskCfgRootKey rk{3650, 0x7FFFFFFF, {}};
         return TeskSetDefaultRootKeyCfg(&rk);
       },
       ULSEC_ERR_INVALID_ARG},
      {"hash of 7 bytes",
       [&] {
         uint8_t hash[8] = {}, key[128];
         uint32_t len = sizeof(key);
         return TeskGetMkDetailByHash(hash, 7, nullptr, key, &len);
       },
       ULSEC_ERR_HASH_LEN},
  };
  const Bytes primaryBefore = tesk_test::ReadFile(primary_);
  const auto keysBefore = Keys();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.op(), c.want);
  }
  EXPECT_EQ(Keys(), keysBefore);
  EXPECT_EQ(tesk_test::ReadFile(primary_), primaryBefore);

  // 112 bytes are accepted.
  EXPECT_EQ(Register(50, 2, KeyOf(5, 112)), 0u);
}

TEST_F(TeskApiTest, RoleAgentMayReadButNotManage) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 40)), 0u);
  ASSERT_EQ(TeskSetRoleType(TESK_ROLE_AGENT), 0u);
  const Bytes before = tesk_test::ReadFile(primary_);
  uint32_t id;
  uint64_t code;
  TeskCfgDomainInfo d{};
  d.domainId = 60;
  for (uint32_t rc : {TeskCreateMkEx(0, &id), Register(50, 2, KeyOf(2, 40)), TeskRmvMk(50, 1),
                      TeskSetMkStatus(50, 1, 0), TeskActivateMk(50, 1), TeskAddDomainEx(&d), TeskRmvDomainEx(50),
                      TeskUpdateRootKey(nullptr, 0), TeskCheckKeyStore(1, &code)}) {
    EXPECT_EQ(rc, ULSEC_ERR_ROLE);
  }
  EXPECT_EQ(tesk_test::ReadFile(primary_), before);
  uint8_t key[128];
  uint32_t len = sizeof(key);
  EXPECT_EQ(TeskGetMkDetail(50, 1, nullptr, key, &len), 0u);
  EXPECT_EQ(Bytes(key, key + len), KeyOf(1, 40));
  EXPECT_EQ(TeskSetRoleType(2), ULSEC_ERR_ROLE);
}

// Every change whose two-copy write fails leaves memory and both files as they were.
TEST_F(TeskApiTest, FailedWriteRollsEveryChangeBack) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 32)), 0u);
  ASSERT_EQ(Register(50, 2, KeyOf(2, 32)), 0u);
  ASSERT_EQ(TeskActivateMk(50, 1), 0u);
  ASSERT_EQ(Register(50, 3, KeyOf(3, 32)), 0u);  // 1 active, 2 inactive, 3 new
  uint32_t id;
  struct Case {
    const char *what;
    std::function<uint32_t()> op;
  };
  const Case cases[] = {
      {"create", [&] { return TeskCreateMkEx(0, &id); }},
      {"register", [&] { return Register(50, 4, KeyOf(4, 32)); }},
      {"remove", [&] { return TeskRmvMk(50, 2); }},
      {"set status", [&] { return TeskSetMkStatus(50, 3, TESK_MK_ACTIVE); }},
      {"activate", [&] { return TeskActivateMk(50, 3); }},
      {"root key", [&] { return TeskUpdateRootKey(nullptr, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto keys = Keys();
    const Bytes primary = tesk_test::ReadFile(primary_), standby = tesk_test::ReadFile(standby_);
    TeskRkAttributes rk;
    ASSERT_EQ(TeskGetRootKeyInfo(&rk), 0u);
    FailWrites() = true;
    EXPECT_NE(c.op(), 0u);
    FailWrites() = false;
    EXPECT_EQ(Keys(), keys);
    EXPECT_EQ(tesk_test::ReadFile(primary_), primary);
    EXPECT_EQ(tesk_test::ReadFile(standby_), standby);
    TeskRkAttributes after;
    ASSERT_EQ(TeskGetRootKeyInfo(&after), 0u);
    EXPECT_EQ(memcmp(&rk, &after, sizeof(rk)), 0);
  }
  // Still consistent: a restart loads the same keys and a change goes through.
  const auto keys = Keys();
  ASSERT_EQ(Restart(TESK_ROLE_MASTER), 0u);
  EXPECT_EQ(Keys(), keys);
  EXPECT_EQ(TeskCreateMkEx(0, &id), 0u);
}

TEST_F(TeskApiTest, ActivationLeavesOneActiveKeyAndNotifiesEachChange) {
  AddImportDomain(50);
  for (uint32_t k = 1; k <= 4; ++k) ASSERT_EQ(Register(50, k, KeyOf(static_cast<uint8_t>(k), 24)), 0u);
  ASSERT_EQ(TeskActivateMk(50, 1), 0u);  // 1 active, 2 to 4 inactive
  ASSERT_EQ(TeskSetMkStatus(50, 3, TESK_MK_NEW), 0u);
  Notes().clear();
  ASSERT_EQ(TeskActivateMk(50, 2), 0u);
  uint8_t st;
  const std::pair<uint32_t, uint8_t> want[] = {
      {1, TESK_MK_INACTIVE}, {2, TESK_MK_ACTIVE}, {3, TESK_MK_INACTIVE}, {4, TESK_MK_INACTIVE}};
  for (auto [k, status] : want) {
    ASSERT_EQ(TeskGetMkStatus(50, k, &st), 0u);
    EXPECT_EQ(st, status) << "key " << k;
  }
  // One activation, then a deactivation for each key that was not inactive already (1 active, 3 new).
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(MkChanges(), (std::vector<P>{{2, TESK_MK_CHG_ACTIVE}, {1, TESK_MK_CHG_INACTIVE}, {3, TESK_MK_CHG_INACTIVE}}));
  // What was written is what a second start reads.
  ASSERT_EQ(Restart(TESK_ROLE_AGENT), 0u);
  for (auto [k, status] : want) {
    ASSERT_EQ(TeskGetMkStatus(50, k, &st), 0u);
    EXPECT_EQ(st, status) << "key " << k;
  }
}

TEST_F(TeskApiTest, ActiveKeyIsRemovedOnlyAfterAnotherTookOver) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 24)), 0u);
  ASSERT_EQ(Register(50, 2, KeyOf(2, 24)), 0u);
  ASSERT_EQ(TeskActivateMk(50, 1), 0u);
  EXPECT_EQ(TeskRmvMk(50, 1), ULSEC_ERR_REMOVE_ACTIVE_MK);
  ASSERT_EQ(TeskActivateMk(50, 2), 0u);
  Notes().clear();
  EXPECT_EQ(TeskRmvMk(50, 1), 0u);
  EXPECT_EQ(MkChanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, TESK_MK_CHG_REMOVED}}));
  ASSERT_EQ(Restart(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(Keys().count({50, 1}), 0u);
  EXPECT_EQ(Keys().count({50, 2}), 1u);
}

TEST_F(TeskApiTest, SettingTheSameStatusWritesAndNotifiesNothing) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 24)), 0u);
  const Bytes before = tesk_test::ReadFile(primary_);
  Notes().clear();
  EXPECT_EQ(TeskSetMkStatus(50, 1, TESK_MK_NEW), 0u);
  EXPECT_TRUE(Notes().empty());
  EXPECT_EQ(tesk_test::ReadFile(primary_), before);
  EXPECT_EQ(TeskSetMkStatus(50, 1, TESK_MK_INACTIVE), 0u);
  EXPECT_NE(tesk_test::ReadFile(primary_), before);
  EXPECT_EQ(MkChanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, TESK_MK_CHG_INACTIVE}}));
}

TEST_F(TeskApiTest, ExpiredKeyIsNoticedFromSixtyDaysOnAndStillReturned) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 24)), 0u);
  TeskMkItem *item = SearchMkByKeyId(g_keystore, 50, 1);
  ASSERT_NE(item, nullptr);
  UlsecSysTime now;
  ASSERT_TRUE(UlsecGetUtcDateTime(&now));
  struct Case {
    int32_t daysAgo;
    size_t notes;
  };
  for (Case c : {Case{59, 0}, Case{60, 1}, Case{-5, 0}}) {
    SCOPED_TRACE(c.daysAgo);
    // The expiry date that many days before today.
    UlsecSysTime expiry{2000, 1, 1, 0, 0, 0, 6};
    int32_t diff = 0;
    ASSERT_TRUE(UlsecDateTimeDiffDay(&expiry, &now, &diff));
    ASSERT_TRUE(UlsecDateTimeAddDay(&expiry, static_cast<uint32_t>(diff - c.daysAgo), &item->info.mkExpiredTimeUtc));
    Notes().clear();
    uint8_t key[128];
    uint32_t len = sizeof(key);
    ASSERT_EQ(TeskGetMkDetail(50, 1, nullptr, key, &len), 0u);
    EXPECT_EQ(Bytes(key, key + len), KeyOf(1, 24));
    ASSERT_EQ(NotesOf(ULSEC_TESK_NTF_USING_EXPIRED_MK), c.notes);
    if (c.notes == 1) {
      uint32_t days;
      memcpy(&days, Notes().back().payload.data() + 28, 4);
      EXPECT_EQ(days, static_cast<uint32_t>(c.daysAgo));
    }
  }
}

TEST_F(TeskApiTest, KeyReads) {
  AddImportDomain(50);
  const Bytes shared = KeyOf(9, 48);
  ASSERT_EQ(Register(50, 1, shared), 0u);
  ASSERT_EQ(Register(50, 2, KeyOf(2, 16)), 0u);
  ASSERT_EQ(Register(50, 3, shared), 0u);  // same bytes, same hash as key 1
  uint8_t hash[8];
  uint32_t hashLen = sizeof(hash);
  ASSERT_EQ(TeskGetMkHash(50, 1, hash, &hashLen), 0u);
  uint8_t key[128];
  uint32_t len;

  // The hash of a key under a wrong id still finds the key with that hash.
  len = sizeof(key);
  ASSERT_EQ(TeskGetMkByIDHash(50, 2, hash, 8, key, &len), 0u);
  EXPECT_EQ(Bytes(key, key + len), shared);
  len = 4;
  EXPECT_EQ(TeskGetMkByIDHash(50, 1, hash, 8, key, &len), ULSEC_ERR_OUTPUT_BUFF_SMALL);
  uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  len = sizeof(key);
  EXPECT_EQ(TeskGetMkByIDHash(50, 1, other, 8, key, &len), ULSEC_ERR_MK_NOT_FOUND);

  // Content look-up gives the last key with those bytes.
  TeskMkInfo info;
  ASSERT_EQ(TeskGetMkInfoByContent(shared.data(), static_cast<uint32_t>(shared.size()), &info), 0u);
  EXPECT_EQ(info.keyId, 3u);

  // No active key; then several active keys (by status setting): the last in array order, by both reads.
  uint32_t keyId = 0;
  len = sizeof(key);
  EXPECT_EQ(TeskGetActiveMk(50, nullptr, key, &len), ULSEC_ERR_NO_ACTIVE_MK);
  EXPECT_EQ(TeskGetActiveMkWithHash(50, key, &len, &keyId, hash, 8), ULSEC_ERR_MK_NOT_FOUND);
  ASSERT_EQ(TeskSetMkStatus(50, 1, TESK_MK_ACTIVE), 0u);
  ASSERT_EQ(TeskSetMkStatus(50, 2, TESK_MK_ACTIVE), 0u);
  len = sizeof(key);
  ASSERT_EQ(TeskGetActiveMk(50, &info, key, &len), 0u);
  uint32_t lastActive = info.keyId;
  len = sizeof(key);
  ASSERT_EQ(TeskGetActiveMkWithHash(50, key, &len, &keyId, hash, 8), 0u);
  EXPECT_EQ(keyId, lastActive);
  len = 8;
  EXPECT_EQ(TeskGetActiveMkWithHash(50, key, &len, &keyId, hash, 8), ULSEC_ERR_OUTPUT_BUFF_SMALL);

  uint32_t low = 0, high = 0;
  ASSERT_EQ(TeskGetMinMkId(50, &low), 0u);
  ASSERT_EQ(TeskGetMaxMkId(50, &high), 0u);
  EXPECT_EQ(std::make_pair(low, high), std::make_pair(1u, 3u));
  EXPECT_EQ(TeskGetMaxMkId(51, &high), ULSEC_ERR_MK_NOT_FOUND);
  EXPECT_EQ(TeskGetMkCountByDomain(50), 3u);
}

TEST_F(TeskApiTest, LoweredKeyLimitKeepsExistingKeys) {
  AddImportDomain(50);
  for (uint32_t k = 1; k <= 11; ++k) ASSERT_EQ(Register(50, k, KeyOf(static_cast<uint8_t>(k), 16)), 0u);
  ASSERT_EQ(TeskGetMkCount(), 12);
  ASSERT_EQ(TeskSetMkMaxCount(10), 0u);
  EXPECT_EQ(TeskGetMkCount(), 12);
  uint32_t id;
  EXPECT_EQ(TeskCreateMkEx(0, &id), ULSEC_ERR_MK_NUM_OVERFLOW);
  EXPECT_EQ(Register(50, 12, KeyOf(12, 16)), ULSEC_ERR_MK_NUM_OVERFLOW);
}

TEST_F(TeskApiTest, DomainKeyOriginMustMatchItsKeys) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 16)), 0u);
  ASSERT_EQ(TeskRmvDomainEx(50), 0u);
  TeskCfgDomainInfo inner{};
  inner.domainId = 50;
  inner.domainKeyFrom = TESK_MK_GEN_BY_INNER;
  EXPECT_EQ(TeskAddDomainEx(&inner), ULSEC_ERR_DOMAIN_KEYFROM_CONFLICT);
  // Domain 0's remaining keys were generated inside.
  ASSERT_EQ(TeskRmvDomainEx(0), 0u);
  TeskCfgDomainInfo imported{};
  imported.domainKeyFrom = TESK_MK_GEN_BY_IMPORT;
  EXPECT_EQ(TeskAddDomainEx(&imported), ULSEC_ERR_DOMAIN_KEYFROM_CONFLICT);
  imported.domainId = 1040;
  EXPECT_EQ(TeskAddDomainEx(&imported), ULSEC_ERR_PRIVACY_DOMAIN);
}

TEST_F(TeskApiTest, KeyStoreCheckReportsAndRepairsADamagedCopy) {
  Bytes standby = tesk_test::ReadFile(standby_);
  standby[256 + 100] ^= 0x40;  // inside the first record's encrypted key
  tesk_test::WriteFile(standby_, standby);
  uint64_t code = 99;
  uint32_t rc = TeskCheckKeyStore(0, &code);
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(NotesOf(ULSEC_TESK_NTF_ONE_KSF_CORRUPT), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Notes().back().payload.data())), standby_);
  EXPECT_EQ(tesk_test::ReadFile(standby_), standby);

  Notes().clear();
  EXPECT_EQ(TeskCheckKeyStore(1, &code), rc);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(NotesOf(ULSEC_TESK_NTF_ONE_KSF_CORRUPT), 0u);
  EXPECT_EQ(tesk_test::ReadFile(standby_), tesk_test::ReadFile(primary_));
  EXPECT_EQ(TeskCheckKeyStore(0, &code), 0u);
  EXPECT_EQ(TeskCheckKeyStore(1, nullptr), ULSEC_ERR_INVALID_ARG);
}

TEST_F(TeskApiTest, KeyStoreCheckRewritesBothLostCopiesFromMemory) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 30)), 0u);
  const auto keys = Keys();
  tesk_test::WriteFile(primary_, Bytes(100, 0));
  tesk_test::WriteFile(standby_, Bytes(10, 1));
  uint64_t code = 99;
  EXPECT_NE(TeskCheckKeyStore(1, &code), 0u);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(Restart(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(Keys(), keys);
}

TEST_F(TeskApiTest, Initialisation) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 30)), 0u);
  const auto keys = Keys();
  TeskKsfName names{{primary_.data(), standby_.data()}};
  EXPECT_EQ(UlsecInitializeEx(TESK_ROLE_MASTER, &names, 0, 0), ULSEC_ERR_ALREADY_RUNNING);
  UlsecFinalizeEx();
  EXPECT_EQ(TeskGetMkCount(), -1);
  EXPECT_EQ(UlsecInitializeEx(2, &names, 0, 0), ULSEC_ERR_ROLE);
  TeskKsfName half{{primary_.data(), nullptr}};
  EXPECT_EQ(UlsecInitializeEx(TESK_ROLE_AGENT, &half, 0, 0), ULSEC_ERR_INVALID_ARG);

  // The agent role loads what the master wrote, from the standby alone too, and domains start again
  // from the two defaults.
  std::filesystem::remove(primary_);
  ASSERT_EQ(Start(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(Keys(), keys);
  EXPECT_EQ(TeskGetDomainCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(primary_));  // an agent repairs nothing
  UlsecFinalizeEx();

  // Without either file an agent cannot start; the component is left finalised.
  std::filesystem::remove(standby_);
  EXPECT_EQ(Start(TESK_ROLE_AGENT), ULSEC_ERR_KSF_MK_INCOMPLETE);
  EXPECT_EQ(GetLockStatus(), 0);
  EXPECT_EQ(TeskGetMkCount(), -1);
}

TEST_F(TeskApiTest, ResetReloadsFromTheFiles) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 30)), 0u);
  const auto keys = Keys();
  ASSERT_EQ(TeskResetEx(), 0u);
  EXPECT_EQ(Keys(), keys);
  EXPECT_EQ(TeskGetDomainCount(), 2);
}

TEST_F(TeskApiTest, KeyStoreCopiesOfAllKeysOrOneDomain) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 30)), 0u);
  ASSERT_EQ(Register(50, 2, KeyOf(2, 30)), 0u);
  const auto keys = Keys();
  const std::string all = root_.File("all.key"), one = root_.File("one.key");
  const Bytes before = tesk_test::ReadFile(primary_);
  ASSERT_EQ(TeskGenerateKsfAll(all.c_str()), 0u);
  ASSERT_EQ(TeskGenerateKsfByDomain(50, one.c_str()), 0u);
  EXPECT_EQ(TeskGenerateKsfByDomain(51, root_.File("none.key").c_str()), ULSEC_ERR_MK_NOT_FOUND);
  EXPECT_EQ(TeskGenerateKsfAll(""), ULSEC_ERR_INVALID_ARG);
  EXPECT_EQ(tesk_test::ReadFile(primary_), before);
  uint32_t counter = 0;
  ASSERT_EQ(TeskGetUpdateNumFromFile(one.c_str(), &counter), 0u);
  EXPECT_EQ(counter, 0u);

  // Each copy is a store of its own: loaded as the primary of a new start.
  std::filesystem::rename(all, primary_);
  std::filesystem::remove(standby_);
  ASSERT_EQ(Restart(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(Keys(), keys);
  UlsecFinalizeEx();
  std::filesystem::rename(one, primary_);
  ASSERT_EQ(Start(TESK_ROLE_AGENT), 0u);
  auto domainKeys = keys;
  domainKeys.erase({0, 1});
  EXPECT_EQ(Keys(), domainKeys);
}

TEST_F(TeskApiTest, SecureEraseRemovesBothFiles) {
  ASSERT_EQ(TeskSecureEraseKeystore(), 0u);
  EXPECT_FALSE(std::filesystem::exists(primary_));
  EXPECT_FALSE(std::filesystem::exists(standby_));
  EXPECT_EQ(TeskGetMkCount(), -1);
}

TEST_F(TeskApiTest, NewMaskKeepsEveryKey) {
  AddImportDomain(50);
  ASSERT_EQ(Register(50, 1, KeyOf(1, 112)), 0u);
  const auto keys = Keys();
  const Bytes masked(SearchMkByKeyId(g_keystore, 50, 1)->key, SearchMkByKeyId(g_keystore, 50, 1)->key + 112);
  TeskRefreshMkMaskEx();
  EXPECT_EQ(Keys(), keys);
  const Bytes remasked(SearchMkByKeyId(g_keystore, 50, 1)->key, SearchMkByKeyId(g_keystore, 50, 1)->key + 112);
  EXPECT_NE(remasked, masked);
}

}  // namespace
