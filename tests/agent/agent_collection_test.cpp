// Information collection and file placement wired into a running agent: the collection row needs
// message version 1 and passes the FTP password on the script's standard input only; the placement
// row needs version 15, follows the node's own links on the way, refuses another user's and replaces a
// link at the name.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent_harness.h"

namespace agent_prog {
namespace {

class AgentCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<AgentProcess>(&box_);
    ASSERT_EQ("", LayAndStart(box_, *agent_));
    client_ = std::make_unique<Client>(box_);
  }
  void TearDown() override {
    agent_.reset();
    ExpectNoSanitizerReport(box_);
  }
  std::string Calls() const { return ReadFile(box_.Path("/calls")); }

  Sandbox box_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<Client> client_;
};

TEST_F(AgentCollection, CollectsWithThePasswordOnStdinAndPlacesFilesPastTheNodesOwnLinksOnly) {
  const std::string body =
      R"({"uviIp":"127.0.0.1","ftp_norvane":"ftp","reg":"norvane_autoback_1","src":"/opt/norvane/vbs/backup/",)"
      R"("dst":"/up load","ftpNorvanePasswd":"Sec'ret 9"})";
  // Version 0 finds no row: nothing runs.
  Reply old = client_->Tls(Frame(0x459, 0, body));
  ASSERT_TRUE(old.Answered()) << old.Describe();
  EXPECT_NE(0, old.status());
  EXPECT_EQ(std::string::npos, Calls().find("[agent_file_collect]")) << Calls();

  Reply collect = client_->Tls(Frame(0x459, 1, body));
  ASSERT_TRUE(collect.Answered()) << collect.Describe();
  EXPECT_EQ(0, collect.status());
  EXPECT_EQ(0u, collect.length());
  EXPECT_NE(std::string::npos,
            Calls().find("norvane_agent_handle.sh [agent_file_collect] [127.0.0.1] [ftp] [norvane_autoback_1] "
                         "[/opt/norvane/vbs/backup/] [/up load] [1] stdin=***\n"))
      << Calls();
  EXPECT_EQ(std::string::npos, Calls().find("Sec'ret")) << Calls();
  EXPECT_EQ(std::string::npos, box_.AgentOutput().find("Sec'ret"));

  // The placement name under /tmp: a link at the name is replaced by the file, never written through;
  // a folder link that another user planted (into the conf folder) is refused as a failed open (500003);
  // the node's own link (root's, in root's folder) to a folder of root's is followed.
  const std::string target = "/tmp/service/dr/update/tmpwwnfile";
  const std::string folder = "/tmp/service/dr/update";
  const std::string conf = "/opt/kelvane/agent/conf";
  std::string place(260, '\0');
  uint32_t len = 3;
  memcpy(place.data(), &len, 4);
  place.replace(4, target.size(), target);
  place += "new";
  WriteFile(box_.Path("/victim"), "keep");
  ASSERT_EQ(0, symlink(box_.Path("/victim").c_str(), box_.Path(target).c_str()));
  Reply at_name = client_->Tls(Frame(0xF38, 15, place));
  ASSERT_TRUE(at_name.Answered()) << at_name.Describe();
  EXPECT_EQ(0, at_name.status());
  EXPECT_EQ("keep", ReadFile(box_.Path("/victim")));
  EXPECT_EQ("new", ReadFile(box_.Path(target)));
  struct stat st;
  ASSERT_EQ(0, lstat(box_.Path(target).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_EQ(0, unlink(box_.Path(target).c_str()));
  ASSERT_EQ(0, rmdir(box_.Path(folder).c_str()));
  ASSERT_EQ(0, symlink(box_.Path(conf).c_str(), box_.Path(folder).c_str()));
  if (geteuid() == 0) {  // another user's link: chown needs root, as CI runs
    ASSERT_EQ(0, lchown(box_.Path(folder).c_str(), 65534, 65534));
    Reply on_the_way = client_->Tls(Frame(0xF38, 15, place));
    ASSERT_TRUE(on_the_way.Answered()) << on_the_way.Describe();
    EXPECT_EQ(500003, on_the_way.status());
    EXPECT_FALSE(std::filesystem::exists(box_.Path(conf + "/tmpwwnfile")));
  }

  ASSERT_EQ(0, unlink(box_.Path(folder).c_str()));
  ASSERT_EQ(0, mkdir(box_.Path("/data").c_str(), 0700));
  ASSERT_EQ(0, symlink(box_.Path("/data").c_str(), box_.Path(folder).c_str()));
  Reply placed = client_->Tls(Frame(0xF38, 15, place));
  ASSERT_TRUE(placed.Answered()) << placed.Describe();
  EXPECT_EQ(0, placed.status());
  EXPECT_EQ("new", ReadFile(box_.Path("/data/tmpwwnfile")));
}

}  // namespace
}  // namespace agent_prog
