// teska_tool: the key-management library on the command line, for laying a sandbox.
//   teska_tool keygen KEYSTORE               new key store made by the key-management component, mode 0600
//   teska_tool encrypt KEYSTORE DOMAIN       standard input (one line, its line end dropped) -> cipher text
//   teska_tool decrypt KEYSTORE DOMAIN       cipher text on standard input -> clear text
//   teska_tool addkey KEYSTORE STANDBY DOMAIN KEYID
//                                            registers the master key on standard input (one line, 1 to
//                                            112 bytes) in the pair and activates it
//   teska_tool release ROOT                  removes the key-store counter and lock made under the sandbox
//                                            root ROOT (a NORVANE_ROOT value), once no process of it runs;
//                                            only objects that are the caller's and name that root, or
//                                            that carry its folder (device, inode) under the path it had
//                                            before it was moved
//   teska_tool release-within DIR            removes what the sandbox roots of the folder DIR (a test
//                                            run's) left: the caller's objects whose root's path is or
//                                            was below DIR, once no process uses them; names each one
//                                            removed on standard output
// The secret travels on standard input, never on the command line. The store's constant is the setting
// tesk_kdf_constant of the agent's settings under the root: NORVANE_ROOT, else the folder above a
// KEYSTORE at the node's place (ROOT/opt/norvane/agent/conf/tesk/...). Either root is judged as the agent
// judges NORVANE_ROOT (set but empty, "/", not laid by sandbox/lay, one whose real path holds a character
// the agent's command lines cannot carry ...) and refused (status 1) by every command but release. In a
// root, an object at its System V keys that is not the caller's own one of that root is refused at once
// (status 1), in one line naming it (tesk_root_ipc.h); so is a release that would remove what a running
// process of the root uses, or what belongs to another root.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "norvane_tesk.h"
#include "nrv_journal.h"
#include "nrv_root.h"
#include "nrv_root_start.h"
#include "teska.h"
#include "tesk_root_ipc.h"

namespace {

// Before any initializer: the root is held until main settles it (nrv_root_hold); release names its root
// itself and reads none.
void hold_root(int, char **, char **) { nrv_root_hold("teska_tool"); }
__attribute__((section(".preinit_array"), used)) void (*g_hold_root)(int, char **, char **) = hold_root;

constexpr const char *kToolHint = "unset it to run on the node's real paths, or set it to a sandbox root";
// For a root taken from a key store's path, where no NORVANE_ROOT was set to unset.
constexpr const char *kStoreHint =
    "name a key store under a sandbox root that sandbox/lay laid, or the node's own by its path "
    "(/opt/norvane/agent/conf/tesk/conf/ or .../bkp/)";
constexpr NrvRootStart kToolRoot = {"teska_tool", kToolHint, true};
// release names the root whose objects it removes: one that is gone, or was never laid whole, still has
// them.
constexpr NrvRootStart kReleaseRoot = {"teska_tool", kToolHint, false};

constexpr const char *kNodeStores[] = {"/opt/norvane/agent/conf/tesk/conf/", "/opt/norvane/agent/conf/tesk/bkp/"};

// The folder above a key store at the node's place (path minus kNodeStores' part and its file name), or
// "" when path is not at that place under a folder.
std::string root_of_store(const char *path) {
  std::string p = path;
  for (const char *place : kNodeStores) {
    size_t at = p.rfind(place);
    if (at != std::string::npos && at > 0 && p.find('/', at + strlen(place)) == std::string::npos) {
      return p.substr(0, at);
    }
  }
  return "";
}

int usage() {
  fprintf(stderr,
          "usage: teska_tool keygen KEYSTORE | encrypt KEYSTORE DOMAIN | decrypt KEYSTORE DOMAIN |"
          " addkey KEYSTORE STANDBY DOMAIN KEYID | release ROOT | release-within DIR\n");
  return 22;
}

std::string read_stdin_line() {
  std::string s;
  int c;
  while ((c = getchar()) != EOF && c != '\n') s.push_back(static_cast<char>(c));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

bool parse_u32(const char *text, uint32_t *out) {
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v > UINT32_MAX || text[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Status 1 after one line: the refusal of the root's key-store objects where there was one (the store
// was never reached), else what failed.
int fail_key_store(const std::string &what) {
  const std::string refusal = TeskRootObjectsRefusal();
  fprintf(stderr, "teska_tool: %s\n", refusal.empty() ? what.c_str() : refusal.c_str());
  return 1;
}

// Each line of text on standard error after "teska_tool: WHAT: ".
void print_lines(const char *what, const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    fprintf(stderr, "teska_tool: %s: %.*s\n", what, static_cast<int>(end - at), text.c_str() + at);
    at = end + 1;
  }
}

int addkey(char **argv) {
  uint32_t domain = 0;
  uint32_t key_id = 0;
  if (!parse_u32(argv[4], &domain) || !parse_u32(argv[5], &key_id)) return usage();
  std::string key = read_stdin_line();
  int rc = NORVANE_TESK_RegisterFileMk(argv[2], argv[3], domain, key_id,
                                       reinterpret_cast<const unsigned char *>(key.data()),
                                       static_cast<uint32_t>(key.size()));
  OPENSSL_cleanse(key.data(), key.size());
  if (rc != 0) return fail_key_store("addkey failed (" + std::to_string(rc) + ")");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // release names its root itself and reads no NORVANE_ROOT: sandbox/lay's clean-up runs it whatever
  // the caller's environment holds. The objects' keys come from the root's real path, which is what the
  // programs of the root took it as.
  if (argc == 3 && strcmp(argv[1], "release") == 0) {
    NrvRootVerdict root = nrv_root_judge(argv[2], kReleaseRoot);
    const char *named = root.refused ? argv[2] : root.root.c_str();
    std::string why, moved;
    int rc = NORVANE_TESK_RemoveRootObjects(named, &why);
    if (rc != 0) fprintf(stderr, "teska_tool: release: %s\n", why.c_str());
    // A root moved while its agent ran left its objects at its old path's keys: found by its folder.
    if (TeskRootObjectsReleaseMoved(named, &moved) != 0) {
      rc = 1;
      print_lines("release", moved);
    }
    return rc == 0 ? 0 : 1;
  }
  // A test run's end: what its cases' roots left (a case killed before its clean-up, a root removed while
  // a process of it still ran). The objects found are the caller's own; DIR is taken by its real path.
  if (argc == 3 && strcmp(argv[1], "release-within") == 0) {
    char *real = realpath(argv[2], nullptr);
    std::vector<std::string> released;
    std::string why;
    const int rc = TeskRootObjectsReleaseWithin(real != nullptr ? real : argv[2], &released, &why);
    free(real);
    for (const std::string &one : released) printf("teska_tool: release-within: released %s\n", one.c_str());
    if (rc != 0) print_lines("release-within", why);
    return rc == 0 ? 0 : 1;
  }
  // As the agent: an empty variable meant to name a root must not make a key store, its lock and its
  // counter on the node's real paths (nor beside a store named relative to here); a root is taken by its
  // real path, as the agent that reads the store takes it, and only one that sandbox/lay laid. Without
  // NORVANE_ROOT, the root that a store at the node's place names is judged the same way, as
  // NORVANE_ROOT, and the refusal says where it came from.
  std::string who = kToolRoot.who;
  const char *hint = kToolRoot.empty_hint;
  if (argc >= 3 && getenv("NORVANE_ROOT") == nullptr) {
    if (const std::string root = root_of_store(argv[2]); !root.empty()) {
      setenv("NORVANE_ROOT", root.c_str(), 1);
      hint = kStoreHint;
      who += ": the root of key store ";
      if (nrv_root_refused_char(argv[2]) == std::string::npos) {
        who += argv[2];
      } else {
        nrv_journal_quote(who, argv[2]);
      }
    }
  }
  const NrvRootStart how = {who.c_str(), hint, kToolRoot.must_be_laid};
  if (nrv_root_settle(how) != 0) return 1;
  if (argc == 3 && strcmp(argv[1], "keygen") == 0) {
    int rc = TESKA_CreateKeyStore(argv[2]);
    if (rc == TESKA_OK) return 0;
    return fail_key_store(std::string("keygen of ") + argv[2] + " failed (" + std::to_string(rc) + ")");
  }
  if (argc == 6 && strcmp(argv[1], "addkey") == 0) return addkey(argv);
  if (argc != 4) return usage();
  char *end = nullptr;
  unsigned long domain = strtoul(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0') return usage();
  if (TESKA_Init(nullptr, argv[2], nullptr) != TESKA_OK) {
    return fail_key_store(std::string("key store ") + argv[2] + " unreadable");
  }
  std::string in = read_stdin_line();
  char *out = nullptr;
  uint32_t out_len = 0;
  int rc;
  if (strcmp(argv[1], "encrypt") == 0) {
    rc = TESKA_Encrypt(static_cast<uint32_t>(domain), in.data(), static_cast<uint32_t>(in.size()), &out, &out_len);
  } else if (strcmp(argv[1], "decrypt") == 0) {
    rc = TESKA_Decrypt(static_cast<uint32_t>(domain), in.data(), static_cast<uint32_t>(in.size()), &out, &out_len);
  } else {
    return usage();
  }
  OPENSSL_cleanse(in.data(), in.size());
  if (rc != TESKA_OK) {
    fprintf(stderr, "teska_tool: %s failed (%d)\n", argv[1], rc);
    return 1;
  }
  fwrite(out, 1, out_len, stdout);
  fputc('\n', stdout);
  OPENSSL_cleanse(out, out_len);
  free(out);
  return 0;
}
