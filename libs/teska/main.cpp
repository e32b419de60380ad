// teska_tool: the key-management library on the command line, for laying a sandbox.
//   teska_tool keygen KEYSTORE               new 32-byte key store, mode 0600
//   teska_tool encrypt KEYSTORE DOMAIN       standard input (one line, its line end dropped) -> cipher text
//   teska_tool decrypt KEYSTORE DOMAIN       cipher text on standard input -> clear text
// The secret travels on standard input, never on the command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <openssl/crypto.h>

#include "teska.h"

namespace {

int usage() {
  fprintf(stderr, "usage: teska_tool keygen KEYSTORE | encrypt KEYSTORE DOMAIN | decrypt KEYSTORE DOMAIN\n");
  return 22;
}

std::string read_stdin_line() {
  std::string s;
  int c;
  while ((c = getchar()) != EOF && c != '\n') s.push_back(static_cast<char>(c));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "keygen") == 0) return TESKA_CreateKeyStore(argv[2]) == TESKA_OK ? 0 : 1;
  if (argc != 4) return usage();
  char *end = nullptr;
  unsigned long domain = strtoul(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0') return usage();
  if (TESKA_Init(nullptr, argv[2], nullptr) != TESKA_OK) {
    fprintf(stderr, "teska_tool: key store %s unreadable\n", argv[2]);
    return 1;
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
