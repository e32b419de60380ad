// The key-store files: byte layout checked with the openssl tool alone, loading with fallback and
// repair, creation, the version-1 upgrade, the rolled-back write, and keys kept out of logs and files.
#include "tesk_ksf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "cac.h"
#include "tesk_test_util.h"

namespace {

using tesk_test::Bytes;
using tesk_test::Hex;
using tesk_test::Unhex;

// Offsets of the file as the format table gives them, kept apart from the implementation's own.
constexpr size_t kRk = 32;          // root-key block
// The 32-byte flag and the 224-byte root-key block come first, 32 + 224 = 256. Record n then
// starts at 256 + 256 * n.
constexpr size_t kRecords = 256;    // first record
constexpr size_t kRec = 256;        // record size
// Offsets within a record. The 16-byte IV ends at 88 where the cipher length begins, the cipher
// area runs from 96 to 223 and so holds 128 bytes, and the 32-byte HMAC fills the record up to
// 256.
constexpr size_t kRecIv = 72, kRecCipherLen = 88, kRecPlainLen = 92, kRecCipher = 96, kRecHmac = 224;

// The bytes are widened to uint32_t before the shift, because a top byte of 0x80 or more would not
// fit a shifted int.
uint32_t Be32(const Bytes &b, size_t off) {
  return uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | b[off + 3];
}
// The buffer must already reach off + 4; nothing is appended.
void PutBe32(Bytes &b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Takes a raw pointer because it is also used on plain arrays. The value 32 becomes 20 00 00 00.
void PutLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only the codes are kept, not the payloads. SetUp and Restart clear the list, so Noted answers
// for the time since then.
std::vector<uint32_t> g_notes;
void CaptureNotify(uint32_t code, const void *, size_t) { g_notes.push_back(code); }
bool Noted(uint32_t code) { return std::find(g_notes.begin(), g_notes.end(), code) != g_notes.end(); }

// Writes to one file can be made to fail after a number of bytes.
std::string g_failPath;
// A negative value switches the failure off. The limit counts bytes since the file was opened, not
// the size of the file.
long g_failAfter = -1;
std::map<void *, std::string> g_openPaths;
std::map<void *, long> g_written;
// Replaces the open callback so that a later write, which sees only the handle, can be traced back
// to its path. The byte count starts at 0 with each open.
void *WatchedOpen(const char *path, int mode) {
  void *h = Norvane_Fopen(path, mode);
  if (h != nullptr) {
    g_openPaths[h] = path;
    g_written[h] = 0;
  }
  return h;
}
int WatchedClose(void *h) {
  // The entries go before the real close, after which the handle's address may be given out again.
  g_openPaths.erase(h);
  g_written.erase(h);
  return Norvane_Fclose(h);
}
bool WatchedWrite(const void *b, size_t n, void *h) {
  // A write that would pass the limit is refused whole. With a limit of 522, one that ends at byte
  // 522 still goes through and one that ends at 523 writes nothing.
  if (g_failAfter >= 0 && g_openPaths[h] == g_failPath && g_written[h] + static_cast<long>(n) > g_failAfter) {
    return false;
  }
  g_written[h] += static_cast<long>(n);
  return Norvane_Fwrite(b, n, h);
}

// Fixed so that the tests can work out the root master key themselves, by XORing it with the two
// parts stored in the file.
const uint8_t kConstant[32] = {0x3c, 0x91, 0x07, 0xee, 0x52, 0x18, 0xa4, 0x6d, 0x2b, 0xf0, 0x77, 0x19, 0xc5, 0x0e, 0x83, 0x4a,
                               0x9d, 0x61, 0x2f, 0xb8, 0x04, 0xd7, 0x5e, 0x33, 0xa0, 0x6c, 0x1b, 0xe9, 0x48, 0x95, 0x72, 0x0f};

// Gives each test its own pair of file paths and replaces the notify and file callbacks with the
// recording ones above. The component's state is global to the process, so what a test changes
// there has to be put back in TearDown or by the test itself.
class KsfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UlsecCallbacks t = tesk_test::AdapterCallbacks();
    // Set in the table before it is registered, so the capture and the watched file calls are in
    // place before the first store is touched.
    t.basicRely.notify = CaptureNotify;
    t.file.fileOpen = WatchedOpen;
    t.file.fileClose = WatchedClose;
    t.file.fileWrite = WatchedWrite;
    ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
    ASSERT_EQ(UlsecInitializeLock(), 0u);
    ASSERT_EQ(UlsecSetRmkConstant(kConstant, sizeof(kConstant)), 0u);
    primary_ = root_.File("primary_ks.key");
    standby_ = root_.File("standby_ks.key");
    g_notes.clear();
    g_failAfter = -1;
    // A tenth of the default PBKDF2 work: every load and write derives the root master key, and the
    // sanitizers slow that down many times. The layout test goes back to the default.
    g_teskDefaultRkCfg.rmkIter = 1000;
  }
  // The store is freed while the locks and callbacks are still in place. The key limit and the
  // iteration count are globals that single tests change, so they return to their defaults here
  // and do not leak into the next test.
  void TearDown() override {
    FreeGlobalMem();
    g_teskSys.state = TESK_STATE_NONE;
    g_maxMkCount = TESK_MAX_MK_COUNT;
    g_teskDefaultRkCfg.rmkIter = 10000;
    UlsecFinalizeLock();
    UlsecClearRmkConstant();
    UlsecResetCallbacks();
  }

  // Starts the model with the role and loads the files, as the interface's initialisation does.
  uint32_t Load(uint32_t role) {
    TeskKsfName names{{primary_.data(), standby_.data()}};
    uint32_t rc = TeskSysPrepare(role, &names);
    if (rc != ULSEC_SUCCESS) return rc;
    rc = ReadKsfSafety();
    // A partial load also leaves a store in g_keystore, so the model counts as running in both
    // cases. With other results the state stays as TeskSysPrepare left it.
    if (rc == ULSEC_SUCCESS || rc == ULSEC_ERR_MK_READ_INCOMPLETE) g_teskSys.state = TESK_STATE_RUNNING;
    return rc;
  }

  // A master's first store (the initial key of domain 0) plus registered keys 5 and 6 of domain 1.
  void MakeBaseline() {
    // Runs as master, because only that role creates a store when both files are absent.
    ASSERT_EQ(Load(TESK_ROLE_MASTER), 0u);
    TeskCfgDomain *domain = nullptr;
    TeskCfgKeyType *kt = nullptr;
    ASSERT_TRUE(SearchDomainKeyTypeCfg(1, TESK_KEY_TYPE_ENCRPT_INTEGRITY, &domain, &kt));
    for (uint32_t id : {5u, 6u}) {
      // Key 5 becomes 25 bytes of 0x05 and key 6 becomes 26 bytes of 0x06. The different lengths
      // let the tests see that the plain length is kept apart from the padded one.
      Bytes material(20 + id, static_cast<uint8_t>(id));
      UlsecBuff m{material.data(), static_cast<uint32_t>(material.size())};
      ASSERT_EQ(CreateMkItemEx(g_keystore, domain, kt, &m, id, false), 0u);
    }
    // The two keys were added to the snapshot only; this write brings them into both files. It
    // passes no root key, as nothing about it is being replaced.
    ASSERT_EQ(WriteKsfSafety(nullptr, g_keystore), 0u);
    baseline_ = Keys();
    ASSERT_EQ(baseline_.size(), 3u);
  }

  // The loaded keys as (domain, id) -> plain key.
  std::map<std::pair<uint32_t, uint32_t>, Bytes> Keys() const {
    // With no store loaded the map is empty, so tests can call this after a failed load too.
    std::map<std::pair<uint32_t, uint32_t>, Bytes> keys;
    if (g_keystore == nullptr) return keys;
    for (int32_t i = 0; i < UlsecArrGetCount(g_keystore->mkArray); ++i) {
      auto *item = static_cast<TeskMkItem *>(UlsecArrGetAt(g_keystore->mkArray, i));
      Bytes plain(item->keyLen);
      // The item holds the key masked, so it has to be unmasked into a separate buffer before it
      // can be compared.
      TeskUnmaskKey(item, plain.data());
      keys[{item->info.domainId, item->info.keyId}] = plain;
    }
    return keys;
  }

  // Offset of the record of a key in a file.
  static size_t RecordOf(const Bytes &file, uint32_t domain, uint32_t keyId) {
    // Visits whole records only; a shorter rest at the end of the file is not looked at.
    for (size_t off = kRecords; off + kRec <= file.size(); off += kRec) {
      if (Be32(file, off) == domain && Be32(file, off + 4) == keyId) return off;
    }
    // 0 can stand for "not found" because no record starts before offset 256.
    return 0;
  }

  // Stands in for a new process: the loaded store and the state go, while the files, callbacks,
  // locks and host constant stay. Clearing the notes keeps those raised while building the
  // baseline from satisfying a later check.
  void Restart() {
    FreeGlobalMem();
    g_teskSys.state = TESK_STATE_NONE;
    g_notes.clear();
  }

  tesk_test::SandboxRoot root_;
  std::string primary_, standby_;
  // Plain keys as they were when the files were last written by MakeBaseline; later loads are
  // compared with them.
  std::map<std::pair<uint32_t, uint32_t>, Bytes> baseline_;
};

TEST_F(KsfTest, FileDecodesWithTheOpensslToolAlone) {
  // Must come before the store is created, since the count in force then is stored in the file and
  // read back from it below.
  g_teskDefaultRkCfg.rmkIter = 10000;
  MakeBaseline();
  const Bytes file = tesk_test::ReadFile(primary_);
  // Three records: the initial key of domain 0 and keys 5 and 6 of domain 1, 1024 bytes in all.
  ASSERT_EQ(file.size(), 256u + 3 * 256u);
  EXPECT_EQ(Be32(file, kRk + 152), 3u);  // mkNum
  EXPECT_EQ(file[kRk] << 8 | file[kRk + 1], 2);  // version
  const std::string dir = root_.path() + "/";
  // The header hash over the block's first 192 bytes as stored.
  tesk_test::WriteFile(dir + "block", Bytes(file.begin() + kRk, file.begin() + kRk + 192));
  // The -v option matters: without it od replaces repeated lines with an asterisk and bytes would
  // be missing from the hex text.
  EXPECT_EQ(Unhex(tesk_test::Run("openssl dgst -sha256 -binary " + dir + "block | od -An -v -tx1")),
            Bytes(file.begin() + kRk + 192, file.begin() + kRk + 224));
  // rmk = PBKDF2-HMAC-SHA-256(A xor B xor K, salt, rmkIter), 64 bytes.
  Bytes password(32);
  // The first two parts lie in the file, 32 bytes each at 24 and 56 of the block; the third is the
  // host constant, which the file does not contain.
  for (size_t i = 0; i < 32; ++i) password[i] = file[kRk + 24 + i] ^ file[kRk + 56 + i] ^ kConstant[i];
  const Bytes salt(file.begin() + kRk + 120, file.begin() + kRk + 152);
  const uint32_t iter = Be32(file, kRk + 20);
  EXPECT_EQ(iter, 10000u);
  int status = -1;
  const Bytes rmk = Unhex(tesk_test::Run("openssl kdf -keylen 64 -kdfopt digest:SHA256 -kdfopt hexpass:" +
                                             Hex(password) + " -kdfopt hexsalt:" + Hex(salt) +
                                             " -kdfopt iter:" + std::to_string(iter) + " PBKDF2",
                                         &status));
  ASSERT_EQ(status, 0);
  // The 64 bytes are two keys: the first half encrypts the records and the second half
  // authenticates them.
  ASSERT_EQ(rmk.size(), 64u);
  // Record of domain 1, key 5: AES-256-CBC under rmk[0..31].
  const size_t rec = RecordOf(file, 1, 5);
  ASSERT_NE(rec, 0u);
  const uint32_t cipherLen = Be32(file, rec + kRecCipherLen);
  EXPECT_EQ(cipherLen, 32u);  // 25 bytes, padded
  EXPECT_EQ(Be32(file, rec + 28), 7u);
  // Only the used part of the 128-byte cipher area is handed to the tool. The unused rest would be
  // decrypted as further blocks and the padding would no longer be at the end.
  tesk_test::WriteFile(dir + "cipher", Bytes(file.begin() + rec + kRecCipher, file.begin() + rec + kRecCipher + cipherLen));
  const Bytes rmkEnc(rmk.begin(), rmk.begin() + 32), rmkMac(rmk.begin() + 32, rmk.end());
  const Bytes iv(file.begin() + rec + kRecIv, file.begin() + rec + kRecIv + 16);
  const Bytes plain = Unhex(tesk_test::Run("openssl enc -d -aes-256-cbc -K " + Hex(rmkEnc) + " -iv " + Hex(iv) +
                                           " -in " + dir + "cipher | od -An -v -tx1", &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(plain, (baseline_[{1, 5}]));
  EXPECT_EQ(Be32(file, rec + kRecPlainLen), plain.size());
  // Its HMAC-SHA-256 under rmk[32..63] over info, plainLen and the plain key.
  Bytes macInput(file.begin() + rec, file.begin() + rec + 28);
  macInput.insert(macInput.end(), file.begin() + rec + kRecPlainLen, file.begin() + rec + kRecPlainLen + 4);
  macInput.insert(macInput.end(), plain.begin(), plain.end());
  tesk_test::WriteFile(dir + "macin", macInput);
  EXPECT_EQ(Unhex(tesk_test::Run("openssl mac -digest SHA256 -macopt hexkey:" + Hex(rmkMac) + " -in " + dir +
                                 "macin HMAC")),
            Bytes(file.begin() + rec + kRecHmac, file.begin() + rec + kRecHmac + 32));
  // The two copies are the same bytes.
  EXPECT_EQ(tesk_test::ReadFile(standby_), file);
}

TEST_F(KsfTest, KeysAreMaskedInMemoryAndAbsentFromFilesAndLogs) {
  std::filesystem::create_directories(root_.File("var/log/oam/uvo/run"));
  g_tesk_pid = getpid();
  g_tesk_node_type = 1;
  // The log name is reset after the process id and node type are set, and again at the end once
  // they are back to 0, so that the name used here does not stay on for later tests.
  TEST_KL_TESK_ResetLogName();
  UlsecCallbacks t = tesk_test::AdapterCallbacks();
  // This replaces the whole group of basic callbacks, including CaptureNotify, so g_notes records
  // nothing in this test.
  ASSERT_EQ(UlsecSetBasicRelyCallbacks(&t.basicRely), 0u);  // the component's lines go to the log file
  MakeBaseline();
  // Damage a record so that loading logs errors about it.
  Bytes file = tesk_test::ReadFile(primary_);
  // One flipped bit in the stored HMAC makes the check of key 6 fail in the primary while the
  // standby stays complete.
  file[RecordOf(file, 1, 6) + kRecHmac] ^= 1;
  tesk_test::WriteFile(primary_, file);
  Restart();
  // An agent does not repair, so the damaged primary is still there when the files are searched
  // below, and the load succeeds from the standby.
  ASSERT_EQ(Load(TESK_ROLE_AGENT), 0u);
  for (int32_t i = 0; i < UlsecArrGetCount(g_keystore->mkArray); ++i) {
    auto *item = static_cast<TeskMkItem *>(UlsecArrGetAt(g_keystore->mkArray, i));
    const Bytes &plain = baseline_[{item->info.domainId, item->info.keyId}];
    EXPECT_NE(Bytes(item->key, item->key + item->keyLen), plain);
  }
  std::string log;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root_.File("var/log"))) {
    if (!e.is_regular_file()) continue;
    Bytes b = tesk_test::ReadFile(e.path());
    log.append(b.begin(), b.end());
  }
  // Shows that the log really was captured. Without this the searches below would also pass on an
  // empty log.
  EXPECT_NE(log.find("The Hmac check of Mk domain 1 keyId 6 failed"), std::string::npos);
  // The host constant is searched for together with the three plain keys.
  std::vector<Bytes> secrets{Bytes(kConstant, kConstant + 32)};
  for (const auto &[id, key] : baseline_) secrets.push_back(key);
  const Bytes files[] = {tesk_test::ReadFile(primary_), tesk_test::ReadFile(standby_)};
  for (const Bytes &s : secrets) {
    SCOPED_TRACE(Hex(s));
    const std::string raw(s.begin(), s.end());
    // Two spellings are looked for in the log, the raw bytes and the hex text; the files are
    // searched for the raw bytes.
    EXPECT_EQ(log.find(raw), std::string::npos);
    EXPECT_EQ(log.find(Hex(s)), std::string::npos);
    for (const Bytes &f : files) EXPECT_EQ(std::search(f.begin(), f.end(), s.begin(), s.end()), f.end());
  }
  g_tesk_pid = 0;
  g_tesk_node_type = 0;
  TEST_KL_TESK_ResetLogName();
}

// One fixture table for loading: each case damages the baseline's files, loads with a role and checks
// the result, the keys, the notifications and the files afterwards.
struct LoadCase {
  const char *name;
  // Called with the paths of the primary and the standby after the baseline is written and the
  // memory is cleared, just before the load.
  std::function<void(KsfTest &, const std::string &primary, const std::string &standby)> damage;
  uint32_t role;
  uint32_t rc;
  std::set<std::pair<uint32_t, uint32_t>> keys;  // loaded; empty means none
  // Not looked at when no keys are expected, because the loop moves on before it compares the
  // files.
  bool primaryEqualsStandbyAfter;
  uint32_t notice;  // a notification that must have been raised, or 0
};

// Works on the whole content, so an edit may also shorten or lengthen the file.
void Edit(const std::string &path, const std::function<void(Bytes &)> &edit) {
  Bytes b = tesk_test::ReadFile(path);
  edit(b);
  tesk_test::WriteFile(path, b);
}

// The key the master creates for domain 0 and the two registered by MakeBaseline.
const std::set<std::pair<uint32_t, uint32_t>> kAll = {{0, 1}, {1, 5}, {1, 6}};

// Each case writes a baseline and loads it once or twice: a few seconds under the sanitizers.
TEST_F(KsfTest, Loading) {
  // Most cases differ in which copy is damaged and in the role. With one good copy the load
  // succeeds for either role, but only a master brings the damaged file back in line.
  const LoadCase kCases[] = {
      {"untouched", [](KsfTest &, auto &, auto &) {}, TESK_ROLE_AGENT, 0, kAll, true, 0},
      {"host-order cipherLen in both copies",
       [](KsfTest &, auto &p, auto &s) {
         for (const std::string *f : {&p, &s}) {
           Edit(*f, [](Bytes &b) {
             size_t rec = RecordOf(b, 1, 5);
             uint32_t len = Be32(b, rec + kRecCipherLen);
             // The stored 32 changes from 00 00 00 20 to 20 00 00 00. Read big-endian that is
             // 0x20000000, far beyond the 128-byte area, so the loader has to take the other byte
             // order. The HMAC still fits, as the cipher length is not part of it.
             PutLe32(&b[rec + kRecCipherLen], len);
           });
         }
       },
       TESK_ROLE_AGENT, 0, kAll, true, 0},
      {"bad HMAC in the primary, master repairs it",
       [](KsfTest &, auto &p, auto &) { Edit(p, [](Bytes &b) { b[RecordOf(b, 1, 6) + kRecHmac + 5] ^= 0x10; }); },
       TESK_ROLE_MASTER, 0, kAll, true, 0},
      {"bad HMAC in the primary, an agent leaves it",
       [](KsfTest &, auto &p, auto &) { Edit(p, [](Bytes &b) { b[RecordOf(b, 1, 6) + kRecHmac + 5] ^= 0x10; }); },
       TESK_ROLE_AGENT, 0, kAll, false, 0},
      {"bad HMAC of one key in both copies costs only that key",
       [](KsfTest &, auto &p, auto &s) {
         // Neither copy is complete, so there is no source to repair from. Both count two usable
         // keys and the tie picks the primary; the files stay equal because both carry the same
         // damage.
         for (const std::string *f : {&p, &s}) Edit(*f, [](Bytes &b) { b[RecordOf(b, 1, 6) + kRecHmac] ^= 1; });
       },
       TESK_ROLE_MASTER, ULSEC_ERR_MK_READ_INCOMPLETE, {{0, 1}, {1, 5}}, true, ULSEC_TESK_NTF_KEY_STORE_CORRUPT},
      {"bad primary flag",
       [](KsfTest &, auto &p, auto &) { Edit(p, [](Bytes &b) { b[3] ^= 0xFF; }); },
       TESK_ROLE_MASTER, 0, kAll, true, 0},
      {"damaged root-key block of the standby",
       [](KsfTest &, auto &, auto &s) { Edit(s, [](Bytes &b) { b[kRk + 130] ^= 1; }); },
       TESK_ROLE_MASTER, 0, kAll, true, 0},
      {"primary cut short",
       [](KsfTest &, auto &p, auto &) { Edit(p, [](Bytes &b) { b.resize(256 + 256 + 100); }); },
       TESK_ROLE_MASTER, 0, kAll, true, 0},
      {"primary missing",
       [](KsfTest &, auto &p, auto &) { std::filesystem::remove(p); },
       TESK_ROLE_MASTER, 0, kAll, true, 0},
      {"longer old tail after the last record",
       [](KsfTest &, auto &p, auto &s) {
         // 700 bytes would have room for two more records. The header's record count has to end
         // the reading, not the file size.
         for (const std::string *f : {&p, &s}) Edit(*f, [](Bytes &b) { b.insert(b.end(), 700, 0x6B); });
       },
       TESK_ROLE_AGENT, 0, kAll, true, 0},
      {"both missing, agent",
       [](KsfTest &, auto &p, auto &s) {
         // An agent does not create a store, so the result is an error, g_keystore stays null and
         // the notification is the one for files that cannot be opened.
         std::filesystem::remove(p);
         std::filesystem::remove(s);
       },
       TESK_ROLE_AGENT, ULSEC_ERR_KSF_MK_INCOMPLETE, {}, false, ULSEC_TESK_NTF_KSF_INITOPENFAIL},
  };
  for (const LoadCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    // With the files of the previous case gone, MakeBaseline creates a new store and does not load
    // an old one.
    std::filesystem::remove(primary_);
    std::filesystem::remove(standby_);
    MakeBaseline();
    // Drops the store and the notes of the baseline, so that the keys and notifications checked
    // below come from the load under test.
    Restart();
    c.damage(*this, primary_, standby_);
    EXPECT_EQ(Load(c.role), c.rc);
    std::set<std::pair<uint32_t, uint32_t>> loaded;
    for (const auto &[id, key] : Keys()) {
      loaded.insert(id);
      // The content is compared as well as the id, so a key loaded under the right id with wrong
      // bytes is caught.
      EXPECT_EQ(key, baseline_[id]) << id.first << "/" << id.second;
    }
    EXPECT_EQ(loaded, c.keys);
    if (c.keys.empty()) {
      // Restart left no store behind, and a failed load must not install one.
      EXPECT_EQ(g_keystore, nullptr);
      continue;
    }
    EXPECT_EQ(tesk_test::ReadFile(primary_) == tesk_test::ReadFile(standby_), c.primaryEqualsStandbyAfter);
    if (c.notice != 0) {
      EXPECT_TRUE(Noted(c.notice));
    }
    // Whatever was repaired loads completely the next time.
    if (c.primaryEqualsStandbyAfter && c.rc == 0) {
      // The second load runs as an agent, which cannot repair anything itself, so it sees the
      // files as the first load left them.
      Restart();
      EXPECT_EQ(Load(TESK_ROLE_AGENT), 0u);
      EXPECT_EQ(Keys().size(), c.keys.size());
    }
  }
}

TEST_F(KsfTest, MasterCreatesAFirstStore) {
  ASSERT_EQ(Load(TESK_ROLE_MASTER), 0u);
  // Both files are absent, so the load reports that first; the update notification follows from
  // the write of the new store.
  EXPECT_TRUE(Noted(ULSEC_TESK_NTF_KSF_INITOPENFAIL));
  EXPECT_TRUE(Noted(ULSEC_TESK_NTF_KEY_STORE_UPDATE));
  // Only domains with inner keys get one at creation, which leaves domain 0 here. Its first key
  // type gets id 1.
  ASSERT_EQ(UlsecArrGetCount(g_keystore->mkArray), 1);
  auto *item = static_cast<TeskMkItem *>(UlsecArrGetAt(g_keystore->mkArray, 0));
  EXPECT_EQ(item->info.domainId, 0u);
  EXPECT_EQ(item->info.keyId, 1u);
  EXPECT_EQ(item->info.status, TESK_MK_ACTIVE);
  EXPECT_EQ(item->keyLen, 32u);
  // The first write raises the counter to 1 before the file is written.
  EXPECT_EQ(g_keystore->updateCounter, 1u);
  const Bytes file = tesk_test::ReadFile(primary_);
  // 256 bytes of header and one record of 256.
  EXPECT_EQ(file.size(), 512u);
  EXPECT_EQ(tesk_test::ReadFile(standby_), file);
  // The store of one process loads in another with the same keys.
  const auto keys = Keys();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    // The child inherits the parent's loaded store through fork, so it is dropped first; the keys
    // have to come from the files.
    Restart();
    uint32_t rc = Load(TESK_ROLE_AGENT);
    Bytes digest(32);
    std::string all;
    // The map is ordered by domain and id, so parent and child build the same text from the same
    // keys and one digest can stand for the whole set.
    for (const auto &[id, key] : Keys()) all += std::to_string(id.first) + "/" + std::to_string(id.second) + Hex(key);
    uint32_t dlen = 32;
    CacDigest(ULSEC_ALGID_SHA256, reinterpret_cast<const uint8_t *>(all.data()), all.size(), digest.data(), &dlen);
    (void)!write(pipefd[1], &rc, sizeof(rc));
    (void)!write(pipefd[1], digest.data(), 32);
    // Ends the child without running the fixture's teardown or the rest of the test program a
    // second time.
    _exit(0);
  }
  // The parent has to close its own write end. Otherwise a child that dies early would leave the
  // reads below waiting, as the pipe would never report its end.
  close(pipefd[1]);
  // Starts at a value other than 0, so the later check passes only on a result the child sent.
  uint32_t rc = 99;
  Bytes theirs(32);
  ASSERT_EQ(read(pipefd[0], &rc, sizeof(rc)), static_cast<ssize_t>(sizeof(rc)));
  ASSERT_EQ(read(pipefd[0], theirs.data(), 32), 32);
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_EQ(rc, 0u);
  std::string all;
  // Uses the keys taken before the fork, in the same form as the child's text.
  for (const auto &[id, key] : keys) all += std::to_string(id.first) + "/" + std::to_string(id.second) + Hex(key);
  Bytes ours(32);
  uint32_t dlen = 32;
  CacDigest(ULSEC_ALGID_SHA256, reinterpret_cast<const uint8_t *>(all.data()), all.size(), ours.data(), &dlen);
  EXPECT_EQ(theirs, ours);
}

TEST_F(KsfTest, EmptyStoreIsTheHeaderAlone) {
  TeskKsfName names{{primary_.data(), standby_.data()}};
  // Prepares the model directly, because Load as a master would create a store with a key in it.
  // WriteKsfSafety needs the file names this sets.
  ASSERT_EQ(TeskSysPrepare(TESK_ROLE_MASTER, &names), 0u);
  TeskKsfSnapshot *empty = TeskNewSnapshot();
  TeskKsfRk rk;
  ASSERT_EQ(CreateRootKey(nullptr, &rk), 0u);
  // The attributes are copied into the snapshot by hand, as CreateKeystore does for a new store.
  empty->rkAttr = rk.attr;
  ASSERT_EQ(WriteKsfSafety(&rk, empty), 0u);
  // WriteKsfSafety does not take over the snapshot, so it is still the test's to free.
  TeskFreeSnapshot(empty);
  EXPECT_EQ(tesk_test::ReadFile(primary_).size(), 256u);
  Restart();
  // Having no keys is not the same as having lost them: the read is complete and ranks above any
  // partial one, so the empty store is installed.
  EXPECT_EQ(Load(TESK_ROLE_AGENT), 0u);
  ASSERT_NE(g_keystore, nullptr);
  EXPECT_EQ(UlsecArrGetCount(g_keystore->mkArray), 0);
}

TEST_F(KsfTest, MkNumAboveTheLimitIsRefusedBeforeAnyRecord) {
  MakeBaseline();
  Restart();
  TeskKsfName names{{primary_.data(), standby_.data()}};
  ASSERT_EQ(TeskSysPrepare(TESK_ROLE_AGENT, &names), 0u);
  // The file holds three records, one above this limit. The second half sets the limit to 3, which
  // shows that a count equal to it is accepted.
  g_maxMkCount = 2;
  TeskKsfSnapshot *s = TeskNewSnapshot();
  EXPECT_EQ(ReadKsf(primary_.c_str(), s), ULSEC_ERR_MK_NUM_OVERFLOW);
  // An empty array shows that the refusal came before a record was taken in.
  EXPECT_EQ(UlsecArrGetCount(s->mkArray), 0);
  TeskFreeSnapshot(s);
  g_maxMkCount = 3;
  s = TeskNewSnapshot();
  EXPECT_EQ(ReadKsf(primary_.c_str(), s), 0u);
  EXPECT_EQ(UlsecArrGetCount(s->mkArray), 3);
  TeskFreeSnapshot(s);
}

// The iteration count comes from the file and its header hash is unkeyed: whoever writes the file can
// name any count. One beyond the bound is refused before the root master key is derived.
TEST_F(KsfTest, IterationCountOutOfBoundIsRefusedBeforeDerivation) {
  MakeBaseline();
  Restart();
  const Bytes good = tesk_test::ReadFile(primary_);
  struct Case {
    uint32_t iter;
    uint32_t want;
  };
  // The error tells the two stages apart: ULSEC_ERR_KSF_READ for a refused header,
  // ULSEC_ERR_KSF_MK_INCOMPLETE once the records have been tried. The bound itself is allowed; it
  // yields another root master key than the 1000 rounds the records were written with, so none of
  // them verifies.
  const Case cases[] = {{0, ULSEC_ERR_KSF_READ},
                        {TESK_MAX_RMK_ITER + 1, ULSEC_ERR_KSF_READ},
                        {0x7FFFFFFF, ULSEC_ERR_KSF_READ},
                        {UINT32_MAX, ULSEC_ERR_KSF_READ},
                        {TESK_MAX_RMK_ITER, ULSEC_ERR_KSF_MK_INCOMPLETE}};  // derived, then every record fails
  TeskKsfName names{{primary_.data(), standby_.data()}};
  ASSERT_EQ(TeskSysPrepare(TESK_ROLE_AGENT, &names), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.iter);
    // Starts again from the good bytes, so the cases do not build on each other.
    Bytes file = good;
    PutBe32(file, kRk + 20, c.iter);
    uint32_t len = 32;
    // The header hash is computed anew over the changed block. Otherwise the hash check could
    // reject the file and the bound would not be tested.
    ASSERT_EQ(CacDigest(ULSEC_ALGID_SHA256, file.data() + kRk, 192, file.data() + kRk + 192, &len), 0u);
    tesk_test::WriteFile(primary_, file);
    TeskKsfSnapshot *s = TeskNewSnapshot();
    EXPECT_EQ(ReadKsf(primary_.c_str(), s), c.want);
    EXPECT_EQ(UlsecArrGetCount(s->mkArray), 0);
    TeskFreeSnapshot(s);
  }
}

TEST_F(KsfTest, FailedPrimaryWriteIsRolledBack) {
  MakeBaseline();
  const Bytes before = tesk_test::ReadFile(primary_);
  // Taken before the failing write; both the memory and the reloaded file must show this value
  // again.
  const uint32_t counter = g_keystore->updateCounter;
  TeskCfgDomain *domain = nullptr;
  TeskCfgKeyType *kt = nullptr;
  ASSERT_TRUE(SearchDomainKeyTypeCfg(1, TESK_KEY_TYPE_ENCRPT_INTEGRITY, &domain, &kt));
  Bytes material(32, 0x77);
  UlsecBuff m{material.data(), 32};
  // Adds a fourth key to the snapshot, so a complete file would be 1280 bytes.
  ASSERT_EQ(CreateMkItemEx(g_keystore, domain, kt, &m, 9, false), 0u);
  g_failPath = primary_;
  g_failAfter = 256 + 256 + 10;  // header and one record, then the disk fails
  g_notes.clear();
  EXPECT_EQ(WriteKsfSafety(nullptr, g_keystore), ULSEC_ERR_WRITE_FILE);
  // Switched off at once, so that later writes to the primary are not affected.
  g_failAfter = -1;
  // WriteKsfSafety raised the counter before the attempt and has to take it back when the write
  // fails.
  EXPECT_EQ(g_keystore->updateCounter, counter);
  EXPECT_TRUE(Noted(ULSEC_TESK_NTF_WRI_KEY_STORE_FAIL));
  EXPECT_FALSE(Noted(ULSEC_TESK_NTF_KEY_STORE_UPDATE));
  // The old content is back in the primary, copied from the standby, which the failed write did
  // not reach.
  EXPECT_EQ(tesk_test::ReadFile(primary_), before);
  EXPECT_EQ(tesk_test::ReadFile(standby_), before);
  Restart();
  ASSERT_EQ(Load(TESK_ROLE_AGENT), 0u);
  // Key 9 existed only in memory and is gone after the restart; the three written keys are all
  // there.
  EXPECT_EQ(Keys(), baseline_);
  EXPECT_EQ(g_keystore->updateCounter, counter);
}

TEST_F(KsfTest, RootKeyWithoutTheHostConstantLeavesFilesAlone) {
  MakeBaseline();
  const Bytes before = tesk_test::ReadFile(primary_);
  UlsecClearRmkConstant();
  // Without the constant the root master key cannot be derived, so the write ends with an error
  // and the primary keeps its old content.
  EXPECT_EQ(WriteKsfSafety(nullptr, g_keystore), ULSEC_ERR_KEY_DERIVE);
  EXPECT_EQ(tesk_test::ReadFile(primary_), before);
  // Another constant cannot read the store: every record fails its checks.
  Bytes other(kConstant, kConstant + 32);
  // One changed bit is enough: the constant is XORed into the password, so the derived keys are
  // entirely different.
  other[0] ^= 1;
  ASSERT_EQ(UlsecSetRmkConstant(other.data(), 32), 0u);
  Restart();
  EXPECT_EQ(Load(TESK_ROLE_AGENT), ULSEC_ERR_KSF_MK_INCOMPLETE);
  // Neither copy gave a usable key, so no store is installed.
  EXPECT_EQ(g_keystore, nullptr);
  // A constant one byte short is refused.
  EXPECT_EQ(UlsecSetRmkConstant(other.data(), 31), ULSEC_ERR_INVALID_ARG);
}

TEST_F(KsfTest, RootKeyReplacementKeepsTheKeys) {
  MakeBaseline();
  const Bytes before = tesk_test::ReadFile(primary_);
  const uint8_t entropy[16] = {1, 2, 3};
  // Replaces the root key in memory and in both files, while the keys in the snapshot stay the
  // same and are only encrypted anew.
  ASSERT_EQ(UpdateRootKey(entropy, sizeof(entropy)), 0u);
  EXPECT_TRUE(Noted(ULSEC_TESK_NTF_RK_EXPIRE));
  const Bytes after = tesk_test::ReadFile(primary_);
  // Covers bytes 24 to 87 of the block, the two 32-byte parts the password is made of. They must
  // not be the ones of the old root key.
  EXPECT_FALSE(std::equal(before.begin() + kRk + 24, before.begin() + kRk + 88, after.begin() + kRk + 24));
  Restart();
  ASSERT_EQ(Load(TESK_ROLE_AGENT), 0u);
  // The keys come back from files written under the new root key, so the replacement lost none of
  // them.
  EXPECT_EQ(Keys(), baseline_);
}

// A version-1 store built here from the format's rules: integers big-endian in the file, but the header
// hash and the record HMACs over their little-endian forms, records decrypted with AES-256 whatever
// their algorithm field says.
TEST_F(KsfTest, VersionOneStoreIsReadAndRewrittenAsVersionTwo) {
  struct Key {
    uint32_t domain, id;
    Bytes plain;
  };
  const Key keys[] = {{0, 1, Bytes(32, 0xA1)}, {1, 4, Bytes(17, 0xB2)}};
  // Filled with zeros, so fields that are not set below are zero in the file as well as in the
  // hashed copy.
  Bytes file(256 + 256 * std::size(keys), 0);
  std::copy(g_ksfFlag, g_ksfFlag + 32, file.begin());
  Bytes a(32, 0x1F), b(32, 0x2E), salt(32, 0x3D);
  const uint32_t iter = 1000;
  // Writes the same block in either byte order. Only the integers differ; single bytes and the
  // byte arrays are the same in both, so the file copy and the hashed copy cannot drift apart.
  auto header = [&](bool bigEndian, uint8_t *out) {
    // 2026 is 0x07EA: big-endian it is stored as 07 EA, little-endian as EA 07.
    auto put16 = [&](size_t off, uint16_t v) {
      out[off + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
      out[off + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
    };
    auto put32 = [&](size_t off, uint32_t v) {
      for (int i = 0; i < 4; ++i) out[off + i] = static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
    };
    put16(0, 1);                                  // version
    put16(4, 2026);                               // create time: 2026-01-02
    out[6] = 1, out[7] = 2, out[11] = 5;
    put16(12, 2036);                              // expiry
    out[14] = 1, out[15] = 2, out[19] = 3;
    put32(20, iter);
    std::copy(a.begin(), a.end(), out + 24);
    std::copy(b.begin(), b.end(), out + 56);
    std::copy(salt.begin(), salt.end(), out + 120);
    put32(152, static_cast<uint32_t>(std::size(keys)));
    // The update counter. The rewrite at the end has to turn this 7 into 8.
    put32(156, 7);
  };
  header(true, &file[kRk]);
  uint8_t little[224] = {};
  header(false, little);
  uint32_t len = 32;
  // The hash is taken over the little-endian copy but stored in the big-endian file; hashing the
  // file's own bytes would give the version-2 form.
  ASSERT_EQ(CacDigest(ULSEC_ALGID_SHA256, little, 192, &file[kRk + 192], &len), 0u);
  Bytes password(32), rmk(64);
  // The password is put together as in version 2; the versions differ in what is hashed, not in
  // how the root master key is derived.
  for (size_t i = 0; i < 32; ++i) password[i] = a[i] ^ b[i] ^ kConstant[i];
  ASSERT_EQ(CacPbkdf2(ULSEC_ALGID_PBKDF2_HMAC_SHA256, password.data(), 32, salt.data(), 32, iter, 64, rmk.data()), 0u);
  for (size_t k = 0; k < std::size(keys); ++k) {
    uint8_t *rec = &file[256 + 256 * k];
    // 28 + 44 = 72 bytes, everything in a record before the IV. Version 1 authenticates all of it,
    // where version 2 takes only the first 28.
    uint8_t infoLe[28] = {}, midLe[44] = {}, plainLenLe[4];
    PutLe32(infoLe, keys[k].domain);
    PutLe32(infoLe + 4, keys[k].id);
    infoLe[8] = 3;            // key type 3, little-endian
    infoLe[10] = 1;           // status active
    infoLe[12] = 0xEA, infoLe[13] = 0x07, infoLe[14] = 1, infoLe[15] = 2;  // 2026-01-02
    infoLe[20] = 0xEB, infoLe[21] = 0x07, infoLe[22] = 1, infoLe[23] = 2;  // 2027-01-02
    PutLe32(midLe, 0);        // algorithm field: ignored for version 1
    PutLe32(plainLenLe, static_cast<uint32_t>(keys[k].plain.size()));
    // The order is info, middle part, plain length, plain key. For the 17-byte key that is 28 + 44
    // + 4 + 17 = 93 bytes.
    Bytes macIn(infoLe, infoLe + 28);
    macIn.insert(macIn.end(), midLe, midLe + 44);
    macIn.insert(macIn.end(), plainLenLe, plainLenLe + 4);
    macIn.insert(macIn.end(), keys[k].plain.begin(), keys[k].plain.end());
    len = 32;
    ASSERT_EQ(CacHmac(ULSEC_ALGID_HMAC_SHA256, rmk.data() + 32, 32, macIn.data(), macIn.size(), rec + kRecHmac, &len),
              0u);
    // The same fields big-endian in the file.
    for (int i = 0; i < 4; ++i) {
      // Turns the two leading 32-bit fields around by reading their bytes from last to first.
      rec[i] = infoLe[3 - i];
      rec[4 + i] = infoLe[7 - i];
    }
    // The key type has two bytes, so its 3 moves from offset 8 to 9; the status is a single byte
    // and stays at 10.
    rec[9] = 3, rec[10] = 1;
    rec[12] = 0x07, rec[13] = 0xEA, rec[14] = 1, rec[15] = 2;
    rec[20] = 0x07, rec[21] = 0xEB, rec[22] = 1, rec[23] = 2;
    // Adding k gives each record its own IV.
    for (int i = 0; i < 16; ++i) rec[kRecIv + i] = static_cast<uint8_t>(i * 3 + k);
    // Goes in as the room in the cipher area and comes back as the length used; the 17-byte key
    // takes 32 bytes.
    uint32_t cipherLen = 128;
    ASSERT_EQ(CacEncrypt(ULSEC_ALGID_AES256_CBC, rmk.data(), 32, rec + kRecIv, 16, keys[k].plain.data(),
                         keys[k].plain.size(), rec + kRecCipher, &cipherLen),
              0u);
    // PutBe32 works on a Bytes buffer while rec is a raw pointer, so the values pass through a
    // small one.
    Bytes tmp(4);
    PutBe32(tmp, 0, cipherLen);
    std::copy(tmp.begin(), tmp.end(), rec + kRecCipherLen);
    PutBe32(tmp, 0, static_cast<uint32_t>(keys[k].plain.size()));
    std::copy(tmp.begin(), tmp.end(), rec + kRecPlainLen);
  }
  tesk_test::WriteFile(primary_, file);
  tesk_test::WriteFile(standby_, file);

  // Both copies read completely, so even a master leaves them alone. Loading does not upgrade: the
  // version stays 1 until KsfWriteAsV2 is called.
  ASSERT_EQ(Load(TESK_ROLE_MASTER), 0u);
  EXPECT_EQ(g_ksfVersion, 1u);
  auto loaded = Keys();
  ASSERT_EQ(loaded.size(), 2u);
  for (const Key &k : keys) {
    EXPECT_EQ(loaded[std::make_pair(k.domain, k.id)], k.plain);
  }
  // Writes the primary in the new format and copies it to the standby, which is why both files are
  // checked.
  ASSERT_EQ(KsfWriteAsV2(), 0u);
  for (const std::string *f : {&primary_, &standby_}) {
    const Bytes now = tesk_test::ReadFile(*f);
    EXPECT_EQ(now[kRk] << 8 | now[kRk + 1], 2);
    EXPECT_EQ(Be32(now, kRk + 156), 8u);  // the update counter moved on
  }
  Restart();
  ASSERT_EQ(Load(TESK_ROLE_AGENT), 0u);
  EXPECT_EQ(g_ksfVersion, 2u);
  // The keys read from the version-1 files and those read after the rewrite must be the same.
  EXPECT_EQ(Keys(), loaded);
}

}  // namespace
