// The library on key stores the key-management component made, under a sandbox root whose agent
// settings hold the store's constant.
#include "teska.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvane_tesk.h"
#include "program_copy.h"
#include "run_program.h"
#include "tesk_api_fixture.h"
#include "tesk_ipc_test_util.h"
#include "tesk_ksf.h"
#include "tesk_test_util.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::Bytes;

const char *kPrimary = "/opt/norvane/agent/conf/tesk/conf/primary_ks.key";
const char *kStandby = "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key";
const char *kConf = "/opt/kelvane/agent/conf/norvane_agent_conf";

std::string ConstantHex(uint8_t salt) {
  Bytes k(tesk_test::TestConstant(), tesk_test::TestConstant() + 32);
  k[0] ^= salt;
  return tesk_test::Hex(k);
}

class Teska : public ::testing::Test {
 protected:
  void SetUp() override {
    g_teskDefaultRkCfg.rmkIter = 1000;  // a tenth of the default work, for the sanitizers
    NORVANE_TESK_SetKdfConstant(nullptr);
    primary_ = root_.path() + kPrimary;
    standby_ = root_.path() + kStandby;
    fs::create_directories(fs::path(primary_).parent_path());
    fs::create_directories(fs::path(standby_).parent_path());
    fs::create_directories(fs::path(root_.path() + kConf).parent_path());
    SetSetting(ConstantHex(0));
    ASSERT_EQ(TESKA_CreateKeyStore(primary_.c_str()), TESKA_OK);
    fs::copy_file(primary_, standby_);
    ASSERT_EQ(TESKA_Init(nullptr, primary_.c_str(), standby_.c_str()), TESKA_OK);
  }
  void TearDown() override {
    NORVANE_TESK_Finalize();
    NORVANE_TESK_SetKdfConstant(nullptr);
    UlsecResetCallbacks();
    g_teskDefaultRkCfg.rmkIter = 10000;
    NORVANE_TESK_RemoveRootObjects(root_.path().c_str());
  }
  void SetSetting(const std::string &hex) {
    std::string text = "norvane_agent_port=1\ntesk_kdf_constant=" + hex + "\n";
    tesk_test::WriteFile(root_.path() + kConf, Bytes(text.begin(), text.end()));
  }
  std::string encrypt(uint32_t domain, const std::string &text) {
    char *c = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(TESKA_Encrypt(domain, text.data(), static_cast<uint32_t>(text.size()), &c, &n), TESKA_OK);
    std::string out(c == nullptr ? "" : std::string(c, n));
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
  static Bytes FileMk(const std::string &primary, const std::string &standby, uint32_t domain, uint32_t id) {
    uint8_t key[128] = {};
    uint32_t len = sizeof(key);
    if (NORVANE_TESK_ReadFileMk(primary.c_str(), standby.c_str(), domain, id, key, &len) != 0) return {};
    return Bytes(key, key + len);
  }
  tesk_test::SandboxRoot root_;
  std::string primary_, standby_;
};

TEST_F(Teska, KeyStoreIsTheComponentsAndRoundTripHolds) {
  struct stat st;
  ASSERT_EQ(stat(primary_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the file asked for: the component's second copy was made aside and removed.
  size_t files = 0;
  for (const auto &e : fs::directory_iterator(fs::path(primary_).parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  // The node key is the component's key 1 of domain 0, whole.
  Bytes node = FileMk(primary_, "", 0, 1);
  EXPECT_GE(node.size(), 32u);
  EXPECT_EQ(FileMk(primary_, "", 0, 2), Bytes());
  EXPECT_NE(TESKA_CreateKeyStore(primary_.c_str()), TESKA_OK);  // never replaces a key store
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
  std::string other = root_.File("other.key");
  ASSERT_EQ(TESKA_CreateKeyStore(other.c_str()), TESKA_OK);
  ASSERT_EQ(TESKA_Init(nullptr, other.c_str(), nullptr), TESKA_OK);
  EXPECT_EQ(decrypt(50, c, &p), TESKA_ERR_CRYPTO);  // other node key
  EXPECT_EQ(TESKA_Init(nullptr, "/nonexistent/ks", nullptr), TESKA_ERR_KEYSTORE);
  EXPECT_EQ(decrypt(50, c, &p), TESKA_ERR_KEYSTORE);
}

// Which file and which constant the node key is read with.
TEST_F(Teska, NodeKeyFromPrimaryElseStandbyUnderTheNodesConstant) {
  const std::string c = encrypt(50, "pw");
  const Bytes primaryBytes = tesk_test::ReadFile(primary_);
  struct Case {
    const char *name;
    std::function<void()> arrange;
    int want;
  };
  const Case cases[] = {
      {"primary emptied, standby read", [&] { tesk_test::WriteFile(primary_, {}); }, TESKA_OK},
      {"primary's records damaged, standby read",
       [&] {
         Bytes b = primaryBytes;
         b[b.size() - 40] ^= 0x5A;
         tesk_test::WriteFile(primary_, b);
       },
       TESKA_OK},
      {"both files gone", [&] { fs::remove(primary_), fs::remove(standby_); }, TESKA_ERR_KEYSTORE},
      {"setting missing", [&] { tesk_test::WriteFile(root_.path() + kConf, {}); }, TESKA_ERR_KEYSTORE},
      {"setting of another node", [&] { SetSetting(ConstantHex(1)); }, TESKA_ERR_KEYSTORE},
      {"setting not 64 hexadecimal digits", [&] { SetSetting(ConstantHex(0).substr(2)); }, TESKA_ERR_KEYSTORE},
      {"the host's constant before the setting",
       [&] {
         SetSetting(ConstantHex(1));
         ASSERT_EQ(NORVANE_TESK_SetKdfConstant(ConstantHex(0).c_str()), 0);
       },
       TESKA_OK},
  };
  const Bytes standbyBytes = tesk_test::ReadFile(standby_);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    tesk_test::WriteFile(primary_, primaryBytes);
    tesk_test::WriteFile(standby_, standbyBytes);
    SetSetting(ConstantHex(0));
    NORVANE_TESK_SetKdfConstant(nullptr);
    k.arrange();
    ASSERT_EQ(TESKA_Init(nullptr, primary_.c_str(), standby_.c_str()), k.want);
    std::string p;
    if (k.want == TESKA_OK) {
      EXPECT_EQ(decrypt(50, c, &p), TESKA_OK);
      EXPECT_EQ(p, "pw");
    }
  }
}

// The agent's adapter renews the root key: the files change, the node key and so every cipher text
// stays; a registered key reads back whole.
TEST_F(Teska, RootKeyRenewalKeepsCipherTextsAndRegisteredKeysReadBack) {
  const std::string c = encrypt(50, "tls-password");
  const Bytes key = {'k', '1', 0x00, 0x7F, 0xFF, 'z'};
  ASSERT_EQ(NORVANE_TESK_RegisterFileMk(primary_.c_str(), standby_.c_str(), 150, 0, key.data(), 6), 0);
  EXPECT_EQ(FileMk(primary_, standby_, 150, 0), key);
  EXPECT_EQ(FileMk("", standby_, 150, 0), key);  // both copies written
  const Bytes before = tesk_test::ReadFile(primary_);
  ASSERT_EQ(NORVANE_TESK_Initialize("UVO"), 0);
  // The component is one per process: no store is made or changed beside a loaded one.
  EXPECT_NE(TESKA_CreateKeyStore(root_.File("third.key").c_str()), TESKA_OK);
  EXPECT_NE(NORVANE_TESK_RegisterFileMk(primary_.c_str(), standby_.c_str(), 150, 1, key.data(), 6), 0);
  ASSERT_EQ(NORVANE_TESK_UpdateRootKey(), 0);
  EXPECT_NE(tesk_test::ReadFile(primary_), before);
  // Read from the files while the adapter holds the store.
  ASSERT_EQ(TESKA_Init(nullptr, primary_.c_str(), standby_.c_str()), TESKA_OK);
  std::string p;
  ASSERT_EQ(decrypt(50, c, &p), TESKA_OK);
  EXPECT_EQ(p, "tls-password");
  EXPECT_EQ(FileMk(primary_, standby_, 150, 0), key);
  NORVANE_TESK_Finalize();
  // Never on a missing pair: the component would make a new store.
  fs::remove(primary_);
  fs::remove(standby_);
  EXPECT_EQ(NORVANE_TESK_RegisterFileMk(primary_.c_str(), standby_.c_str(), 150, 0, key.data(), 6), 11);
  EXPECT_FALSE(fs::exists(primary_));
}

// ---- teska_tool and the System V objects of its root. ----

class TeskaTool : public tesk_test::RootObjectsTest {
 protected:
  // teska_tool with the arguments, in the root (NORVANE_ROOT, which this process has set); the deadline
  // only ends a run that hangs.
  static NrvProgramRun Tool(const std::vector<std::string> &args, const NrvRunAs &as = {},
                            const std::string &program = std::string(NRV_BIN_DIR) + "/teska_tool") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return NrvRunProgram(argv, "secret\n", std::chrono::seconds(60), {}, as);
  }
};

// An object at the root's keys that is not the caller's own of that root: keygen ends 1 at once, in one
// line naming the object's key and its owner (or the root it belongs to), and makes nothing.
TEST_F(TeskaTool, RefusesPlantedObjectsAtOnceNamingKeyAndOwner) {
  // Skipped unless root: only root can run a child as user 65534 to plant that user's objects.
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  using tesk_test::kNobody;
  const std::string &root = root_.path();
  const key_t shmKey = TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY), semKey = TeskIpcKeyOf(root.c_str(), TESK_PROC_LOCK_KEY);
  struct Case {
    const char *name;
    std::function<bool()> plant;
    key_t key;  // of the object named
    std::string says;
  };
  const Case cases[] = {
      {"another user's objects", [&] { return tesk_test::MakeObjectsAs(kNobody, root); }, shmKey,
       "belongs to " + tesk_test::UserNamed(kNobody)},
      {"a segment of the caller's of mode 0666", [&] { return tesk_test::MakeObjectsOfMode(root, 0666); }, shmKey,
       "has mode 0666, not 0600"},
      {"a semaphore set of value 0 of another user", [&] { return tesk_test::MakeSemAs(semKey, kNobody); }, semKey,
       "belongs to " + tesk_test::UserNamed(kNobody)},
      {"a segment naming another root", [&] { return !CollidingRoot(true).empty() && tesk_test::MakeObjects(other_); },
       shmKey, "belongs to the sandbox root " + CollidingPrefix()},
  };
  const std::string store = root + "/ks";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.plant());
    const tesk_test::AtKeys planted = tesk_test::ObjectsOf(root);
    const NrvProgramRun r = Tool({"keygen", store});
    EXPECT_TRUE(r.Exited(1)) << r.why << r.err;
    EXPECT_EQ(r.err.rfind("teska_tool: the key store's ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(" at key " + tesk_test::KeyHex(c.key) + " "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(tesk_test::ObjectsOf(root), planted);
    tesk_test::RemoveObjects(planted);
    fs::remove(store);
  }
}

// Another account's run against a root it does not own ends 1 in one line and leaves nothing at the
// root's keys: neither objects of its own nor changed ones of the root.
TEST_F(TeskaTool, AnotherAccountsRunLeavesNoObject) {
  // Skipped unless root: only root can run the tool as user 65534.
  if (geteuid() != 0) GTEST_SKIP() << "another user's run needs root";
  const std::string &root = root_.path();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  std::string error;
  const std::string tool =
      NrvCopyForUser(std::string(NRV_BIN_DIR) + "/teska_tool", tesk_test::kNobody, tesk_test::kNobody, &error);
  ASSERT_FALSE(tool.empty()) << error;
  const NrvRunAs nobody = {"", tesk_test::kNobody, tesk_test::kNobody};
  for (bool rootsObjects : {false, true}) {
    SCOPED_TRACE(rootsObjects ? "the root's objects there" : "no objects yet");
    if (rootsObjects) ASSERT_TRUE(tesk_test::MakeObjects(root));
    const tesk_test::AtKeys before = tesk_test::ObjectsOf(root);
    const NrvProgramRun r = Tool({"encrypt", root + "/ks", "50"}, nobody, tool);
    EXPECT_TRUE(r.Exited(1)) << r.why << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(tesk_test::ObjectsOf(root), before);
  }
}

// release keeps what a process of the root still has attached and what belongs to another root whose
// keys meet the one named (a path that does not even exist), each said in one line; it removes the
// root's own once unused.
TEST_F(TeskaTool, ReleaseKeepsObjectsInUseOrOfAnotherRoot) {
  const std::string &root = root_.path();
  TeskRootObjects attached;
  ASSERT_TRUE(TeskRootObjectsOpen(root.c_str(), &attached, nullptr));
  const tesk_test::AtKeys made = tesk_test::ObjectsOf(root);
  ASSERT_FALSE(CollidingRoot(false).empty());
  struct Case {
    const char *name;
    std::string path;
    std::string says;
  };
  // The tool attaches the segment to read its mark: the line names this process, which holds it.
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const Case cases[] = {
      {"attached by a process of the root", root,
       "teska_tool: release: the key store's objects of sandbox root " + root + " are in use: its segment (key " +
           tesk_test::KeyHex(TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY)) + ", id " + std::to_string(made.shm) +
           ") is attached 1 time(s), by process " + std::to_string(getpid()) + " (" + comm +
           "): kept, with the semaphore set at key " + tesk_test::KeyHex(TeskIpcKeyOf(root.c_str(), TESK_PROC_LOCK_KEY)) +
           " (id " + std::to_string(made.sem) + "); once that process has ended, release them with: teska_tool release " +
           root + "\n"},
      {"a missing path whose keys meet the root's", other_,
       "teska_tool: release: the key store's shared-memory segment at key " +
           tesk_test::KeyHex(TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY)) + " (id " + std::to_string(made.shm) +
           ") belongs to the sandbox root " + root + " ("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const NrvProgramRun r = Tool({"release", c.path});
    EXPECT_TRUE(r.Exited(1)) << r.why << r.err;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(tesk_test::ObjectsOf(root), made);
  }
  TeskRootObjectsClose(&attached);
  const NrvProgramRun r = Tool({"release", root});
  EXPECT_TRUE(r.Exited(0)) << r.why << r.err;
  EXPECT_EQ(tesk_test::ObjectsOf(root), (tesk_test::AtKeys{-1, -1}));
}

// Two roots' programs in IPC namespaces of their own (two root test runs, two sandboxes started so) whose
// segments have one id, at one key too: the release in the first names only its own namespace's holder.
TEST_F(TeskaTool, ReleaseNamesOnlyTheHoldersOfItsIpcNamespace) {
  tesk_test::OwnIpcNamespace ns;
  // A namespace of its own needs root (CAP_SYS_ADMIN) and a kernel that grants unshare: without one
  // no same-id pair can be made, and the skip says which was missing.
  if (!ns.why().empty()) GTEST_SKIP() << ns.why();
  const std::string &root = root_.path();
  const key_t shmKey = TeskIpcKeyOf(root.c_str(), TESK_SHM_KEY);
  // First: a child forked while this process has the root's segment attached would hold it too.
  tesk_test::OtherNamespaceWriter other(shmKey);
  TeskRootObjects attached;
  ASSERT_TRUE(TeskRootObjectsOpen(root.c_str(), &attached, nullptr));
  const tesk_test::AtKeys made = tesk_test::ObjectsOf(root);
  ASSERT_EQ(other.id(), made.shm) << "the first segments of two new IPC namespaces have different ids here";
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const NrvProgramRun r = Tool({"release", root});
  EXPECT_TRUE(r.Exited(1)) << r.why << r.err;
  EXPECT_EQ(r.err.rfind("teska_tool: release: the key store's objects of sandbox root " + root +
                            " are in use: its segment (key " + tesk_test::KeyHex(shmKey) + ", id " +
                            std::to_string(made.shm) + ") is attached 1 time(s), by process " +
                            std::to_string(getpid()) + " (" + comm + "): kept, ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(tesk_test::ObjectsOf(root), made);
  TeskRootObjectsClose(&attached);
  tesk_test::RemoveObjects(made);
}

}  // namespace
