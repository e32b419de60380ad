#include "handlers/file_transfer.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

constexpr const char *kTmpTarget = "/tmp/service/dr/update/tmpwwnfile";
constexpr const char *kCertTarget = "/opt/kelvane/agent/CertInfo.zip";

std::vector<uint8_t> TransferBody(const std::string &name, const std::string &content, uint32_t announced) {
  std::vector<uint8_t> b(UVI_TRANSFER_FILE_HEAD_LEN + content.size(), 0);
  memcpy(b.data(), &announced, 4);
  memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), UVI_TRANSFER_FILE_NAME_LEN));
  memcpy(b.data() + UVI_TRANSFER_FILE_HEAD_LEN, content.data(), content.size());
  return b;
}
std::vector<uint8_t> TransferBody(const std::string &name, const std::string &content) {
  return TransferBody(name, content, static_cast<uint32_t>(content.size()));
}

int Transfer(std::vector<uint8_t> body) {
  norvane_agent_req_hdr req{0xF38, static_cast<uint32_t>(body.size()), 15, body.data()};
  norvane_agent_rsp_hdr rsp{};
  uvi_transfer_file_to_local(&req, &rsp);
  EXPECT_EQ(0u, rsp.length);
  return rsp.status;
}

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    std::filesystem::create_directories(root_.Path("/tmp/service/dr/update"));
  }
  conf_test::Root root_{conf_test::Lay::kNone};
};

TEST_F(FileTransfer, RefusedBodiesWriteNothing) {
  std::vector<uint8_t> cut = TransferBody(kTmpTarget, "");
  cut.pop_back();
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
  } cases[] = {
      {"259 bytes", cut},
      {"allowed name with .bak", TransferBody(std::string(kTmpTarget) + ".bak", "x")},
      {"name not allowed", TransferBody("/etc/passwd", "x")},
      {"relative parts", TransferBody("/tmp/service/dr/update/../update/tmpwwnfile", "x")},
      {"content beyond the body", TransferBody(kTmpTarget, "abc", 4)},
      {"10,000,001 bytes", TransferBody(kTmpTarget, std::string(UVI_TRANSFER_FILE_MAX_CONTENT + 1, 'z'))},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DA_ERR_PARA, Transfer(c.body));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.Path(kTmpTarget)));
  norvane_agent_rsp_hdr rsp{};
  uvi_transfer_file_to_local(nullptr, &rsp);
  EXPECT_EQ(DA_ERR_PARA, rsp.status);
}

TEST_F(FileTransfer, ReplacesTheTargetWhole) {
  // An empty body creates the file, 0600.
  ASSERT_EQ(0, Transfer(TransferBody(kTmpTarget, "")));
  struct stat st;
  ASSERT_EQ(0, stat(root_.Path(kTmpTarget).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0, st.st_size);

  // A longer old file leaves no tail, and keeps its mode.
  root_.Write(kCertTarget, std::string(100, 'o'), 0644);
  ASSERT_EQ(0, Transfer(TransferBody(kCertTarget, std::string("PK\0\1new", 7))));
  EXPECT_EQ(std::string("PK\0\1new", 7), root_.Read(kCertTarget));
  ASSERT_EQ(0, stat(root_.Path(kCertTarget).c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);

  // The largest content is taken whole.
  std::string big(UVI_TRANSFER_FILE_MAX_CONTENT, 'b');
  ASSERT_EQ(0, Transfer(TransferBody(kTmpTarget, big)));
  EXPECT_EQ(static_cast<uintmax_t>(UVI_TRANSFER_FILE_MAX_CONTENT), std::filesystem::file_size(root_.Path(kTmpTarget)));

  // No temporary file stays behind.
  for (const auto &e : std::filesystem::directory_iterator(root_.Path("/tmp/service/dr/update"))) {
    EXPECT_EQ("tmpwwnfile", e.path().filename().string());
  }
}

// What another user can plant under /tmp, where the target's folders may be absent: a link of theirs on
// the way into the agent's conf folder, a folder of their own. Each is refused as a failed open, and
// nothing is written through it.
TEST(FileTransferPlanted, ForeignLinksAndFoldersAreRefused) {
  // Both rows plant another user's object (chown): root only, as CI runs.
  if (geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char *what;
    void (*plant)(const conf_test::Root &);
  };
  static constexpr Case kCases[] = {
      {"another user's folder link into the conf folder",
       [](const conf_test::Root &root) {
         rmdir(root.Path("/tmp/service/dr/update").c_str());
         symlink(root.Path("/opt/kelvane/agent/conf").c_str(), root.Path("/tmp/service/dr/update").c_str());
         lchown(root.Path("/tmp/service/dr/update").c_str(), kNobody, kNobody);
       }},
      {"a folder of another user",
       [](const conf_test::Root &root) { chown(root.Path("/tmp/service").c_str(), kNobody, kNobody); }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    conf_test::Root root{conf_test::Lay::kNone};
    std::filesystem::create_directories(root.Path("/tmp/service/dr/update"));
    root.Write("/opt/kelvane/agent/conf/victim", "keep me");
    c.plant(root);
    EXPECT_EQ(DA_ERR_OPEN_FILE, Transfer(TransferBody(kTmpTarget, "planted")));
    EXPECT_EQ("keep me", root.Read("/opt/kelvane/agent/conf/victim"));
    std::vector<std::string> conf;
    for (const auto &e : std::filesystem::directory_iterator(root.Path("/opt/kelvane/agent/conf"))) {
      conf.push_back(e.path().filename().string());
    }
    EXPECT_EQ(std::vector<std::string>{"victim"}, conf);
  }
}

// The node's own layout: /tmp/service a link root made to a folder of root's (as a node whose /opt is a
// link to a data partition has), and a link at the name, which the file replaces without writing
// through it.
TEST(FileTransferOwnLinks, OwnLinksOnTheWayAreFollowedALinkAtTheNameReplaced) {
  conf_test::Root root{conf_test::Lay::kNone};
  std::filesystem::create_directories(root.Path("/data/service/dr/update"));
  std::filesystem::create_directories(root.Path("/tmp"));
  ASSERT_EQ(0, symlink(root.Path("/data/service").c_str(), root.Path("/tmp/service").c_str()));
  EXPECT_EQ(0, Transfer(TransferBody(kTmpTarget, "first")));
  EXPECT_EQ("first", root.Read("/data/service/dr/update/tmpwwnfile"));

  root.Write("/victim", "keep me");
  const std::string at_name = root.Path("/data/service/dr/update/tmpwwnfile");
  ASSERT_EQ(0, unlink(at_name.c_str()));
  ASSERT_EQ(0, symlink(root.Path("/victim").c_str(), at_name.c_str()));
  EXPECT_EQ(0, Transfer(TransferBody(kTmpTarget, "second")));
  EXPECT_EQ("keep me", root.Read("/victim"));
  struct stat st;
  ASSERT_EQ(0, lstat(at_name.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("second", root.Read("/data/service/dr/update/tmpwwnfile"));
}

TEST_F(FileTransfer, AMissingFolderAnswersOpenFailure) {
  EXPECT_EQ(DA_ERR_OPEN_FILE, Transfer(TransferBody("/opt/kelvane/agent/tool/ops_config", "x")));
}

}  // namespace
