// A started key-management component over a key store in a temp sandbox root, with notifications
// recorded and writes to one file made to fail on demand. Shared by the interface, export-file and
// data-protection tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tesk_api.h"
#include "tesk_test_util.h"

namespace tesk_test {

struct Note {
  uint32_t code;
  Bytes payload;
};

inline std::vector<Note> &Notes() {
  static std::vector<Note> notes;
  return notes;
}
inline void RecordNotify(uint32_t code, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  Notes().push_back({code, p == nullptr ? Bytes() : Bytes(p, p + size)});
}

// Writes to the file named FailPath() fail while FailWrites() is true.
inline std::string &FailPath() {
  static std::string path;
  return path;
}
inline bool &FailWrites() {
  static bool fail = false;
  return fail;
}
inline std::map<void *, std::string> &OpenPaths() {
  static std::map<void *, std::string> paths;
  return paths;
}
inline void *WatchedOpen(const char *path, int mode) {
  void *h = Norvane_Fopen(path, mode);
  if (h != nullptr) OpenPaths()[h] = path;
  return h;
}
inline int WatchedClose(void *h) {
  OpenPaths().erase(h);
  return Norvane_Fclose(h);
}
inline bool WatchedWrite(const void *b, size_t n, void *h) {
  if (FailWrites() && OpenPaths()[h] == FailPath()) return false;
  return Norvane_Fwrite(b, n, h);
}

inline const uint8_t *TestConstant() {
  static const uint8_t k[32] = {0x51, 0x0a, 0x9e, 0x33, 0x7c, 0xd4, 0x28, 0x6f, 0xb1, 0x05, 0xe7, 0x42, 0x9a, 0x1d, 0xc8, 0x70,
                                0x2e, 0x93, 0x4b, 0xf6, 0x15, 0x88, 0xa3, 0x3f, 0xd0, 0x67, 0x0c, 0xbe, 0x59, 0xe1, 0x24, 0x7d};
  return k;
}

class TeskApiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UlsecCallbacks t = AdapterCallbacks();
    t.basicRely.notify = RecordNotify;
    t.file.fileOpen = WatchedOpen;
    t.file.fileClose = WatchedClose;
    t.file.fileWrite = WatchedWrite;
    ASSERT_EQ(UlsecRegFuncEx(&t), 0u);
    ASSERT_EQ(UlsecSetRmkConstant(TestConstant(), 32), 0u);
    primary_ = root_.File("primary_ks.key");
    standby_ = root_.File("standby_ks.key");
    FailWrites() = false;
    FailPath() = primary_;
    // A tenth of the default PBKDF2 work: every write derives the root master key, and the sanitizers
    // slow that down many times.
    g_teskDefaultRkCfg.rmkIter = 1000;
    ASSERT_EQ(Start(TESK_ROLE_MASTER), 0u);
    Notes().clear();
  }
  void TearDown() override {
    UlsecFinalizeEx();
    FailWrites() = false;
    g_maxMkCount = TESK_MAX_MK_COUNT;
    g_teskDefaultRkCfg.rmkIter = 10000;
    UlsecClearRmkConstant();
    UlsecResetCallbacks();
    Notes().clear();
  }

  uint32_t Start(uint32_t role) {
    TeskKsfName names{{primary_.data(), standby_.data()}};
    return UlsecInitializeEx(role, &names, 0, 0);
  }
  uint32_t Restart(uint32_t role) {
    UlsecFinalizeEx();
    return Start(role);
  }

  // Adds a domain of registered keys with key type 3 (112-byte keys).
  static void AddImportDomain(uint32_t id) {
    TeskCfgDomainInfo info{};
    info.domainId = id;
    info.domainKeyFrom = TESK_MK_GEN_BY_IMPORT;
    ASSERT_EQ(TeskAddDomainEx(&info), 0u);
    TeskCfgKeyType kt{TESK_KEY_TYPE_ENCRPT_INTEGRITY, 112, 3650, {}};
    ASSERT_EQ(TeskAddDomainKeyTypeEx(id, &kt), 0u);
  }
  static Bytes KeyOf(uint8_t seed, size_t len) {
    Bytes k(len);
    for (size_t i = 0; i < len; ++i) k[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    return k;
  }
  static uint32_t Register(uint32_t domain, uint32_t id, const Bytes &key) {
    return TeskRegisterMkEx(domain, id, key.data(), static_cast<uint32_t>(key.size()));
  }

  // The loaded keys as (domain, id) -> (status, plain key).
  using KeyMap = std::map<std::pair<uint32_t, uint32_t>, std::pair<uint8_t, Bytes>>;
  static KeyMap Keys() {
    KeyMap keys;
    if (g_keystore == nullptr) return keys;
    for (int32_t i = 0; i < UlsecArrGetCount(g_keystore->mkArray); ++i) {
      auto *item = static_cast<TeskMkItem *>(UlsecArrGetAt(g_keystore->mkArray, i));
      Bytes plain(item->keyLen);
      TeskUnmaskKey(item, plain.data());
      keys[{item->info.domainId, item->info.keyId}] = {item->info.status, plain};
    }
    return keys;
  }
  static size_t NotesOf(uint32_t code) {
    size_t n = 0;
    for (const Note &note : Notes()) n += note.code == code ? 1 : 0;
    return n;
  }
  // Master-key change notifications as (key id, change code) in order.
  static std::vector<std::pair<uint32_t, uint32_t>> MkChanges() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Note &note : Notes()) {
      if (note.code != ULSEC_TESK_NTF_MK_CHANGED || note.payload.size() != 32) continue;
      TeskMkInfo info;
      memcpy(&info, note.payload.data(), sizeof(info));
      uint32_t change;
      memcpy(&change, note.payload.data() + 28, 4);
      out.emplace_back(info.keyId, change);
    }
    return out;
  }

  SandboxRoot root_;
  std::string primary_, standby_;
};

}  // namespace tesk_test
