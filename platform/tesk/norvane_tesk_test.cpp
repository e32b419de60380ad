// The agent's adapter over a key store the component made: role texts, the constant setting, the twelve
// domains, and two real processes sharing the node's change counter.
#include "norvane_tesk.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "cac.h"
#include "tesk_api.h"
#include "tesk_api_fixture.h"

namespace {

using tesk_test::Bytes;

// Drives the adapter against real key-store files in a sandbox root. The fixture makes the store
// through the component directly, shuts the component down and hands the adapter the matching
// constant; a test then calls Initialize itself, so it can first change files or settings. The
// component, the constant and the iteration default are process-wide, which is why TearDown puts
// them back. Changes by other processes are played either by forked children or by raising the
// shared counter directly, and Reloads tells whether the adapter reacted.
const char *kPrimary = "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
const char *kStandby = "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key";
// The order carries no meaning: the test that uses the list sorts a copy before comparing.
const uint32_t kDomains[] = {150, 151, 152, 2, 50, 51, 100, 101, 102, 103, 104, 105};

// Predictable key material: byte i is seed + 5 * i, cut to 8 bits. KeyBytes(77, 48) starts 77, 82,
// 87 and wraps at i = 36, where 257 becomes 1. Tests recompute the expected key from the same seed
// and length, so these must match the ones used in MakeStore.
Bytes KeyBytes(uint8_t seed, size_t n) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(seed + i * 5);
  return k;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Leaves a finished store on disk and nothing initialised. Tests call NORVANE_TESK_Initialize
  // themselves, which is what allows some of them to move files, swap the constant or write
  // settings first.
  void SetUp() override {
    primary_ = root_.path() + kPrimary;
    standby_ = root_.path() + kStandby;
    std::filesystem::create_directories(std::filesystem::path(primary_).parent_path());
    std::filesystem::create_directories(std::filesystem::path(standby_).parent_path());
    std::filesystem::create_directories(root_.path() + "/var/log/oam/uvo/run");
    g_teskDefaultRkCfg.rmkIter = 1000;  // a tenth of the default work, for the sanitizers
    TEST_KL_TESK_ResetLogName();
    // The reload count runs on for the whole process, so the value at the start is kept and
    // Reloads returns the difference.
    reloads_ = TEST_NORVANE_TESK_ReloadCount();
    // Must follow the lowered iteration count, because the store's root key is made with the value
    // in force at this moment; the root-key query test relies on finding 1000 there.
    MakeStore();
    constant_ = tesk_test::Hex(tesk_test::TestConstant(), 32);
    ASSERT_EQ(NORVANE_TESK_SetKdfConstant(constant_.c_str()), 0);
  }
  void TearDown() override {
    // Finalising comes first, while the callbacks the adapter works with are still registered.
    NORVANE_TESK_Finalize();
    NORVANE_TESK_SetKdfConstant(nullptr);
    UlsecResetCallbacks();
    // Restored by value, since a test may have set its own number on top of the one from SetUp.
    g_teskDefaultRkCfg.rmkIter = 10000;
  }

  // A store as the component makes it: key 0 of domain 150 and key 1 of domain 50, active.
  void MakeStore(const uint8_t *constant = tesk_test::TestConstant()) {
    UlsecCallbacks t = tesk_test::AdapterCallbacks();
    ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
    ASSERT_EQ(UlsecSetRmkConstant(constant, 32), 0u);
    TeskKsfName names{{primary_.data(), standby_.data()}};
    // With both files missing, starting as master creates the store and writes both copies. Where
    // files already exist they have to be removed first if a new store is wanted.
    ASSERT_EQ(UlsecInitializeEx(TESK_ROLE_MASTER, &names, 0, 0), 0u);
    for (uint32_t d : {150u, 50u}) {
      TeskCfgDomainInfo info{};
      info.domainId = d;
      info.domainKeyFrom = TESK_MK_GEN_BY_IMPORT;
      // The order is fixed by what each call builds on: the domain, then the key type allowed in
      // it, then the keys registered below.
      ASSERT_EQ(TeskAddDomainEx(&info), 0u);
      TeskCfgKeyType kt{TESK_KEY_TYPE_ENCRPT_INTEGRITY, 112, 3650, {}};
      ASSERT_EQ(TeskAddDomainKeyTypeEx(d, &kt), 0u);
    }
    Bytes old = KeyBytes(3, 64), uvo = KeyBytes(9, 112);
    ASSERT_EQ(TeskRegisterMkEx(150, 0, old.data(), 64), 0u);
    ASSERT_EQ(TeskRegisterMkEx(50, 1, uvo.data(), 112), 0u);
    // Only domain 50 gets an active key. Key 0 of domain 150 stays TESK_MK_NEW, which the
    // master-key query expects and which lets the delete test remove it.
    ASSERT_EQ(TeskActivateMk(50, 1), 0u);
    // Shuts down everything used to make the store, so that a later Initialize has to read the
    // files and register its own callbacks.
    UlsecFinalizeEx();
    UlsecClearRmkConstant();
    UlsecResetCallbacks();
  }

  // Attaches the shared segment that holds the node's change counter in its first 32 bits, making
  // it if needed. Every call attaches it anew, so the caller detaches with shmdt. Writing through
  // this pointer bypasses the adapter, which therefore takes the change for another process's.
  static uint32_t *Counter() {
    int id = shmget(TeskIpcKey(TESK_SHM_KEY), 4096, IPC_CREAT | 0600);
    void *p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<uint32_t *>(p);
  }

  // Reads through the adapter, so a pending change by another process is loaded by this call;
  // several tests use it just for that. Any failure gives empty Bytes, which stands for "no such
  // key". The buffer is larger than the longest key used here, 112 bytes.
  static Bytes MkOf(uint32_t domain, uint32_t id) {
    uint8_t key[128] = {};
    uint32_t len = sizeof(key);
    if (NORVANE_TESK_GetMkInfo(domain, id, nullptr, key, &len) != 0) return {};
    return Bytes(key, key + len);
  }

  // Joins the log files under the sandbox, whatever their names. It needs NORVANE_ROOT to be set.
  // A log directory that cannot be opened gives an empty text, not an error, so a test that looks
  // for the absence of something should also look for a line that must be there.
  static std::string LogText() {
    std::string all;
    std::error_code ec;
    for (auto &e : std::filesystem::recursive_directory_iterator(std::string(getenv("NORVANE_ROOT")) + "/var/log", ec)) {
      if (!e.is_regular_file()) continue;
      Bytes b = tesk_test::ReadFile(e.path().string());
      all.append(b.begin(), b.end());
    }
    return all;
  }

  // Reloads by this process since the test began.
  uint32_t Reloads() const { return TEST_NORVANE_TESK_ReloadCount() - reloads_; }

  tesk_test::SandboxRoot root_;
  std::string primary_, standby_, constant_;
  uint32_t reloads_ = 0;
};

TEST_F(AdapterTest, RoleTextsAndMissingFiles) {
  struct Case {
    const char *role;
    int want;
  };
  // The role is matched exactly: lower case, a trailing blank and an empty text get 151, a null
  // pointer gets 1. "UVI" has a code of its own, 11, the same number that absent files give below.
  for (Case c : {Case{"uvo", 151}, Case{"UVO ", 151}, Case{"", 151}, Case{nullptr, 1}, Case{"UVI", 11}}) {
    SCOPED_TRACE(c.role == nullptr ? "null" : c.role);
    EXPECT_EQ(NORVANE_TESK_Initialize(c.role), c.want);
  }
  // Neither file: 11 before any callback is registered.
  std::filesystem::rename(primary_, primary_ + ".away");
  // Both copies have to be away for this case, because one of them is enough to start from.
  std::filesystem::rename(standby_, standby_ + ".away");
  EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 11);
  // MakeStore reset the callbacks when it was done, so 0 here shows that the refused Initialize
  // registered none.
  EXPECT_EQ(g_cbbFuncRegState, 0);
  EXPECT_EQ(std::string(NORVANE_TESK_InitFailure()),
            "neither key-store file exists (" + primary_ + ", " + standby_ + ")");
  // The standby alone is enough.
  std::filesystem::rename(standby_ + ".away", standby_);
  // The primary file is still renamed, so this load has to come from the standby copy.
  EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 0);  // twice: nothing more
  EXPECT_EQ(MkOf(50, 1), KeyBytes(9, 112));
}

TEST_F(AdapterTest, ConstantSettingIsCheckedAndNeverLogged) {
  // One digit short, one digit too many, and the right length with two characters that are not
  // hexadecimal.
  const std::string bad[] = {constant_.substr(0, 63), constant_ + "0", "zz" + constant_.substr(2)};
  for (const std::string &text : bad) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(NORVANE_TESK_SetKdfConstant(text.c_str()), 1);
    // A refused constant must not leave an earlier good one in force: SetUp handed over the right
    // one, and Initialize still has to fail here.
    EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 1);
  }
  NORVANE_TESK_SetKdfConstant(nullptr);
  EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 1);
  // Another constant cannot read the store.
  std::string other = constant_;
  // Changes one digit to another valid one. The text passes the format check, so the mistake can
  // show only when the store is opened.
  other[0] = other[0] == '0' ? '1' : '0';
  ASSERT_EQ(NORVANE_TESK_SetKdfConstant(other.c_str()), 0);
  EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), 1);
  EXPECT_STREQ(NORVANE_TESK_KdfMissingFrom(), "");  // handed over: no setting is missing
  ASSERT_EQ(NORVANE_TESK_SetKdfConstant(constant_.c_str()), 0);
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  (void)MkOf(150, 0);
  const std::string log = LogText();
  // Shows that the log was really read; an empty text would pass the searches below without
  // proving anything.
  EXPECT_NE(log.find("NORVANE TESK Initialize success"), std::string::npos);
  for (const std::string &text : {constant_, other, bad[2], tesk_test::Hex(KeyBytes(3, 64))}) {
    // Looks for 40 characters from the third on. That skips the altered start of the wrong values
    // and also catches a value that was logged only in part.
    EXPECT_EQ(log.find(text.substr(2, 40)), std::string::npos);
  }
}

TEST_F(AdapterTest, ConstantInCapitalDigitsReadsTheSameStore) {
  std::string upper = constant_;
  for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, constant_);  // the constant has letter digits to change
  // The digits decode to the same bytes in either case, so this is the same constant and must open
  // the same store.
  ASSERT_EQ(NORVANE_TESK_SetKdfConstant(upper.c_str()), 0);
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  EXPECT_EQ(MkOf(50, 1), KeyBytes(9, 112));
}

// A refused initialisation says why in words for the one who started the agent: the setting and what
// is wrong with it, or the store that the constant did not open; never the value. A store that the
// shipped constant did not open, where the settings name none, names the settings file that lacks it.
TEST_F(AdapterTest, ConstantIsReadFromTheAgentSettingsWhenNotHandedOver) {
  // The settings file inside the sandbox. Its full path is part of the expected messages, so it is
  // built once and used for both.
  const std::string conf = root_.path() + "/opt/kelvane/agent/conf/norvane_agent_conf";
  std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
  const std::string setting = "the setting tesk_kdf_constant in " + conf + " ";
  // The wording is compared literally, the component's code 257 and both file paths included; a
  // change to the message has to be made here as well.
  const std::string no_store = "the key store (" + primary_ + ", else " + standby_ +
                               ") could not be loaded under the constant this build ships: code 257 of the "
                               "key-management component (neither file reads whole: damaged, or made under "
                               "another tesk_kdf_constant)";
  const std::string not_hex = "zz" + constant_.substr(2);
  struct Case {
    const char *what;
    std::string text;
    int want;
    std::string cause;  // begins the failure's words
    bool missing;       // the settings file is named as lacking the setting
  };
  // The one case that succeeds has to stay last. Nothing finalises the adapter between cases, and
  // Initialize on an initialised adapter returns 0, so a case after it would not be tested. The
  // "_old" case shows that the setting's name is matched whole, and the last one that a blank and
  // a "#" remark after the value are cut off.
  const Case cases[] = {
      {"absent: the shipped constant, which did not make this store", "other_key=1\n", 1, no_store, true},
      {"63 digits", "tesk_kdf_constant=" + constant_.substr(1) + "\n", 1,
       setting + "is 63 characters long, not 64 hexadecimal digits (its value is a secret: not shown)", false},
      {"65 digits", "tesk_kdf_constant=" + constant_ + "a\n", 1,
       setting + "is 65 characters long, not 64 hexadecimal digits", false},
      {"no hexadecimal digits", "tesk_kdf_constant=" + not_hex + "\n", 1,
       setting + "holds a character that is no hexadecimal digit (64 are needed)", false},
      {"a longer key's prefix", "tesk_kdf_constant_old=" + constant_ + "\n", 1, no_store, true},
      {"the store's constant", "a=b\ntesk_kdf_constant=" + constant_ + " # node secret\n", 0, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the constant handed over by SetUp, which would otherwise be used in place of the
    // settings file.
    NORVANE_TESK_SetKdfConstant(nullptr);
    tesk_test::WriteFile(conf, Bytes(c.text.begin(), c.text.end()));
    EXPECT_EQ(NORVANE_TESK_Initialize("UVO"), c.want);
    const std::string said = NORVANE_TESK_InitFailure();
    // Compares only the beginning, so a case may give the first part of a longer message; the
    // 65-digit case does so.
    EXPECT_EQ(said.rfind(c.cause, 0), 0u) << said;
    // An empty cause matches the beginning of every text, so the success case needs this full
    // comparison.
    if (c.cause.empty()) EXPECT_EQ(said, "");
    EXPECT_EQ(std::string(NORVANE_TESK_KdfMissingFrom()), c.missing ? conf : "");
    for (const std::string &value : {constant_, not_hex}) EXPECT_EQ(said.find(value.substr(2, 20)), std::string::npos);
  }
  // The adapter is still initialised from the last case, so this reads the key under the constant
  // taken from the file.
  EXPECT_EQ(MkOf(50, 1), KeyBytes(9, 112));
  EXPECT_EQ(LogText().find(constant_.substr(0, 20)), std::string::npos);
}

// Every build shares one shipped constant: a store made where the settings name none opens again
// after a restart where they still name none, and a site's own constant is not taken for it.
TEST_F(AdapterTest, StoreMadeWithNoConstantSetOpensAgainWithNoneSet) {
  const std::string conf = root_.path() + "/opt/kelvane/agent/conf/norvane_agent_conf";
  std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
  tesk_test::WriteFile(conf, Bytes{'a', '=', 'b', '\n'});
  // The value is frozen: a store made by an earlier build must still open.
  const Bytes shipped = tesk_test::Unhex("f7589e991b7059a498cd9f6c82a63b7fa62445108527e5f9603b36cab240a0e5");
  // Both copies from SetUp must go: MakeStore would otherwise start on a store made under the test
  // constant instead of making a new one.
  std::filesystem::remove(primary_);
  std::filesystem::remove(standby_);
  MakeStore(shipped.data());
  NORVANE_TESK_SetKdfConstant(nullptr);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // Finalise at the end of each round makes the second Initialize a real start; without it the
    // call would return 0 without opening the files.
    ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
    EXPECT_EQ(NORVANE_TESK_KdfIsShipped(), 1);
    EXPECT_EQ(MkOf(50, 1), KeyBytes(9, 112));
    ASSERT_EQ(NORVANE_TESK_Finalize(), 0);
  }
  ASSERT_EQ(NORVANE_TESK_SetKdfConstant(constant_.c_str()), 0);
  // Handing over a constant changes the answer at once, with no Initialize in between.
  EXPECT_EQ(NORVANE_TESK_KdfIsShipped(), 0);
  EXPECT_EQ(LogText().find("f7589e991b7059a4"), std::string::npos);
}

TEST_F(AdapterTest, TwelveDomainsAfterEveryLoad) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  // Asks the component and not the adapter's query, so the list shows what is really loaded.
  auto domains = [] {
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < TeskGetDomainCount(); ++i) {
      TeskCfgDomainInfo info;
      EXPECT_EQ(TeskGetDomain(i, &info), 0u);
      EXPECT_EQ(info.domainKeyFrom, TESK_MK_GEN_BY_IMPORT);
      ids.push_back(info.domainId);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<uint32_t> want(std::begin(kDomains), std::end(kDomains));
  std::sort(want.begin(), want.end());
  // MakeStore put only domains 50 and 150 into the files, so the other ten must have been added by
  // the adapter while loading.
  EXPECT_EQ(domains(), want);
  uint32_t *counter = Counter();
  ASSERT_NE(counter, nullptr);
  __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);  // a change by some other process
  EXPECT_EQ(MkOf(50, 1), KeyBytes(9, 112));
  // Raising the counter did nothing by itself; it was the key read above that noticed the
  // difference and reloaded, exactly once.
  EXPECT_EQ(Reloads(), 1u);
  // The reload started again from the files, so the domains must have been added a second time.
  EXPECT_EQ(domains(), want);
  shmdt(counter);
}

TEST_F(AdapterTest, GetKeyIdList) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  // Both outputs start with values that are neither null nor 0, to show that the call resets them
  // even when it fails.
  uint32_t *list = reinterpret_cast<uint32_t *>(1);
  uint32_t num = 7;
  // 268 is ULSEC_ERR_MK_NOT_FOUND: domain 51 exists after the load but has no key.
  EXPECT_EQ(NORVANE_TESK_GetKeyId_List(51, &list, &num), 268);
  EXPECT_EQ(num, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(NORVANE_TESK_GetKeyId_List(51, &list, nullptr), 1);
  const Bytes k = KeyBytes(1, 32);
  ASSERT_EQ(NORVANE_TESK_UpdateMK(50, 4, k.data(), 32), 0);
  ASSERT_EQ(NORVANE_TESK_GetKeyId_List(50, &list, &num), 0);
  ASSERT_EQ(num, 2u);
  // Two keys of domain 50, the one from MakeStore and the one just added. The key of domain 150
  // must be filtered out.
  EXPECT_EQ(std::vector<uint32_t>(list, list + num), (std::vector<uint32_t>{1, 4}));
  // The array is the caller's to release, through the adapter's own allocator.
  KL_TESK_MemFree(__LINE__, __FILE__, list);
}

TEST_F(AdapterTest, CounterCountsUpdatesWhetherOrNotTheyWorked) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  uint32_t *counter = Counter();
  const uint32_t start = *counter;
  const Bytes k = KeyBytes(1, 32);
  // Key 1 is already in the store, so the update is refused; the counter must rise all the same.
  EXPECT_EQ(NORVANE_TESK_UpdateMK(50, 1, k.data(), 32), static_cast<int>(ULSEC_ERR_MK_EXIST));
  EXPECT_EQ(*counter, start + 1);
  EXPECT_EQ(NORVANE_TESK_UpdateMK(50, 2, k.data(), 32), 0);
  EXPECT_EQ(NORVANE_TESK_ActiveMK(50, 2), 0);
  // One refused update, one accepted update and one activation make three.
  EXPECT_EQ(*counter, start + 3);
  EXPECT_EQ(NORVANE_TESK_UpdateRootKey(), 0);
  // The root-key renewal succeeded but must not add to the counter.
  EXPECT_EQ(*counter, start + 3);
  // The adapter's own version keeps step with the changes it counts itself. That is why the read
  // below triggers no reload.
  EXPECT_EQ(TEST_NORVANE_TESK_SelfVersion(), start + 3);
  EXPECT_EQ(MkOf(50, 2), k);
  EXPECT_EQ(Reloads(), 0u);  // its own changes are never reloaded
  shmdt(counter);
}

// A changed counter normally leads to a reload, but two empty files must not replace the good
// store in memory.
TEST_F(AdapterTest, EmptyFilesAreNeverReloaded) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  tesk_test::WriteFile(primary_, {});
  tesk_test::WriteFile(standby_, {});
  uint32_t *counter = Counter();
  __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
  EXPECT_EQ(MkOf(50, 1), KeyBytes(9, 112));  // the store in memory stays in use
  EXPECT_EQ(Reloads(), 0u);
  // The version this process has loaded stays behind the counter on purpose: the difference is
  // what makes the next operation try once more.
  EXPECT_NE(TEST_NORVANE_TESK_SelfVersion(), *counter);  // tried again at the next operation
  shmdt(counter);
}

// Waits for one byte on a pipe.
bool Await(int fd) {
  char c;
  // False on end of file or an error, so the caller can tell a lost partner from a signal.
  return read(fd, &c, 1) == 1;
}
void Signal(int fd) {
  char c = 1;
  (void)!write(fd, &c, 1);
}

TEST_F(AdapterTest, ChangeInOneProcessReloadsTheOtherOnly) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const Bytes added = KeyBytes(77, 48);
  // The fork comes before either side initialises, so that both load the store for themselves
  // instead of sharing a copied state.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The second process: loads, waits for the first one's change, then sees the key at its next call.
    int rc = NORVANE_TESK_Initialize("UVO") == 0 ? 0 : 10;
    // The key must be unknown at first, otherwise finding it later would not prove a reload.
    if (rc == 0 && MkOf(50, 7) != Bytes()) rc = 11;
    Signal(toParent[1]);
    if (rc == 0 && !Await(toChild[0])) rc = 12;
    if (rc == 0 && MkOf(50, 7) != added) rc = 13;
    if (rc == 0 && Reloads() != 1) rc = 14;
    // A failed check in the child would not reach the parent's test result, so each step has its
    // own exit code, 10 to 14. _exit also skips destructors and exit handlers, which would
    // otherwise run a second time in the copy of the test program.
    _exit(rc);
  }
  // The child has to finish loading first. If the key were added earlier, the child would read it
  // at its start and count no reload.
  ASSERT_TRUE(Await(toParent[0]));
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  ASSERT_EQ(NORVANE_TESK_UpdateMK(50, 7, added.data(), static_cast<uint32_t>(added.size())), 0);
  Signal(toChild[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(MkOf(50, 7), added);
  // The process that made the change already has it in memory and must not reload because of its
  // own count.
  EXPECT_EQ(Reloads(), 0u);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(AdapterTest, ConcurrentCountsAreNotLost) {
  // The children inherit the initialised adapter and its attached shared memory, so both work on
  // the same counter at once.
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  uint32_t *counter = Counter();
  const uint32_t start = *counter;
  constexpr int kEach = 2000;
  pid_t kids[2];
  for (pid_t &kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      int rc = 0;
      // Each call first catches up with the other child's changes and then counts its own, so this
      // also exercises reloads under load. The first failure ends the loop and becomes the exit
      // code.
      for (int i = 0; i < kEach && rc == 0; ++i) rc = NORVANE_update_shm();
      _exit(rc);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Two children with 2000 calls each must add exactly 4000. An increment done as a separate read
  // and write would lose some whenever both run together.
  EXPECT_EQ(*counter, start + 2 * kEach);
  shmdt(counter);
}

TEST_F(AdapterTest, EncryptedValuesAreBase64OfTheDataProtectionForm) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  // The sizes lie around the 16-byte block: 15 bytes are padded to 16, while 16 bytes get a whole
  // extra block and become 32.
  for (size_t n : {1u, 15u, 16u, 100u}) {
    SCOPED_TRACE(n);
    const Bytes plain = KeyBytes(static_cast<uint8_t>(n), n);
    char *text = nullptr;
    uint32_t len = 0, expected = 0;
    ASSERT_EQ(NORVANE_TESK_GetCipherDataLen(static_cast<uint32_t>(n), &expected), 0);
    ASSERT_EQ(NORVANE_TESK_Encrypt(50, plain.data(), static_cast<uint32_t>(n), &text, &len), 0);
    EXPECT_EQ(len, expected);
    // The text ends in a NUL that the reported length leaves out.
    EXPECT_EQ(strlen(text), len);
    Bytes raw(len);
    // The decoder counts the bytes behind "=" as well, so rawLen can be up to 2 too high. Here it
    // only has to show that there is more than 64 bytes to look at.
    int rawLen = EVP_DecodeBlock(raw.data(), reinterpret_cast<unsigned char *>(text), static_cast<int>(len));
    ASSERT_GT(rawLen, 64);
    EXPECT_EQ(raw[19], ULSEC_ALGID_AES128_CBC);  // algorithm 5
    EXPECT_EQ(raw[7], 0u);                       // no HMAC
    unsigned char *back = nullptr;
    uint32_t backLen = 0;
    ASSERT_EQ(NORVANE_TESK_Decrypt(50, text, len, &back, &backLen), 0);
    EXPECT_EQ(Bytes(back, back + backLen), plain);
    KL_TESK_MemFree(__LINE__, __FILE__, text);
    KL_TESK_MemFree(__LINE__, __FILE__, back);
  }
}

TEST_F(AdapterTest, LaidValuesStillDecryptAfterARootKeyRenewalAndARestart) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  const Bytes plain = KeyBytes(5, 20);
  char *text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(NORVANE_TESK_Encrypt(50, plain.data(), 20, &text, &len), 0);
  // The renewal replaces the root key and leaves the master keys as they are, so text encrypted
  // before it must stay readable.
  ASSERT_EQ(NORVANE_TESK_UpdateRootKey(), 0);
  NORVANE_TESK_Finalize();
  // A new start reads the store from the files, which proves that the renewed store was written
  // out and not just changed in memory.
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  unsigned char *back = nullptr;
  uint32_t backLen = 0;
  ASSERT_EQ(NORVANE_TESK_Decrypt(50, text, len, &back, &backLen), 0);
  EXPECT_EQ(Bytes(back, back + backLen), plain);
  KL_TESK_MemFree(__LINE__, __FILE__, text);
  KL_TESK_MemFree(__LINE__, __FILE__, back);
}

}  // namespace

// The operations no command of the agent calls yet: each refuses before initialisation, forwards to the
// component after it, and none counts a change for the other processes.
TEST_F(AdapterTest, StoreOperationsForwardWithoutCountingAChange) {
  uint32_t num = 0, keyId = 0;
  // Starts at 7 so that the 0 expected after CheckKeyStore must have been written by the call.
  uint64_t code = 7;
  const std::string file = root_.path() + "/mk_export";
  const unsigned char password[] = "export-password";
  // One common signature lets the six operations share the loop below; each lambda picks the
  // arguments it needs and captures nothing, as a plain function pointer requires.
  struct Case {
    const char *what;
    int (*op)(uint32_t *num, uint32_t *keyId, uint64_t *code, const char *file, const unsigned char *pw);
  };
  const Case ops[] = {
      {"GetMkNum", [](uint32_t *n, uint32_t *, uint64_t *, const char *, const unsigned char *) {
         return NORVANE_TESK_GetMkNum(n);
       }},
      {"CheckKeyStore", [](uint32_t *, uint32_t *, uint64_t *c, const char *, const unsigned char *) {
         return NORVANE_TESK_CheckKeyStore(1, c);
       }},
      {"CreateMK", [](uint32_t *, uint32_t *k, uint64_t *, const char *, const unsigned char *) {
         return NORVANE_TESK_CreateMK(50, k);
       }},
      {"Delete", [](uint32_t *, uint32_t *, uint64_t *, const char *, const unsigned char *) {
         return NORVANE_TESK_Delete(150, 0);
       }},
      {"ExportMkFile", [](uint32_t *, uint32_t *, uint64_t *, const char *f, const unsigned char *pw) {
         // 15 is the length of the password without its closing NUL; export and import must pass
         // the same.
         return NORVANE_TESK_ExportMkFile(f, pw, 15);
       }},
      {"ImportMkFile", [](uint32_t *, uint32_t *, uint64_t *, const char *f, const unsigned char *pw) {
         return NORVANE_TESK_ImportMkFile(f, pw, 15);
       }},
  };
  for (const Case &c : ops) {
    SCOPED_TRACE(c.what);
    // Before initialisation the 1 comes from the adapter, which cannot bring a store up to date
    // and does not run the operation.
    EXPECT_EQ(c.op(&num, &keyId, &code, file.c_str(), password), 1);
  }

  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  uint32_t *counter = Counter();
  ASSERT_NE(counter, nullptr);
  const uint32_t before = *counter;
  ASSERT_EQ(NORVANE_TESK_GetMkNum(&num), 0);
  const int32_t count = TeskGetMkCount();  // the component's own count, the two keys made above among them
  ASSERT_GE(count, 2);
  const uint32_t total = static_cast<uint32_t>(count);
  EXPECT_EQ(num, total);
  EXPECT_EQ(NORVANE_TESK_CheckKeyStore(1, &code), 0);
  EXPECT_EQ(code, 0u);
  // The adapter's domains take their keys from outside: none is created inside.
  EXPECT_EQ(NORVANE_TESK_CreateMK(50, &keyId), 275);
  // The export has to come before the deletion: the file then still holds key 0 of domain 150, and
  // the import further down brings it back.
  EXPECT_EQ(NORVANE_TESK_ExportMkFile(file.c_str(), password, 15), 0);
  EXPECT_EQ(NORVANE_TESK_Delete(50, 1), 272);  // the active key stays
  EXPECT_EQ(NORVANE_TESK_Delete(150, 0), 0);
  EXPECT_EQ(MkOf(150, 0), Bytes());
  EXPECT_EQ(NORVANE_TESK_GetMkNum(&num), 0);
  // Exactly one key is gone, as the refused deletion of the active key must not have changed the
  // count.
  EXPECT_EQ(num, total - 1);
  EXPECT_EQ(NORVANE_TESK_ImportMkFile(file.c_str(), password, 15), 0);
  // Restored with its original 64 bytes, so the export carried the key itself and not only its
  // details.
  EXPECT_EQ(MkOf(150, 0), KeyBytes(3, 64));
  // Covers the operations since initialisation, the successful delete and import among them.
  EXPECT_EQ(*counter, before);
  shmdt(counter);
}

namespace {

// Turns the record into seconds since 1970. The record has the full year and months from 1, struct
// tm counts from 1900 and from 0, so 2024-03 becomes 124 and 2. timegm reads the fields as UTC,
// which keeps the result free of the machine's time zone; the record's weekday plays no part.
time_t Seconds(const KL_TESK_DATE_TIME &t) {
  struct tm tm {};
  tm.tm_year = t.usYear - 1900;
  tm.tm_mon = t.ucMonth - 1;
  tm.tm_mday = t.ucDate;
  tm.tm_hour = t.ucHour;
  tm.tm_min = t.ucMinute;
  tm.tm_sec = t.ucSecond;
  return timegm(&tm);
}

// The weekday the date falls on, Monday 1 .. Sunday 7.
int WeekdayOf(const KL_TESK_DATE_TIME &t) {
  time_t s = Seconds(t);
  struct tm tm {};
  gmtime_r(&s, &tm);
  // Calculated from the date alone, so it can check the weekday stored in the record.
  return tm.tm_wday == 0 ? 7 : tm.tm_wday;
}

// The pointer leads into the query's own array and ends with KL_TESK_MK_FREE_ARRAY; null means the
// key is not listed.
const KL_TESK_MK_INFO *FindMk(const NORVANE_TESK_MK_INFO &all, uint32_t domain, uint32_t id) {
  for (uint32_t i = 0; i < all.ulMkNum; ++i) {
    if (all.pstMkInfo[i].ulDomainId == domain && all.pstMkInfo[i].ulKeyId == id) return &all.pstMkInfo[i];
  }
  return nullptr;
}

}  // namespace

// The three queries refuse a null record and an adapter not initialised, leaving the record empty.
TEST_F(AdapterTest, QueriesRefuseWithoutAStoreOrARecord) {
  KL_TESK_MK_INFO bogusMk{};
  KL_TESK_DOMAIN_INFO bogusDomain{};
  KL_TESK_RK_INFO bogusRk{};
  // The records start out pointing to objects on the stack. The queries may therefore only
  // overwrite the pointers; an attempt to free them would fail here.
  NORVANE_TESK_MK_INFO mk{3, &bogusMk};
  NORVANE_TESK_ROOT_KEY_INFO rk{&bogusRk, nullptr};
  NORVANE_TESK_DOMAIN_INFO domains{5, &bogusDomain};
  EXPECT_EQ(NORVANE_TESK_Query_Mk_Info(&mk), 1);
  EXPECT_EQ(NORVANE_TESK_Query_Root_Key(&rk), 1);
  EXPECT_EQ(NORVANE_TESK_Query_Domain_Info(&domains), 1);
  EXPECT_EQ(mk.ulMkNum, 0u);
  EXPECT_EQ(mk.pstMkInfo, nullptr);
  EXPECT_EQ(rk.pstRkInfo, nullptr);
  EXPECT_EQ(domains.ulDomainNum, 0u);
  EXPECT_EQ(domains.pstDomainInfo, nullptr);
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  EXPECT_EQ(NORVANE_TESK_Query_Mk_Info(nullptr), 1);
  EXPECT_EQ(NORVANE_TESK_Query_Root_Key(nullptr), 1);
  EXPECT_EQ(NORVANE_TESK_Query_Domain_Info(nullptr), 1);
  // Releasing an empty or null record does nothing.
  KL_TESK_MK_FREE_ARRAY(&mk);
  KL_TESK_MK_FREE_ARRAY(nullptr);
  KL_TESK_RK_FREE(nullptr);
  KL_TESK_DOMAIN_FREE_ARRAY(nullptr);
}

// Master-key details as the store holds them, dates field for field, and a key another process
// registered since this one loaded.
TEST_F(AdapterTest, MkQueryCopiesTheDetailsAndSeesAnotherProcesssKey) {
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  // The child inherits the loaded store, adds a key and leaves. Its update goes to the files and
  // the counter, not to this process's memory.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const Bytes k = KeyBytes(5, 40);
    _exit(NORVANE_TESK_UpdateMK(50, 7, k.data(), 40) == 0 ? 0 : 10);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  NORVANE_TESK_MK_INFO all{};
  ASSERT_EQ(NORVANE_TESK_Query_Mk_Info(&all), 0);
  // The query itself noticed the child's change, so the new key is in the result without a
  // separate call.
  EXPECT_EQ(Reloads(), 1u);
  uint32_t num = 0;
  ASSERT_EQ(NORVANE_TESK_GetMkNum(&num), 0);
  EXPECT_EQ(all.ulMkNum, num);
  struct Want {
    uint32_t domain, id;
    uint8_t status;
  };
  // Only the key activated in MakeStore is active; registering a key, here or in the child, leaves
  // it new.
  const Want wants[] = {{50, 1, TESK_MK_ACTIVE}, {150, 0, TESK_MK_NEW}, {50, 7, TESK_MK_NEW}};
  for (const Want &w : wants) {
    SCOPED_TRACE(testing::Message() << w.domain << "/" << w.id);
    const KL_TESK_MK_INFO *mk = FindMk(all, w.domain, w.id);
    ASSERT_NE(mk, nullptr);
    EXPECT_EQ(mk->ucStatus, w.status);
    EXPECT_EQ(mk->usType, TESK_KEY_TYPE_ENCRPT_INTEGRITY);
    EXPECT_EQ(mk->ucGenStyle, TESK_MK_GEN_BY_IMPORT);
    // The domains' keys live 3650 days; the weekday matches the date.
    EXPECT_EQ(Seconds(mk->stMkExpiredTimeUtc) - Seconds(mk->stMkCreateTimeUtc), 3650 * 86400);
    // The keys were made moments ago; the hour leaves room for a slow run and still catches a time
    // given in most other time zones.
    EXPECT_LE(std::llabs(static_cast<long long>(Seconds(mk->stMkCreateTimeUtc) - time(nullptr))), 3600);
    EXPECT_EQ(mk->stMkCreateTimeUtc.ucWeek, WeekdayOf(mk->stMkCreateTimeUtc));
  }
  KL_TESK_MK_FREE_ARRAY(&all);
  EXPECT_EQ(all.ulMkNum, 0u);
  EXPECT_EQ(all.pstMkInfo, nullptr);
  // The second release of the same record must do nothing, as the first one left it empty.
  KL_TESK_MK_FREE_ARRAY(&all);
}

// The root key in use and the settings of the next one are two records: a renewal moves the second
// into the first.
TEST_F(AdapterTest, RootKeyQueryTellsTheKeyInUseFromTheNextOnesSettings) {
  // Set after SetUp made the store and before loading, so that the two records have different
  // numbers to show.
  g_teskDefaultRkCfg.rmkIter = 1200;  // the store was made with 1000
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  NORVANE_TESK_ROOT_KEY_INFO rk{};
  ASSERT_EQ(NORVANE_TESK_Query_Root_Key(&rk), 0);
  ASSERT_NE(rk.pstRkInfo, nullptr);
  ASSERT_NE(rk.pstRkCfgInfo, nullptr);
  EXPECT_EQ(rk.pstRkInfo->ulRmkIter, 1000u);
  EXPECT_EQ(rk.pstRkCfgInfo->ulRmkIter, 1200u);
  EXPECT_EQ(rk.pstRkCfgInfo->ulValidity, g_teskDefaultRkCfg.validity);
  const time_t created = Seconds(rk.pstRkInfo->stRkCreateTimeUtc);
  // The validity is in days. Widening to time_t first keeps the multiplication out of a narrower
  // type.
  EXPECT_EQ(Seconds(rk.pstRkInfo->stRkExpiredTimeUtc) - created, time_t{g_teskDefaultRkCfg.validity} * 86400);
  KL_TESK_RK_FREE(&rk);
  EXPECT_EQ(rk.pstRkInfo, nullptr);
  EXPECT_EQ(rk.pstRkCfgInfo, nullptr);

  ASSERT_EQ(NORVANE_TESK_UpdateRootKey(), 0);
  ASSERT_EQ(NORVANE_TESK_Query_Root_Key(&rk), 0);
  // The renewal made a new root key from the configured 1200 iterations.
  EXPECT_EQ(rk.pstRkInfo->ulRmkIter, 1200u);
  // Not strictly greater, because both keys may be made within the same second.
  EXPECT_GE(Seconds(rk.pstRkInfo->stRkCreateTimeUtc), created);
  KL_TESK_RK_FREE(&rk);
}

// The product's twelve domains by id, each with its name and keys from outside, again after a reload.
TEST_F(AdapterTest, DomainQueryListsTheTwelveDomains) {
  const std::map<uint32_t, std::string> want = {
      {2, "UVI_ENCRYPT"},     {50, "UVO_ENCRYPT"},   {51, "OMA_ENCRYPT"},   {100, "CHAP_TRANSFER"},
      {101, "CHAP_ENCRYPT"},  {102, "DMS_TRANSFER"}, {103, "DMS_ENCRYPT"},  {104, "OMA_TRANSFER"},
      {105, "WQV_ENCRYPT"},   {150, "OLD_ENCRYPT"},  {151, "OLD_CHAP_TRANSFER"}, {152, "OLD_CHAP_ENCRYPT"}};
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  uint32_t *counter = Counter();
  ASSERT_NE(counter, nullptr);
  // The second round repeats the checks after a reload, which is started by the counter raised at
  // the end of the first.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first load" : "after a reload");
    NORVANE_TESK_DOMAIN_INFO domains{};
    ASSERT_EQ(NORVANE_TESK_Query_Domain_Info(&domains), 0);
    std::map<uint32_t, std::string> got;
    for (uint32_t i = 0; i < domains.ulDomainNum; ++i) {
      const KL_TESK_DOMAIN_INFO &d = domains.pstDomainInfo[i];
      EXPECT_EQ(d.ucKeyFrom, TESK_MK_GEN_BY_IMPORT);
      if (i > 0) {
        // Strictly rising ids also rule out a domain listed twice, which the map below would hide.
        EXPECT_GT(d.ulDomainId, domains.pstDomainInfo[i - 1].ulDomainId) << "not in id order";
      }
      got[d.ulDomainId] = d.szDesc;
    }
    EXPECT_EQ(got, want);
    KL_TESK_DOMAIN_FREE_ARRAY(&domains);
    EXPECT_EQ(domains.ulDomainNum, 0u);
    __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);  // a change by some other process
  }
  // The counter was raised twice, but nothing was asked of the adapter after the second time, so
  // only one reload took place.
  EXPECT_EQ(Reloads(), 1u);
  shmdt(counter);
}
