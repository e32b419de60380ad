// The one gRPC channel to the management service: mutual TLS with the node's certificate chain and
// key, trust in the management service's certificate (primary, then backup), cached while READY.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "bindrule/dest_rule.h"
#include "report/grpc_channel_internal.h"
#include "report/uvo_grpc.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

namespace {

std::string g_managerAddr;
std::string g_serverCertPath;
std::string g_serverCertPathBak;
std::string g_rootCertPath;
std::string g_clientKeyPath;
passwd_cb g_passwd_cb = nullptr;
std::map<std::string, std::shared_ptr<grpc::Channel>> g_channelMap;
std::mutex g_channelMapMutex;
int g_connectWaitMs = 5000;

// The common name last read, with the identity of the certificate file it was read from. Every
// creation attempt asks for the name (both attempts the primary's), and while the management service
// is away that is two shell pipes with openssl per heartbeat: the tool runs again only when the file
// is another one or has changed.
struct CnCache {
  bool valid = false;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::string cn;

  bool Matches(const std::string &p, const struct stat &st) const {
    return valid && p == path && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
  }
  void Store(const std::string &p, const struct stat &st, const char *name) {
    valid = true;
    path = p;
    dev = st.st_dev;
    ino = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
    ctime = st.st_ctim;
    cn = name;
  }
};
std::mutex g_cnMutex;
CnCache g_cnCache;

constexpr int kPasswdBufLen = 1024;
constexpr int kCnBufLen = 1024;

// Overwrites a text holding key material before it is released.
void Wipe(std::string &text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string GetFileContents(const std::string &path) {
  if (path.empty()) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The key as unencrypted PKCS#8 PEM, in memory only; empty after any failure.
std::string GetDecryptFileContents(const std::string &path) {
  std::string result;
  if (path.empty()) return result;
  BIO *in = BIO_new(BIO_s_file());
  BIO *out = BIO_new(BIO_s_secmem());
  EVP_PKEY *pkey = nullptr;
  PKCS8_PRIV_KEY_INFO *p8 = nullptr;
  char passwd[kPasswdBufLen] = {0};
  do {
    if (in == nullptr || out == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "BIO file create failed!");
      break;
    }
    if (BIO_read_filename(in, path.c_str()) <= 0) {
      ORU_LOG(ORU_LOG_ERROR, "BIO read file failed :%s", path.c_str());
      break;
    }
    if (g_passwd_cb == nullptr || g_passwd_cb(passwd, kPasswdBufLen) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Pem file Decrypt failed!");
      break;
    }
    passwd[kPasswdBufLen - 1] = '\0';
    pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, passwd);
    OPENSSL_cleanse(passwd, sizeof(passwd));
    if (pkey == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "Pem read bio private key failed!");
      break;
    }
    p8 = EVP_PKEY2PKCS8(pkey);
    if (p8 == nullptr || PEM_write_bio_PKCS8_PRIV_KEY_INFO(out, p8) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "pkcs8 pem file load failed:%d", 0);
      break;
    }
    char *data = nullptr;
    long len = BIO_get_mem_data(out, &data);
    if (data == nullptr || len <= 0) {
      ORU_LOG(ORU_LOG_ERROR, "pkcs8 pem file load failed:%d", 0);
      break;
    }
    result.assign(data, static_cast<size_t>(len));
    ORU_LOG(ORU_LOG_INFO, "pkcs8 pem file load success:%ld,%zu", len, result.size());
  } while (false);
  OPENSSL_cleanse(passwd, sizeof(passwd));
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(pkey);
  BIO_free(in);
  BIO_free(out);  // secure memory: cleared when freed
  return result;
}

void grpc_log_to_inner_log_fun(gpr_log_func_args *args) {
  if (args == nullptr || args->severity < GPR_LOG_SEVERITY_ERROR) return;
  ORU_LOG(ORU_LOG_ERROR, "grpc fail @file=%s, @line=%d, @message=%s", args->file, args->line, args->message);
}

// The management service as a peer of the echo lines (utility/oru_peer.h).
std::string PeerName() { return "grpc " + g_managerAddr; }

// One creation attempt with trust anchor certPath. True when a READY channel is cached.
bool TryCreateChannel(const std::string &certPath) {
  oru_peer_try();
  // The management service may be away for long (and is, in a sandbox): said once per change, not on
  // every report that needs the channel.
  const std::string peer = PeerName();
  char cn[kCnBufLen] = {0};
  if (get_cn(cn, sizeof(cn)) != 0) {
    ORU_LOG(ORU_LOG_WARN, "get_cn fail");
    return false;
  }
  ORU_LOG(ORU_LOG_INFO, "cn is [%s]", cn);
  std::string rootCert = GetFileContents(certPath);
  // A missing or empty anchor would leave the peer unchecked: the attempt fails rather than making
  // a channel whose reports and reboot flag anybody could answer.
  if (rootCert.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "trust anchor %s missing or empty, no channel made with it", certPath.c_str());
    return false;
  }
  std::string key = g_passwd_cb != nullptr ? GetDecryptFileContents(g_clientKeyPath) : GetFileContents(g_clientKeyPath);
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = rootCert;
  options.pem_private_key = key;
  options.pem_cert_chain = GetFileContents(g_rootCertPath);
  Wipe(key);
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::SslCredentials(options);
  Wipe(options.pem_private_key);
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(cn);
  std::shared_ptr<grpc::Channel> channel;
  if (creds != nullptr) channel = grpc::CreateCustomChannel(g_managerAddr, creds, args);
  if (channel == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "channel = null");
    return false;
  }
  channel->GetState(true);
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::milliseconds(g_connectWaitMs));
  if (channel->GetState(true) != GRPC_CHANNEL_READY) {
    ORU_LOG(oru_peer_failed(peer.c_str(), ORU_LOG_ERROR), "create channel fail [%s]", certPath.c_str());
    return false;
  }
  if (oru_peer_reached(peer.c_str())) ORU_LOG(ORU_LOG_INFO, "channel to %s ready again", g_managerAddr.c_str());
  g_channelMap[g_managerAddr] = channel;
  return true;
}

}  // namespace

void init_grpc_log() { gpr_set_log_function(grpc_log_to_inner_log_fun); }

void set_uvo_channel_cert(const char *serCertPath, const char *rootCertPath, const char *clientKeyPath,
                          const char *serCertPathBak) {
  if (serCertPath != nullptr) g_serverCertPath = serCertPath;
  if (rootCertPath != nullptr) g_rootCertPath = rootCertPath;
  if (clientKeyPath != nullptr) g_clientKeyPath = clientKeyPath;
  if (serCertPathBak != nullptr) g_serverCertPathBak = serCertPathBak;
}

void set_passwd_cb(passwd_cb cb) { g_passwd_cb = cb; }

void set_manager_addr(const char *managerAddr) {
  if (managerAddr == nullptr) return;
  std::lock_guard<std::mutex> lock(g_channelMapMutex);
  g_managerAddr = managerAddr;
}

void destroy_client_channels() {
  std::lock_guard<std::mutex> lock(g_channelMapMutex);
  g_channelMap.clear();
}

int init_manager_grpc_channel() {
  // A target a sandbox may not reach gets no channel, with either anchor, before a key is read: the rule
  // says so once.
  if (!nrv_dest_text_check(g_managerAddr.c_str(), "no channel made")) {
    oru_peer_try();
    (void)oru_peer_failed(PeerName().c_str(), ORU_LOG_ERROR);
    return UVO_GRPC_CREATE_POOL_FAIL;
  }
  if (TryCreateChannel(g_serverCertPath)) return UVO_GRPC_OK;
  if (TryCreateChannel(g_serverCertPathBak)) return UVO_GRPC_OK;
  return UVO_GRPC_CREATE_POOL_FAIL;
}

std::shared_ptr<grpc::Channel> get_manager_grpc_channel() {
  std::lock_guard<std::mutex> lock(g_channelMapMutex);
  std::shared_ptr<grpc::Channel> channel = g_channelMap[g_managerAddr];
  oru_peer_try();
  if (channel != nullptr) return channel;
  g_channelMap.clear();
  if (init_manager_grpc_channel() != UVO_GRPC_OK) return nullptr;
  return g_channelMap[g_managerAddr];
}

int get_cn(char *cn, int len) {
  if (cn == nullptr || len <= 0) return UVO_GRPC_GET_CN_ERROR;
  cn[0] = '\0';
  std::lock_guard<std::mutex> lock(g_cnMutex);
  struct stat st {};
  const bool known = stat(g_serverCertPath.c_str(), &st) == 0;
  if (known && g_cnCache.Matches(g_serverCertPath, st)) {
    snprintf(cn, static_cast<size_t>(len), "%s", g_cnCache.cn.c_str());
    return UVO_GRPC_OK;
  }
  std::string path = OruShellQuote(g_serverCertPath);
  if (path.empty()) return UVO_GRPC_GET_CN_ERROR;  // a path no shell word can carry
  std::string cmd = "LD_LIBRARY_PATH=/lib64 openssl x509 -noout -subject -nameopt multiline -in " + path +
                    " | sed -n 's/ *commonName *= //p'";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return UVO_GRPC_GET_CN_ERROR;
  char line[kCnBufLen] = {0};
  if (fgets(line, sizeof(line), pipe) != nullptr) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    snprintf(cn, static_cast<size_t>(len), "%s", line);
  }
  pclose(pipe);
  // No name (no file, a tool that failed) is asked for again next time.
  if (known && line[0] != '\0') g_cnCache.Store(g_serverCertPath, st, line);
  return UVO_GRPC_OK;
}

void grpc_channel_TEST_set_connect_wait_ms(int ms) { g_connectWaitMs = ms; }
