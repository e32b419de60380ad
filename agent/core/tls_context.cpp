// The process-wide TLS context, the key password, and TLS connections.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "core/agent_tls.h"
#include "core/core_mutex.h"
#include "core/core_settings.h"
#include "core/tls_internal.h"
#include "monitor/agent_exit_hook.h"
#include "norvane_tesk.h"
#include "rootpath/nrv_root.h"
#include "teska/teska.h"
#include "tesk_platform.h"
#include "core/agent_high_risk.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_file_replace.h"
#include "utility/oru_log.h"
#include "utility/oru_log_flood.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_shell.h"

SSL_CTX *p_g_openssl_ctx = nullptr;
pthread_mutex_t g_openssl_ctx_update_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_openssl_ctx_list_lock = PTHREAD_MUTEX_INITIALIZER;
int g_openssl_fail_time = 0;

namespace {

constexpr const char *kDefaultCipher =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384";
constexpr int kPasswdLen = 128;
constexpr int kMaxFailTimes = 20;
constexpr uint32_t kTlsKeyDomain = 50;
// The older scheme: the handle script derives the password from master key 0 of "OLD_ENCRYPT".
constexpr uint32_t kOldKeyDomain = 150;
constexpr uint32_t kOldKeyId = 0;
constexpr uint32_t kMasterKeyCap = 128;

int passwd_cb(char *buf, int size, int, void *userdata) {
  const char *pw = static_cast<const char *>(userdata);
  if (pw == nullptr || size <= 0) return 0;
  int n = static_cast<int>(strnlen(pw, static_cast<size_t>(size)));
  memcpy(buf, pw, static_cast<size_t>(n));
  return n;
}

void ssl_error_exit() {
  if (g_openssl_fail_time < kMaxFailTimes) return;
  ORU_LOG(ORU_LOG_ERROR, "open ssl failed %d times continuously, agent exit!", kMaxFailTimes);
  agent_exit(1, true);
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

namespace nrv_core {

std::string ssl_path(const char *name) { return std::string(g_uvi_agent_dir) + "/conf/ssl/" + name; }

void wipe3(void *buf, size_t len) {
  if (buf == nullptr) return;
  for (int i = 0; i < 3; ++i) OPENSSL_cleanse(buf, len);
}

int handle_script(const std::string &args, shell_rsp *rsp, bool secret_reply) {
  char dir[256];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return DA_ERR_INNER_ERROR;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh " + args;
  if (secret_reply) {
    shell_operate_secret_reply(cmd.c_str(), rsp, 600);
  } else {
    shell_operate(cmd.c_str(), rsp, 600);
  }
  return rsp->status;
}

SSL_CTX *build_ctx(char *passwd, int check_flag) {
  if (create_openssl_ctx() != 0) return nullptr;
  long mode = SSL_CTX_set_session_cache_mode(p_g_openssl_ctx, SSL_SESS_CACHE_OFF);
  ORU_LOG(ORU_LOG_DEBUG, "SSL_CTX_set_session_cache_mode, ret=%ld", mode);  // the mode before: nothing to act on
  std::string cert = ssl_path("uvo_server.cer");
  std::string key = ssl_path("uvo_server.key");
  std::string uvi = ssl_path("uvi_server.cer");
  std::string uvk = ssl_path("uvk_server.cer");
  std::string root = ssl_path("rootCA.cer");
  if (load_certificate_file(cert.c_str(), key.c_str(), uvi.c_str(), uvk.c_str(), root.c_str(), passwd, check_flag) !=
      0) {
    ctx_close();
    return nullptr;
  }
  return p_g_openssl_ctx;
}

}  // namespace nrv_core

using nrv_core::ssl_path;
using nrv_core::wipe3;

namespace {

// The error log of the TLS library: one append per failure, like any other log line it passes the run
// log's flood control (per call site), and it is separated by size into openssl.log.1 .. .N so that
// no peer can fill the disk through failed handshakes.
std::mutex g_ssl_log_lock;

int ssl_log_cb(const char *str, size_t len, void *u) {
  static_cast<std::string *>(u)->append(str, len);
  return 1;
}

bool ssl_log_site_silenced(const char *site, int line) {
  if (norvane_agent_logger.log_statistics_map == nullptr) return false;
  if (pthread_mutex_lock(&norvane_agent_logger.oru_log_lock) != 0) return false;
  (void)log_statistics_add_record(site, line);
  bool silenced = log_statistics_exceeded(site, line) == 1;
  pthread_mutex_unlock(&norvane_agent_logger.oru_log_lock);
  return silenced;
}

void ssl_log_separate(const std::string &path) {
  int files = nrv_core::ssl_log_max_files();
  for (int i = files - 1; i >= 1; --i) {
    std::string from = path.substr(0, path.size() - 1) + std::to_string(i - 1);
    std::string to = path.substr(0, path.size() - 1) + std::to_string(i);
    if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      ORU_LOG(ORU_LOG_ERROR, "%s, separate file fail, file name = %s", strerror(errno), from.c_str());
    }
  }
}

}  // namespace

void ssl_error_log_print() {
  std::string text;
  ERR_print_errors_cb(ssl_log_cb, &text);  // empties the thread's error queue in every case
  if (text.empty() || ssl_log_site_silenced("openssl.log", __LINE__)) return;
  char path[512];
  if (nrv_root_path("/var/log/oam/uvo/openssl.log.0", path, sizeof(path)) != 0) return;
  long max = nrv_core::ssl_log_max_bytes();
  if (static_cast<long>(text.size()) > max) text.resize(static_cast<size_t>(max));
  std::lock_guard<std::mutex> lock(g_ssl_log_lock);
  struct stat st;
  if (stat(path, &st) == 0 && st.st_size + static_cast<long>(text.size()) > max) ssl_log_separate(path);
  FILE *fp = fopen(path, "a+");
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s, open file fail, file name = %s", strerror(errno), path);
    return;
  }
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
}

void ctx_close() {
  if (p_g_openssl_ctx != nullptr) SSL_CTX_free(p_g_openssl_ctx);
  p_g_openssl_ctx = nullptr;
}

void TESKA_LOG(uint32_t uiPid, uint32_t uiLogLev, const char *pszFuncNam, int32_t iLine, uint32_t uiLogId,
               const char *pszFormat, ...) {
  (void)uiPid;
  (void)uiLogId;
  char line[1024];
  int n = snprintf(line, sizeof(line), "[%s, %d] ", pszFuncNam == nullptr ? "" : pszFuncNam, iLine);
  if (n < 0 || n >= static_cast<int>(sizeof(line))) return;
  va_list ap;
  va_start(ap, pszFormat);
  vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), pszFormat, ap);
  va_end(ap);
  int level = uiLogLev <= 2 ? ORU_LOG_ERROR : uiLogLev == 3 ? ORU_LOG_WARN : uiLogLev == 4 ? ORU_LOG_INFO : ORU_LOG_DEBUG;
  oru_log(level, "[%s,%d] %s:%s", "null", iLine, pszFuncNam == nullptr ? "" : pszFuncNam, line);
}

namespace {

// The password from master key 0 of the old domain: the key goes to "get_ssl_passwd_by_key" on standard
// input only, with the run log's reply printing off, and is wiped right after.
int ssl_passwd_by_master_key(char *passwd, int len) {
  KL_MK_INFO_STRU info{};
  char key[kMasterKeyCap + 1] = {0};
  uint32_t key_len = kMasterKeyCap;
  int ret = NORVANE_TESK_GetMkInfo(kOldKeyDomain, kOldKeyId, &info, reinterpret_cast<unsigned char *>(key), &key_len);
  size_t n = ret == 0 && key_len <= kMasterKeyCap ? strnlen(key, key_len) : 0;
  key[n] = '\0';
  if (n == 0) {
    wipe3(key, sizeof(key));
    ORU_LOG(ORU_LOG_ERROR, "norvane tesk get mk info failed %d", ret);
    return 1;
  }
  char dir[256];
  shell_rsp rsp;
  memset(&rsp, 0, sizeof(rsp));
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) {
    wipe3(key, sizeof(key));
    return 1;
  }
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh get_ssl_passwd_by_key";
  pthread_mutex_lock(&g_log_print_lock);
  g_log_print = 0;
  shell_operate_with_private_param(cmd.c_str(), &rsp, 600, key, static_cast<int>(n));
  g_log_print = 1;
  pthread_mutex_unlock(&g_log_print_lock);
  wipe3(key, sizeof(key));
  size_t plen = strnlen(rsp.value, kPasswdLen - 1);
  int result = 0;
  if (rsp.status != 0 || plen == 0 || plen + 1 > static_cast<size_t>(len)) {
    ORU_LOG(ORU_LOG_ERROR, "get ssl passwd by key failed");
    result = 1;
  } else {
    memcpy(passwd, rsp.value, plen);
    passwd[plen] = '\0';
  }
  wipe3(&rsp, sizeof(rsp));
  return result;
}

}  // namespace

int get_uvo_ssl_passwd(char *passwd, int len) {
  if (passwd == nullptr || len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "passswd = NULL");
    return 1;
  }
  shell_rsp rsp;
  memset(&rsp, 0, sizeof(rsp));
  if (nrv_core::handle_script("get_ssl_passwd", &rsp, true) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run shell operate");
    wipe3(&rsp, sizeof(rsp));
    return 1;
  }
  char cipher[256];
  size_t clen = strnlen(rsp.value, sizeof(cipher) - 1);
  memcpy(cipher, rsp.value, clen);
  cipher[clen] = '\0';
  wipe3(&rsp, sizeof(rsp));
  if (clen == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid shell return value");
    return 1;
  }
  char *plain = nullptr;
  uint32_t plain_len = 0;
  int ret = TESKA_Decrypt(kTlsKeyDomain, cipher, static_cast<uint32_t>(clen), &plain, &plain_len);
  wipe3(cipher, sizeof(cipher));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_WARN, "tesk agent decrypt failed %d, try to use the old version of the key decryption", ret);
    return ssl_passwd_by_master_key(passwd, len);
  }
  int result = 0;
  if (plain_len == 0 || plain_len + 1 > static_cast<uint32_t>(len)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid shell return value");
    result = 1;
  } else {
    memcpy(passwd, plain, plain_len + 1);
  }
  wipe3(plain, plain_len + 1);
  free(plain);
  return result;
}

int create_openssl_ctx() {
  std::string conf = ssl_path("uvo_ssl_protocol.conf");
  char *protocol = nullptr;
  if (get_conf_var(conf.c_str(), "ssl.protocol", &protocol) != 0 || protocol == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get ssl protocol from %s file.", conf.c_str());
    ssl_error_log_print();
    return 1;
  }
  char proto[16];
  snprintf(proto, sizeof(proto), "%s", protocol);
  free(protocol);
  ORU_LOG(ORU_LOG_INFO, "support ssl protocol %s", proto);
  SSL_CTX *ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ssl ctx new failed");
    return 1;
  }
  if (strcmp(proto, "SSLv3") == 0) {
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1);
    ORU_LOG(ORU_LOG_INFO, "remove sslv2, sslv3 and tlsv1");
  }
  char *cipher = nullptr;
  std::string cipher_list;
  if (get_conf_var(conf.c_str(), "ssl.cipher", &cipher) == 0 && cipher != nullptr) {
    cipher_list.assign(cipher, strnlen(cipher, 1023));
    free(cipher);
    ORU_LOG(ORU_LOG_INFO, "support ssl cipher_list %s", cipher_list.c_str());
  } else {
    cipher_list = kDefaultCipher;
    ORU_LOG(ORU_LOG_INFO, "use default ssl cipher_list %s", cipher_list.c_str());
  }
  int ret = SSL_CTX_set_cipher_list(ctx, cipher_list.c_str());
  if (ret != 1) {
    ORU_LOG(ORU_LOG_ERROR, "set cipher failed, ret=%d", ret);
    ssl_error_log_print();
    SSL_CTX_free(ctx);
    p_g_openssl_ctx = nullptr;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "set ssl cipher sucess");
  // A management connection mostly waits (for its request, or for a storage process's answer to it):
  // its record buffers are given back whenever they are empty and taken again for the next record,
  // instead of 30-odd KiB kept per connection for its whole life.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // No session is ever resumed (the session cache is off): without this, a ticket would still be made
  // and sent on every connection (two under TLS 1.3, with their key derivations), for nothing, and a
  // client could resume with it all the same.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  p_g_openssl_ctx = ctx;
  return 0;
}

namespace {

// OpenSSL's reason for the first error in the thread's queue (the cause; later entries name the calls
// it went through), left in the queue for ssl_error_log_print.
const char *ssl_first_reason() {
  unsigned long err = ERR_peek_error();
  const char *reason = err != 0 ? ERR_reason_error_string(err) : nullptr;
  return reason != nullptr ? reason : "no reason given";
}

}  // namespace

int load_certificate_file(const char *user_cert, const char *user_key, const char *client_cert, const char *uvk_key,
                          const char *root_key, char *passwd, int check_flag) {
  SSL_CTX *ctx = p_g_openssl_ctx;
  if (ctx == nullptr || passwd == nullptr) return DA_ERR_PARA;
  SSL_CTX_set_default_passwd_cb(ctx, passwd_cb);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, passwd);
  int result = 1;
  int ret;
  if ((ret = SSL_CTX_use_certificate_chain_file(ctx, user_cert)) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "load CA for self failed, ret=%d, file name = %s: %s", ret, user_cert, ssl_first_reason());
  } else if ((ret = SSL_CTX_use_PrivateKey_file(ctx, user_key, SSL_FILETYPE_PEM)) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "load private key failed, ret=%d, file name = %s: %s", ret, user_key, ssl_first_reason());
  } else if ((ret = SSL_CTX_check_private_key(ctx)) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "check private key failed, ret=%d, file name = %s: %s", ret, user_key,
            ssl_first_reason());
  } else {
    SSL_CTX_set_verify(ctx, check_flag != 0 ? (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT) : SSL_VERIFY_NONE,
                       nullptr);
    SSL_CTX_set_verify_depth(ctx, 4);
    if ((ret = SSL_CTX_load_verify_locations(ctx, root_key, nullptr)) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "load trust rootCAs failed, ret=%d, file name = %s: %s", ret, root_key,
              ssl_first_reason());
    } else if (file_exists(client_cert) && (ret = SSL_CTX_load_verify_locations(ctx, client_cert, nullptr)) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "load trust CAs failed, ret=%d, file name = %s: %s", ret, client_cert,
              ssl_first_reason());
    } else if (file_exists(uvk_key) && (ret = SSL_CTX_load_verify_locations(ctx, uvk_key, nullptr)) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "load trust uvk_key failed, ret=%d, file name = %s: %s", ret, uvk_key,
              ssl_first_reason());
    } else {
      // Only the product's own CA and peer certificates are trusted: the system's default CA store
      // is deliberately not loaded.
      result = 0;
    }
  }
  // The password stays with the caller; the context must not keep a pointer to it.
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  if (result != 0) ssl_error_log_print();
  return result;
}

int openssl_init(int check_flag) {
  char passwd[kPasswdLen] = {0};
  auto fail = [&](const char *text) {
    ORU_LOG(ORU_LOG_ERROR, "%s", text);
    wipe3(passwd, sizeof(passwd));
    return 1;
  };
  int ret = NORVANE_TESK_Initialize("UVO");
  if (ret != 0) {
    // The key-management log holds the detail; a refused start names the cause itself, a missing
    // setting first, as every missing setting is named.
    const char *missing_from = NORVANE_TESK_KdfMissingFrom();
    if (missing_from[0] != '\0') {
      ORU_LOG(ORU_LOG_ERROR, "NORVANE_TESK_Initialize failed %d: %s: %s", ret,
              OruSettingMissing(NORVANE_TESK_KDF_SETTING, missing_from).c_str(), NORVANE_TESK_InitFailure());
    } else {
      ORU_LOG(ORU_LOG_ERROR, "NORVANE_TESK_Initialize failed %d: %s", ret, NORVANE_TESK_InitFailure());
    }
    return fail("openssl init failed");
  }
  if (NORVANE_TESK_KdfIsShipped() == 1) {
    ORU_LOG(ORU_LOG_INFO, "tesk_kdf_constant: the key store uses the constant this build ships");
  }
  std::string primary = nrv_rooted("/opt/norvane/agent/conf/tesk/conf/primary_ks.key");
  std::string standby = nrv_rooted("/opt/norvane/agent/conf/tesk/bkp/standby_ks.key");
  ret = TESKA_Init(TESKA_LOG, primary.c_str(), standby.c_str());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "initialize tesk agent failed %d", ret);
    return fail("openssl init failed");
  }
  if (p_g_openssl_ctx != nullptr) return fail("error, openssl_init but p_g_openssl_ctx not safe");
  if (get_uvo_ssl_passwd(passwd, sizeof(passwd)) != 0) return fail("get uvo ssl passwd failed");
  ret = OPENSSL_init_ssl(0, nullptr);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to SSL_library_init, ret=%d", ret);
    return fail("openssl init failed");
  }
  load_highrisk_type();
  get_val_sys_openssl_high_risk_switch();
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // The install's fixed paths: a failing load names its own file.
  ORU_LOG(ORU_LOG_DEBUG, "USER_CERT_FILE=%s, USER_KEY_FILE=%s, CLIENT_KEY_FILE=%s, UVI_RISK_PUBKEY_FILE=%s",
          ssl_path("uvo_server.cer").c_str(), ssl_path("uvo_server.key").c_str(), ssl_path("uvi_server.cer").c_str(),
          ssl_path("uvi_risk_pubKey.pem").c_str());
  {
    nrv_core::MutexGuard lock(g_openssl_ctx_update_lock);
    if (nrv_core::build_ctx(passwd, check_flag) == nullptr) {
      ssl_error_log_print();
      return fail("fail to load_certificate_file for openssl init");
    }
  }
  if (check_flag == 1) {
    if (update_ctx_verify_check_time(0) != 0) ORU_LOG(ORU_LOG_ERROR, "update ctx verify check time  fail~~");
    ctx_verify_alarm_send(g_agent_sys_val.sys_openssl_ctx_verify_check_time, 1);
  }
  wipe3(passwd, sizeof(passwd));
  ORU_LOG(ORU_LOG_INFO, "openssl init sucessful...............");
  return 0;
}

// The gRPC server takes the key in PKCS#8. The new key is built in memory and put in place whole
// (temporary file, fsync, rename, 0600), so a failed conversion or write leaves the old key file as it
// was; the step then fails.
int convert_pkcs8_cer_for_grpc() {
  std::string out_path = ssl_path("uvo_server_pkcs8.key");
  std::string in_path = ssl_path("uvo_server.key");
  char passwd[kPasswdLen] = {0};
  FILE *in = fopen(in_path.c_str(), "re");
  EVP_PKEY *pkey = nullptr;
  BIO *mem = nullptr;
  bool converted = false;
  // The run log too, so that a start this stops names the cause.
  auto failed = [&](const char *line, const std::string &cause) {
    if (line[0] != '\0') oru_syslog(6, "%s", line);
    ORU_LOG(ORU_LOG_ERROR, "the gRPC key %s could not be made from %s: %s", out_path.c_str(), in_path.c_str(),
            cause.c_str());
  };
  if (in == nullptr) {
    const int err = errno;
    oru_syslog(6, "BIO inFile open fail or cipher is null!,%s", in_path.c_str());
    failed("", std::string("it cannot be opened (") + strerror(err) + ")");
  } else if (get_uvo_ssl_passwd(passwd, sizeof(passwd)) != 0) {
    failed("Pem file Decrypt failed!", "its password could not be read");
  } else if ((pkey = PEM_read_PrivateKey(in, nullptr, nullptr, passwd)) == nullptr) {
    failed("read bio pri key failed!", std::string("it is no key its password opens (") + ssl_first_reason() + ")");
  } else if ((mem = BIO_new(BIO_s_secmem())) == nullptr) {
    failed("BIO output file create failed!", "no memory for the new key");
  } else if (PEM_write_bio_PKCS8PrivateKey(mem, pkey, EVP_aes_256_cbc(), nullptr, 0, nullptr, passwd) != 1) {
    // PBES2 with AES-256-CBC and the library's default iteration count (2,048) and PRF.
    failed("encrypt pkcs8 contents failed", std::string("PKCS#8 encryption failed (") + ssl_first_reason() + ")");
  } else {
    converted = true;
  }
  wipe3(passwd, sizeof(passwd));
  EVP_PKEY_free(pkey);
  if (in != nullptr) fclose(in);
  int result = 1;
  if (converted) {
    char *data = nullptr;
    long len = BIO_get_mem_data(mem, &data);
    if (len <= 0) {
      failed("encrypt pkcs8 contents failed", "PKCS#8 encryption gave no bytes");
    } else if (OruTempFileResult r = OruReplaceFile(out_path, data, static_cast<size_t>(len), 0600); r.err != 0) {
      oru_syslog(6, "BIO output file create failed!,%s (%s, errno %d)", out_path.c_str(), r.step, r.err);
      // The run log too, so that a start it stops names the cause (a read-only folder, a full disk).
      ORU_LOG(ORU_LOG_ERROR, "the gRPC key %s could not be written (%s: %s)", out_path.c_str(), r.step,
              strerror(r.err));
    } else {
      oru_syslog(6, "grpc pkcs8 file was generated!");
      result = 0;
    }
  }
  BIO_free(mem);
  return result;
}

namespace {

// The start waits for the key store while another process holds its lock: the person who started the
// agent is told why nothing happens.
void say_key_store_wait(int holder_pid) {
  ORU_LOG(ORU_LOG_WARN, "start waits for the key store's lock, held by process %d", holder_pid);
  fprintf(stderr, "norvane_agent: start waits for the key store's lock, held by process %d\n", holder_pid);
  std::fflush(stderr);
}

}  // namespace

int InitUvoOpenSsl() {
  nrv_core::ctx_list_init();
  Norvane_Set_Pro_Lock_Wait_Notice(say_key_store_wait);
  int rc = openssl_init(g_agent_sys_val.sys_openssl_ctx_verify);
  Norvane_Set_Pro_Lock_Wait_Notice(nullptr);
  if (rc != 0) return 1;
  return convert_pkcs8_cer_for_grpc();
}

namespace {

SSL *handshake(int sockfd, bool server) {
  if (sockfd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid fd(%d)", sockfd);
    return nullptr;
  }
  nrv_core::MutexGuard lock(g_openssl_ctx_update_lock);
  if (p_g_openssl_ctx == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_g_openssl_ctx is null pointer");
    return nullptr;
  }
  SSL *ssl = SSL_new(p_g_openssl_ctx);
  if (ssl == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", server ? "server, SSL_new(p_g_openssl_ctx) failed" : "SSL_new(ctx) failed");
    ssl_error_log_print();
    ++g_openssl_fail_time;
    ssl_error_exit();
    return nullptr;
  }
  g_openssl_fail_time = 0;
  int ret = SSL_set_fd(ssl, sockfd);
  bool ok = false;
  if (ret != 1) {
    ORU_LOG(ORU_LOG_ERROR, "SSL_set_fd fail, ret=%d", ret);
  } else {
    ret = server ? SSL_accept(ssl) : SSL_connect(ssl);
    if (ret != 1) {
      ORU_LOG(ORU_LOG_ERROR, "Handshake Error %d", SSL_get_error(ssl, ret));
      ORU_LOG(ORU_LOG_ERROR, "%s", server ? "ssl accept error." : "ssl connect error");
    } else {
      long verify = SSL_get_verify_result(ssl);
      bool check = server || g_agent_sys_val.sys_openssl_ctx_verify == 1;
      if (check && verify != X509_V_OK) {
        ORU_LOG(ORU_LOG_ERROR, "Certificate verification error: %ld", verify);
      } else {
        ok = true;
      }
    }
  }
  if (!ok) {
    ssl_error_log_print();
    norvane_ssl_free(ssl);
    return nullptr;
  }
  return ssl;
}

}  // namespace

SSL *openssl_accept(int sockfd) { return handshake(sockfd, true); }

SSL *openssl_accept_prepare(int sockfd) {
  if (sockfd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid fd(%d)", sockfd);
    return nullptr;
  }
  SSL *ssl = nullptr;
  {
    // The connection holds its own reference to the context, so a replacement may go ahead while the
    // handshake runs.
    nrv_core::MutexGuard lock(g_openssl_ctx_update_lock);
    if (p_g_openssl_ctx == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "p_g_openssl_ctx is null pointer");
      return nullptr;
    }
    ssl = SSL_new(p_g_openssl_ctx);
    if (ssl == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "server, SSL_new(p_g_openssl_ctx) failed");
      ssl_error_log_print();
      ++g_openssl_fail_time;
      ssl_error_exit();
      return nullptr;
    }
    g_openssl_fail_time = 0;
  }
  int ret = SSL_set_fd(ssl, sockfd);
  if (ret != 1) {
    ORU_LOG(ORU_LOG_ERROR, "SSL_set_fd fail, ret=%d", ret);
    ssl_error_log_print();
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return ssl;
}

int openssl_accept_continue(SSL *ssl) {
  ERR_clear_error();
  int ret = SSL_do_handshake(ssl);
  if (ret != 1) {
    int code = SSL_get_error(ssl, ret);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return 1;
    // One line per refused peer, saying who and why: a person whose client is refused finds it.
    char peer[80] = "an unknown peer";
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (getpeername(SSL_get_fd(ssl), reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
      char host[64] = "";
      char port[8] = "";
      if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof(host), port, sizeof(port),
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        snprintf(peer, sizeof(peer), "%s port %s", host, port);
      }
    }
    unsigned long err = ERR_peek_last_error();
    const char *reason = err != 0 ? ERR_reason_error_string(err) : nullptr;
    if (reason == nullptr) {
      reason = code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN ? "the peer closed the connection"
                                                                          : "no reason given";
    }
    ORU_LOG(ORU_LOG_ERROR, "Handshake Error %d: ssl accept error. peer %s: %s", code, peer, reason);
    ssl_error_log_print();
    return -1;
  }
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    ORU_LOG(ORU_LOG_ERROR, "Certificate verification error: %ld", verify);
    ssl_error_log_print();
    return -1;
  }
  return 0;
}

SSL *openssl_connect(int sockfd) { return handshake(sockfd, false); }

namespace {

// What tells a read loop from a write loop: its words in the log lines, the code that means the peer
// kept it waiting, and the level of the line about a pass after the first.
struct SslPass {
  const char *verb;  // "read", "write"
  const char *done;  // "read", "written"
  int want;
  int progress_level;
  bool fail_shows_len;
};

constexpr SslPass kReadPass{"read", "read", SSL_ERROR_WANT_READ, ORU_LOG_DEBUG, false};
constexpr SslPass kWritePass{"write", "written", SSL_ERROR_WANT_WRITE, ORU_LOG_INFO, true};

// Moves len bytes through io(offset, count) in as many passes as the peer needs; the bytes moved before
// the first pass that failed (logged).
template <typename Io>
uint32_t ssl_all(SSL *ssl, uint32_t len, const SslPass &way, Io io) {
  uint32_t total = 0;
  for (int pass = 1; total < len; ++pass) {
    int n = io(total, static_cast<int>(len - total));
    int code = SSL_get_error(ssl, n);
    if (code == SSL_ERROR_NONE && n > 0) {
      total += static_cast<uint32_t>(n);
      if (pass > 1) {
        ORU_LOG(way.progress_level, "the %d time %s data len=%u, total_bytes_%s=%u", pass, way.verb, n, way.done,
                total);
      }
      continue;
    }
    if (code == way.want) {
      ORU_LOG(ORU_LOG_ERROR, "%s, %s data wait timeout, ssl_code=%d, len=%u", strerror(errno), way.verb, code, len);
    } else {
      ssl_error_log_print();
      if (way.fail_shows_len) {
        ORU_LOG(ORU_LOG_ERROR, "%s data fail, ssl_code=%d, len=%u", way.verb, code, len);
      } else {
        ORU_LOG(ORU_LOG_ERROR, "%s data fail, ssl_code=%d", way.verb, code);
      }
    }
    break;
  }
  return total;
}

}  // namespace

uint32_t openssl_read(SSL *ssl, void *p_buf, uint32_t len) {
  if (ssl == nullptr || p_buf == nullptr) return 0;
  auto *p = static_cast<unsigned char *>(p_buf);
  return ssl_all(ssl, len, kReadPass, [&](uint32_t at, int n) { return SSL_read(ssl, p + at, n); });
}

uint32_t openssl_write(SSL *ssl, void *p_buf, uint32_t len) {
  if (ssl == nullptr || p_buf == nullptr) return 0;
  const auto *p = static_cast<const unsigned char *>(p_buf);
  return ssl_all(ssl, len, kWritePass, [&](uint32_t at, int n) { return SSL_write(ssl, p + at, n); });
}

void norvane_ssl_free(SSL *p_ssl) {
  if (p_ssl == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error, input parameter ssl is null pointer");
    return;
  }
  SSL_shutdown(p_ssl);
  SSL_free(p_ssl);
}
