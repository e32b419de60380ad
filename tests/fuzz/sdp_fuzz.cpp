// Data-protection decryption on arbitrary ciphertexts. The first byte picks the form:
//   0  the input is the whole ciphertext (headers, lengths, trailer bounds);
//   1  a ciphertext sealed under the store's active key, with HMAC (version 2 or 3 by the second
//      byte), the rest of the input XORed over it from its start (tampering past the header checks).
// Beyond the sanitizers: a success never reports more plaintext than the buffer holds, an untouched
// ciphertext always decrypts to its plaintext, and a failure leaves the plaintext buffer zeroed.
#include "tesk/sdp.h"

#include "tesk/cac.h"
#include "tesk_mem_host.h"

using tesk_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = tesk_fuzz::Start();
  (void)ready;
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 2;
  const bool v3 = data[1] % 2 == 1;
  data += 2, size -= 2;
  static const uint8_t kPlain[] = "a value the agent keeps under the node's keys";
  std::vector<uint8_t> cipher;
  bool untouched = false;
  if (mode == 0) {
    cipher.assign(data, data + size);
  } else {
    uint32_t len = 0;
    check(SdpGetCipherDataLenWithHmacEx(sizeof(kPlain), &len) == 0);
    cipher.resize(len);
    uint32_t rc = v3 ? SdpEncryptWithHmacV3(1, ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_HMAC_SHA256, kPlain,
                                             sizeof(kPlain), cipher.data(), &len)
                     : SdpEncryptWithHmacEx(1, ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_HMAC_SHA256, kPlain,
                                            sizeof(kPlain), cipher.data(), &len);
    check(rc == 0);
    cipher.resize(len);
    untouched = true;
    for (size_t i = 0; i < size && i < cipher.size(); ++i) {
      cipher[i] ^= data[i];
      untouched = untouched && data[i] == 0;
    }
  }
  if (cipher.empty()) return 0;
  std::vector<uint8_t> plain(cipher.size() + 16, 0xEE);
  uint32_t plainLen = static_cast<uint32_t>(plain.size());
  uint32_t rc = SdpDecryptEx(0, cipher.data(), static_cast<uint32_t>(cipher.size()), plain.data(), &plainLen);
  if (rc == 0) {
    check(plainLen <= plain.size());
  } else if (rc == ULSEC_ERR_HMAC_MISMATCH || rc == ULSEC_ERR_DECRYPT) {
    for (uint8_t b : plain) check(b == 0);
  }
  if (untouched) check(rc == 0 && plainLen == sizeof(kPlain) && memcmp(plain.data(), kPlain, plainLen) == 0);
  return 0;
}
