// Signature check of high-risk commands and the fetch of the management service's public key.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_conf_var.h"
#include "core/agent_high_risk.h"
#include "core/agent_manage_link.h"
#include "core/tls_internal.h"
#include "teska/teska.h"
#include "utility/oru_util.h"
#include "utility/oru_dir.h"
#include "utility/oru_file_replace.h"
#include "utility/oru_owned_file.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"

// Decides whether a high-risk request may run, by the signature in the trailer of its body, and
// keeps what that needs: the listed types, the switches and the public key file.
// load_highrisk_type must have run before risk_operation can match a type. risk_operation lets
// unlisted types through untouched; for listed ones it recovers the signature with the key file,
// compares it with a marker and cuts the trailer off. A failed check can fetch the key again
// through update_risk_pub_key, which helps later requests, not the current one. Passwords are also
// encrypted and stored here.
char high_risk_type_array[HIGH_RISK_TYPE_NUM][HIGH_RISK_TYPE_LEN];
// 0 turns signature checks off, but a listed request must still carry a trailer, which is then
// removed.
uint32_t g_risk_switch = 1;
// Not a lock. While it is 1, an "off" trailer needs a valid signature; 0 lets "off" pass without
// one. An "on" trailer sets it back to 1.
uint32_t risk_mutex = 1;
// Counts failed signature recoveries since the last good signature; above 2, risk_operation stops
// fetching the key.
uint32_t decrypt_fail_count = 0;

namespace {

constexpr size_t MAX_FILE_SIZE = 0x200000;
constexpr char kPubKeyReqBody[] = "high-risk operation, agent to manager command from agent";
static_assert(sizeof(kPubKeyReqBody) == 57, "the key request body is 57 bytes with its NUL");
constexpr char kPemBegin[] = "-----BEGIN PUBLIC KEY-----\n";
constexpr char kPemEnd[] = "-----END PUBLIC KEY-----\n";

// The listed type words, read from the slots once when the list is loaded: the check runs on the event
// loop for every request, where parsing all 256 slots each time cost more than reading the request.
uint32_t g_listed_types[HIGH_RISK_TYPE_NUM];
// Tells how many entries of g_listed_types are valid. It is written after them, so a reader that
// sees the count also sees the entries.
std::atomic<int> g_listed_count{0};

std::string agent_file(const char *rel) { return std::string(g_uvi_agent_dir) + "/" + rel; }

// A slot lists the type word its leading hexadecimal number gives. Empty slots list nothing (they would
// otherwise read as type 0).
bool slot_type(const char *slot, uint32_t *type) {
  char *end = nullptr;
  // strtol stops at the first character that is not hexadecimal, so a slot with 0x511 and a line
  // end gives 0x511.
  long v = strtol(slot, &end, 16);
  if (end == slot) return false;
  *type = static_cast<uint32_t>(v);
  return true;
}

void index_listed_types() {
  int n = 0;
  for (const auto &slot : high_risk_type_array) {
    // n moves on only for a slot that holds a number, so the index has no gaps even when slots in
    // between are empty.
    if (slot_type(slot, &g_listed_types[n])) ++n;
  }
  // Pairs with the acquire load in is_risk_op_type.
  g_listed_count.store(n, std::memory_order_release);
}

// The caller must have checked that length is at least HIGH_RISK_TRAILER_LEN, or the unsigned
// subtraction wraps round.
void strip_trailer(uvi_agent_comm_struct *comm_msg) {
  comm_msg->length -= HIGH_RISK_TRAILER_LEN;
  comm_msg->value[comm_msg->length] = 0;  // read buffers are length + 1 bytes, NUL-terminated
}

void fetch_key_after_failure(int file_not_exit) {
  // A failure is only logged: the request at hand is refused either way, and the key matters for
  // the next one.
  if (update_risk_pub_key(file_not_exit) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get high-risk operation public key from manager");
  }
}

}  // namespace

using nrv_core::wipe3;

int load_highrisk_type() {
  memset(high_risk_type_array, 0, sizeof(high_risk_type_array));
  // The count goes to 0 before the file is read, so no old entry matches while the list is
  // rebuilt, and a missing file leaves the list empty.
  g_listed_count.store(0, std::memory_order_release);
  std::string path = agent_file(RISK_OP_TYPE_FILE);
  ORU_LOG(ORU_LOG_DEBUG, "RISK_OP_TYPE_FILE=%s", path.c_str());  // a fixed path; a missing file is named below
  FILE *fp = fopen(path.c_str(), "r");
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "config file is not exist(%s)", path.c_str());
    return 0;
  }
  char line[256];
  int slot = 0;
  while (slot < HIGH_RISK_TYPE_NUM && fgets(line, sizeof(line), fp) != nullptr) {
    // Comment lines do not use up a slot, while blank lines do.
    if (line[0] == '#') continue;
    // At most 14 characters and the line end fit a slot; a longer line leaves its slot empty.
    size_t n = strnlen(line, sizeof(line));
    // The second test guarantees that the copy of n + 1 bytes, NUL included, fits the slot.
    if (strcspn(line, "\r\n") < static_cast<size_t>(HIGH_RISK_TYPE_LEN - 1) && n < HIGH_RISK_TYPE_LEN) {
      memcpy(high_risk_type_array[slot], line, n + 1);
    }
    ++slot;
  }
  fclose(fp);
  index_listed_types();
  return 0;
}

// Returns 0 in every case; a switch that cannot be read leaves checking on.
int get_val_sys_openssl_high_risk_switch() {
  std::string net = agent_file("conf/network.cfg");
  char *v = nullptr;
  if (get_conf_var(net.c_str(), "sys_openssl_high_risk_switch", &v) != 0 || v == nullptr) {
    ORU_LOG(ORU_LOG_ERROR,
            "Can't get sys openssl high-risk operation switch from %s file, set it lto default [open]", net.c_str());
    g_risk_switch = 1;
    return 0;
  }
  // Starts at the default that the warning below names.
  uint32_t on = 1;
  std::string refusal;
  if (!OruSettingTake(net.c_str(), "sys_openssl_high_risk_switch", v, &on, &refusal)) {
    ORU_LOG(ORU_LOG_WARN, "%s, default 1 used", refusal.c_str());
  }
  g_risk_switch = on;
  free(v);
  ORU_LOG(ORU_LOG_INFO, "get sys val,sys openssl high-risk operation switch = %d", static_cast<int>(g_risk_switch));
  return 0;
}

// The result is the reverse of what the name suggests: 0 means the type is listed, 1 that it is
// not or that there is no message.
int is_risk_op_type(uvi_agent_comm_struct *comm_msg) {
  if (comm_msg == nullptr) return 1;
  uint32_t type = static_cast<uint32_t>(comm_msg->reserved);
  const int n = g_listed_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    // The whole type word must match, service version included: a listed 0x511 does not cover
    // 0x10511.
    if (g_listed_types[i] == type) return 0;
  }
  return 1;
}

void printLastError(const char *msg) {
  char err[256];
  // ERR_get_error takes the oldest entry off the thread's OpenSSL error queue, so after several
  // errors this is the first one and not the last.
  ERR_error_string_n(ERR_get_error(), err, sizeof(err));
  ORU_LOG(ORU_LOG_ERROR, "%s ERROR: %s", msg, err);
}

// The caller owns the returned key and releases it with EVP_PKEY_free.
EVP_PKEY *load_pubRSA(const char *risk_pubkey_path) {
  FILE *fp = risk_pubkey_path == nullptr ? nullptr : fopen(risk_pubkey_path, "r");
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "failed to read file name.");
    return nullptr;
  }
  EVP_PKEY *key = PEM_read_PUBKEY(fp, nullptr, nullptr, nullptr);
  fclose(fp);
  // PEM_read_PUBKEY accepts other key types too, so anything but RSA is rejected here.
  // EVP_PKEY_free does nothing for null.
  if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    ORU_LOG(ORU_LOG_ERROR, "failed to create RSA");
    return nullptr;
  }
  return key;
}

// Recovers the data inside an RSA signature with the public key. Returns the bytes copied, at most
// HIGH_RISK_SIGN_LEN, or -1; decrypted must have room for that many.
int risk_public_decrypt(const unsigned char *enc_data, int data_len, unsigned char *decrypted) {
  if (enc_data == nullptr || decrypted == nullptr || data_len <= 0) return -1;
  std::string path = agent_file(UVI_RISK_PUBKEY_FILE);
  EVP_PKEY *key = load_pubRSA(path.c_str());
  if (key == nullptr) {
    // Without a usable key file this call fails, but the key is requested so that a later one can
    // find it. The 1 is handed on to the function that writes the file.
    fetch_key_after_failure(1);
    return -1;
  }
  int result = -1;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  unsigned char out[1024];
  size_t out_len = sizeof(out);
  // The key size test keeps the recovered data within out: 1024 bytes are enough for keys of up to
  // 8192 bits. out_len goes in as the buffer size and comes back as the data length.
  if (ctx != nullptr && EVP_PKEY_size(key) <= static_cast<int>(sizeof(out)) && EVP_PKEY_verify_recover_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_verify_recover(ctx, out, &out_len, enc_data, static_cast<size_t>(data_len)) == 1) {
    size_t n = out_len < HIGH_RISK_SIGN_LEN ? out_len : HIGH_RISK_SIGN_LEN;
    memcpy(decrypted, out, n);
    result = static_cast<int>(n);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return result;
}

// Returns 0 when the request may go on and 1 when it is refused. A listed request that passes has
// lost its trailer, so the body that follows must not be measured by the old length.
int risk_operation(uvi_agent_comm_struct *comm_msg) {
  if (comm_msg == nullptr) return 1;
  if (is_risk_op_type(comm_msg) != 0) return 0;
  // Tested before the trailer address is computed, which would otherwise point in front of the
  // body.
  if (comm_msg->length < HIGH_RISK_TRAILER_LEN || comm_msg->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "high-risk operation, illegal digital signature");
    return 1;
  }
  if (g_risk_switch == 0) {
    strip_trailer(comm_msg);
    return 0;
  }
  const unsigned char *trailer = comm_msg->value + comm_msg->length - HIGH_RISK_TRAILER_LEN;
  // The compared lengths include the NUL, so "on" takes 3 bytes and "off" 4, and longer words with
  // the same start do not match. The signature begins at byte 4 for both.
  const bool on = memcmp(trailer, "on", 3) == 0;
  const bool off = memcmp(trailer, "off", 4) == 0;
  if (!on && !off) {
    // An unknown switch word also makes the next "off" need a signature again.
    risk_mutex = 1;
    ORU_LOG(ORU_LOG_ERROR, "UVI high-risk operation switch is not on and off");
    return 1;
  }
  if (off && risk_mutex == 0) {
    strip_trailer(comm_msg);
    return 0;
  }
  // Set before the signature is checked, so even a refused "on" brings checking back.
  if (on) risk_mutex = 1;

  // Zeroed, because the recovered data may be shorter than the marker and the memcmp below would
  // then read bytes nobody wrote.
  unsigned char decrypted[HIGH_RISK_SIGN_LEN] = {0};
  int got = risk_public_decrypt(trailer + 4, static_cast<int>(HIGH_RISK_SIGN_LEN), decrypted);
  if (got == -1) {
    ++decrypt_fail_count;
    printLastError("high-risk operation public decrypt failed");
  }
  if (got != -1 && memcmp(decrypted, HIGH_RISK_SIGN_MARKER, sizeof(HIGH_RISK_SIGN_MARKER)) == 0) {
    // Checking is switched off only by an "off" whose signature holds: an unsigned "off" must not
    // open the door for the requests after it.
    if (off) risk_mutex = 0;
    // A good signature ends the row of failures and allows key fetches again.
    decrypt_fail_count = 0;
    strip_trailer(comm_msg);
    return 0;
  }
  // This failure is already counted, so the first and second in a row fetch the key and the third
  // only logs. That keeps repeated bad requests from each causing a call to the management
  // service.
  if (decrypt_fail_count <= 2) {
    fetch_key_after_failure(0);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "high-risk operation decryption failed more than 2 times in a row");
  }
  return 1;
}

// Asks the management service for the key and writes it to the key file as PEM. file_not_exit is
// only handed on to the write.
int update_risk_pub_key(int file_not_exit) {
  // A copy on the stack, because the request header takes a pointer to writable bytes and the
  // constant is not writable.
  char body[sizeof(kPubKeyReqBody)];
  memcpy(body, kPubKeyReqBody, sizeof(body));
  norvane_agent_req_hdr req = {static_cast<int32_t>(HIGH_RISK_PUBKEY_REQ_TYPE), sizeof(body), 0,
                               reinterpret_cast<uint8_t *>(body)};
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  int ret = send_req_to_manage(&req, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "high-risk operation, send req to uvi fail(%d)", ret);
    // The reply body belongs to this function, so every way out from here on frees it.
    free(rsp.value);
    return ret;
  }
  if (rsp.status != 0 || rsp.value == nullptr || rsp.length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "high-risk operation, uvi response result(%d)", rsp.status);
    free(rsp.value);
    return rsp.status;
  }
  ORU_LOG(ORU_LOG_INFO, "high-risk operation, send to uvi success");
  int result = -1;
  size_t body_len = rsp.length;
  // The key text is written as one NUL-terminated string: a NUL inside it would cut the file short.
  if (strnlen(reinterpret_cast<char *>(rsp.value), body_len) != body_len) {
    // result is still -1 here and in the next branch, so a rejected key text leaves the present
    // key file alone.
    ORU_LOG(ORU_LOG_ERROR, "high-risk operation, public key text holds a NUL byte");
  } else if (sizeof(kPemBegin) - 1 + body_len + 1 + sizeof(kPemEnd) > MAX_FILE_SIZE) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
  } else {
    std::string pem;
    pem.reserve(sizeof(kPemBegin) + body_len + sizeof(kPemEnd) + 1);
    // The reply holds only the text between the PEM lines. The additions come to 54 bytes with the
    // final NUL, so the limit of 2097152 leaves 2097098 for the key text.
    pem.append(kPemBegin).append(reinterpret_cast<char *>(rsp.value), body_len).append("\n").append(kPemEnd);
    std::string path = agent_file(UVI_RISK_PUBKEY_FILE);
    ORU_LOG(ORU_LOG_INFO, "high risk operation uvi_risk_pubkey_file path is : %s", path.c_str());
    // Lives to the end of this block and so spans the write.
    ConfFileLock lock;
    result = write_string_file_operation(file_not_exit, path.c_str(), pem.c_str());
  }
  free(rsp.value);
  return result;
}

namespace {

int store_password(const char *passwd, int domain, const char *path, bool service) {
  if (passwd == nullptr || path == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null");
    return 1;
  }
  char *cipher = nullptr;
  uint32_t cipher_len = 0;
  int ret = TESKA_Encrypt(static_cast<uint32_t>(domain), passwd, static_cast<uint32_t>(strnlen(passwd, 256)), &cipher,
                          &cipher_len);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "tesk agent encrypt failed %d", ret);
    // A failed encryption may still have handed back a buffer, so it is wiped and freed as well.
    if (cipher != nullptr) {
      wipe3(cipher, cipher_len);
      free(cipher);
    }
    return 1;
  }
  char local[1024];
  // At most 1023 bytes are copied, so the NUL fits, and so does the newline that later takes its
  // place.
  size_t n = cipher_len < sizeof(local) - 1 ? cipher_len : sizeof(local) - 1;
  memcpy(local, cipher, n);
  local[n] = '\0';
  wipe3(cipher, cipher_len);
  free(cipher);

  // Written whole through a temporary file and rename, 0600: a failed write leaves the old password
  // file as it was, never an empty or half-written one. A service's file lies in its install folder,
  // which the product hands to the service's own user: no link on the way, planted by that user, may
  // lead the write elsewhere.
  size_t local_len = strlen(local);
  local[local_len] = '\n';
  // Both branches report through the same result, so the wipe and the error handling below serve
  // either kind of file.
  OruTempFileResult written;
  if (service) {
    OruOwnedFileOptions options;
    options.any_owner = true;
    written = OruReplaceOwnedFile(path, local, local_len + 1, options);
  } else {
    written = OruReplaceFile(path, local, local_len + 1, 0600);
  }
  // Wiped before the result is looked at, so the error returns below leave nothing in the buffer.
  wipe3(local, sizeof(local));
  int result = 0;
  if (written.err != 0) {
    result = 1;
    ORU_LOG_ERRNO_FILE(written.err, path);
    if (service) {
      ORU_LOG(ORU_LOG_ERROR, "write value to file %s failed(%s) - errno is %d", path, written.step, written.err);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "write value to file %s failed(%s)", path, written.step);
    }
  }
  if (result != 0) return 1;
  // Runs only after the file was replaced, so a failure here returns 1 with the new password
  // already in place.
  if (refresh_file_to_usb(path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb  failed - file is %s", path);
    return 1;
  }
  return 0;
}

}  // namespace

int update_uvo_password_file(const char *cert_encryped_passwd) {
  std::string path = agent_file(UVO_SSL_PASSWORD_FILE);
  return store_password(cert_encryped_passwd, HIGH_RISK_PASSWD_DOMAIN, path.c_str(), false);
}

// The caller chooses the encryption domain and the path, and the file is replaced under the rules
// for service folders.
int update_service_password_file(const char *cert_encryped_passwd, int domain_id, const char *passwd_path) {
  return store_password(cert_encryped_passwd, domain_id, passwd_path, true);
}

void TEST_reset_high_risk_state() {
  memset(high_risk_type_array, 0, sizeof(high_risk_type_array));
  // g_listed_types keeps its old entries, but a count of 0 hides them from is_risk_op_type.
  g_listed_count.store(0, std::memory_order_release);
  g_risk_switch = 1;
  risk_mutex = 1;
  decrypt_fail_count = 0;
}
