// The files that hold secrets (the TLS key password, a service's password, the gRPC key) are replaced
// whole: a failed write or conversion leaves the old file as it was.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_high_risk.h"
#include "core/agent_tls.h"
#include "core/outbound_test_support.h"
#include "teska/teska.h"
#include "utility/oru_log.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_outbound_test::LaidRoot;
using nrv_outbound_test::read_file;
using nrv_outbound_test::write_file;

const char kOld[] = "old contents, whole\n";

// Files in the folder of path whose names begin with its base name and something more: leftovers.
int Leftovers(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash);
  std::string base = path.substr(slash + 1);
  int n = 0;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name.size() > base.size() && name.rfind(base, 0) == 0) ++n;
  }
  if (d != nullptr) closedir(d);
  return n;
}

// The password the laid root's TLS key opens with: stored again by the TLS key password's case, so that
// the gRPC key's, which reads it back through the handle script (answered from the stored file), opens
// the key.
std::string g_tls_password;

// Each case lays a whole sandbox root (key store and TLS material made by the tools), which takes most
// of its 10 to 20 s on a loaded machine.
class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    root_.Lay(20000, "keyfiles");
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    ASSERT_EQ(TESKA_Init(nullptr, (root_.root() + "/opt/norvane/agent/conf/tesk/conf/primary_ks.key").c_str(),
                         (root_.root() + "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key").c_str()),
              0);
    std::string cipher = read_file(root_.agent(UVO_SSL_PASSWORD_FILE));
    cipher = cipher.substr(0, cipher.find('\n'));
    char *plain = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(TESKA_Decrypt(50, cipher.c_str(), static_cast<uint32_t>(cipher.size()), &plain, &len), 0);
    g_tls_password.assign(plain, len);
    free(plain);
  }
  LaidRoot root_;
};

struct KeyFileCase {
  const char *name;
  std::function<std::string(const LaidRoot &)> path;
  std::function<int(const std::string &path)> write;
};

const KeyFileCase kKeyFiles[] = {
    {"TLS key password", [](const LaidRoot &r) { return r.agent(UVO_SSL_PASSWORD_FILE); },
     [](const std::string &) { return update_uvo_password_file(g_tls_password.c_str()); }},
    {"service password", [](const LaidRoot &r) { return r.root() + "/rep_ssl_passwd"; },
     [](const std::string &p) { return update_service_password_file("S3cret-pass", 7, p.c_str()); }},
    {"gRPC key", [](const LaidRoot &r) { return r.agent("conf/ssl/uvo_server_pkcs8.key"); },
     [](const std::string &) { return convert_pkcs8_cer_for_grpc(); }},
};

TEST_F(KeyFiles, FailedWriteLeavesTheOldFileWhole) {
  for (const KeyFileCase &c : kKeyFiles) {
    SCOPED_TRACE(c.name);
    std::string path = c.path(root_);
    write_file(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    {
      oru_test::FileSizeLimit full(8);  // every new file stops at 8 bytes
      oru_log_reason_reset();
      EXPECT_NE(c.write(path), 0);
    }
    // A start stopped by it names the cause (on standard error, from the run log's reason).
    char reason[512];
    EXPECT_TRUE(oru_log_reason(reason, sizeof reason));
    EXPECT_NE(std::string(reason).find(strerror(EFBIG)), std::string::npos) << reason;
    EXPECT_EQ(read_file(path), kOld);
    EXPECT_EQ(Leftovers(path), 0);
    ASSERT_EQ(c.write(path), 0);
    std::string now = read_file(path);
    EXPECT_NE(now, kOld);
    EXPECT_GT(now.size(), 8u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Leftovers(path), 0);
  }
}

// A key the conversion can't read fails the step, says why and leaves the last good gRPC key in place.
TEST_F(KeyFiles, UnreadableSourceKeyKeepsTheGrpcKey) {
  std::string out = root_.agent("conf/ssl/uvo_server_pkcs8.key");
  ASSERT_EQ(convert_pkcs8_cer_for_grpc(), 0);
  std::string good = read_file(out);
  ASSERT_NE(good.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
  write_file(root_.agent("conf/ssl/uvo_server.key"), "-----BEGIN PRIVATE KEY-----\ngarbage\n");
  oru_log_reason_reset();
  EXPECT_EQ(convert_pkcs8_cer_for_grpc(), 1);
  // A start stopped by it names the cause.
  char reason[512];
  EXPECT_TRUE(oru_log_reason(reason, sizeof reason));
  EXPECT_NE(std::string(reason).find("could not be made from " + root_.agent("conf/ssl/uvo_server.key") +
                                     ": it is no key its password opens ("),
            std::string::npos)
      << reason;
  EXPECT_EQ(read_file(out), good);
  EXPECT_EQ(Leftovers(out), 0);
}

}  // namespace
