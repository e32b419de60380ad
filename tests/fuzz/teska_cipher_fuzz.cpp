// The key-management agent library's decryption of cipher texts (a component's key request, the TLS key's
// pass phrase, the BMC account, script answers) on any text, under a node key read from a key store the
// component made in a sandbox root of this process. The first byte picks the text: the input itself, or
// a text the library sealed with the input XORed over it; and the domain it is opened for: the sealing
// one or another. A text opens exactly when, without its trailing line ends and NULs, it is the hex
// (either case) of what the library sealed for that same domain, and then gives back the sealed text,
// NUL-ended; every other is refused as a cipher failure with nothing handed out.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../support/temp_files.h"
#include "norvane_tesk.h"
#include "teska.h"
#include "tesk_ksf.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr uint32_t kDomain = 7;
const char kPlain[] = "a key password the agent keeps sealed";

// The root and the sealed text, made once; never freed, since the exit handler that removes the root
// (and the component's lock objects under its key) runs after the destructors of static objects.
struct Store {
  std::string root;
  std::string sealed;  // lower-case hex
};

const Store &TheStore() {
  static const Store &store = *[] {
    auto *s = new Store{NrvMakeTempRoot("nrv_fuzz_teska_"), ""};
    check(!s->root.empty());
    std::filesystem::create_directories(s->root);
    setenv("NORVANE_ROOT", s->root.c_str(), 1);
    atexit([] {
      NORVANE_TESK_RemoveRootObjects(TheStore().root.c_str());
    });
    g_teskDefaultRkCfg.rmkIter = 1000;  // a tenth of the default work: the store is made once per run
    check(NORVANE_TESK_SetKdfConstant("510a9e337cd4286fb105e7429a1dc8702e934bf61588a33fd0670cbe59e1247d") == 0);
    const std::string store = s->root + "/primary_ks.key";
    check(TESKA_CreateKeyStore(store.c_str()) == TESKA_OK);
    check(TESKA_Init(nullptr, store.c_str(), nullptr) == TESKA_OK);
    char *cipher = nullptr;
    uint32_t len = 0;
    check(TESKA_Encrypt(kDomain, kPlain, sizeof(kPlain) - 1, &cipher, &len) == TESKA_OK);
    s->sealed.assign(cipher, len);
    free(cipher);
    return s;
  }();
  return store;
}

// The text as the decryption reads it: trailing line ends and NULs dropped, hex folded to lower case;
// nothing when a character is not a hex digit.
bool Canonical(std::string text, std::string *out) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  for (char &c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  *out = text;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Store &store = TheStore();
  if (size < 1) return 0;
  const bool xored = data[0] & 1;
  const uint32_t domain = data[0] & 2 ? kDomain + 1 + data[0] / 4 : kDomain;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (xored) {
    std::string sealed = store.sealed;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i < sealed.size()) {
        sealed[i] = static_cast<char>(sealed[i] ^ text[i]);
      } else {
        sealed.push_back(text[i]);  // what follows the sealed text: line ends, NULs, anything
      }
    }
    text = sealed;
  }
  char *plain = reinterpret_cast<char *>(0x1);
  uint32_t plainLen = 0x5A5A;
  const int rc = TESKA_Decrypt(domain, text.data(), static_cast<uint32_t>(text.size()), &plain, &plainLen);
  std::string canonical;
  const bool sealedText = Canonical(text, &canonical) && canonical == store.sealed && domain == kDomain;
  if (!sealedText) {
    check(rc == TESKA_ERR_CRYPTO && plain == reinterpret_cast<char *>(0x1) && plainLen == 0x5A5A);
    return 0;
  }
  check(rc == TESKA_OK && plainLen == sizeof(kPlain) - 1);
  check(memcmp(plain, kPlain, sizeof(kPlain)) == 0);  // the NUL after it included
  free(plain);
  return 0;
}
