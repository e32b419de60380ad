#include "utility/oru_audit_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <iterator>
#include <string>

#include "utility/nrv_req.h"
#include "utility/oru_log_test_fixture.h"

namespace {

// A loopback TCP connection; `server` is the agent's side of it.
struct Loopback {
  int listener = -1;
  int client = -1;
  int server = -1;
  Loopback() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      return;
    }
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return;
    server = accept(listener, nullptr, nullptr);
  }
  ~Loopback() {
    for (int fd : {listener, client, server}) {
      if (fd >= 0) close(fd);
    }
  }
};

class AuditLogTest : public LogFixture {
 protected:
  std::string Flushed() {
    oru_write_audit_log_to_file();
    return ReadFile(kAuditLog);
  }
  void Exchange(int type, int status) {
    norvane_agent_req_hdr req{};
    req.type = type;
    req.version = 3;
    request_write_audit_log(link_.server, &req);
    response_write_aduit_log(link_.server, &req, status);
  }
  Loopback link_;
};

TEST_F(AuditLogTest, RequestAndResponseLines) {
  Init();
  ASSERT_GE(link_.server, 0);
  const struct {
    int status;
    const char *text;
  } cases[] = {{7, "7"}, {0, "0"}, {-1, "-1"}, {543020, "543020"}, {INT_MIN, "-2147483648"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Exchange(0x29, c.status);
  }
  std::vector<std::string> lines = Lines(Flushed());
  ASSERT_EQ(lines.size(), 1u + 2 * std::size(cases));  // version line first
  EXPECT_EQ(lines[0].rfind("Norvane Agent: version=", 0), 0u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string &request = lines[1 + 2 * i];
    const std::string &response = lines[2 + 2 * i];
    EXPECT_TRUE(Like(request, LOG_STAMP " [ Request ] [Type: 0x29]   [Name: record log]  [IP: 127.0.0.1]")) << request;
    EXPECT_TRUE(Like(response, LOG_STAMP " [ Response] [Request Type: 0x29]  [Name: record log]  [Request IP: 127.0.0.1]"
                               "  [Status: " + std::string(cases[i].text) + "]"))
        << response;
  }
}

// A connection's record that carries the address its accept gave is taken at its word: the socket is
// not asked (here it is no socket at all). A record without one leaves the socket to say.
TEST_F(AuditLogTest, PeerAddressFromTheConnectionRecord) {
  Init();
  ASSERT_GE(link_.server, 0);
  struct Case {
    const char *carried;  // null: the record carries none
    bool as_text;         // the accept's text of it too
    int sockfd;
    const char *ip;
  };
  const Case cases[] = {
      {"192.0.2.7", false, -1, "192.0.2.7"},
      {"192.0.2.8", false, link_.server, "192.0.2.8"},
      {"198.51.100.254", true, -1, "198.51.100.254"},
      {nullptr, false, link_.server, "127.0.0.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ip);
    ev_user_data_t conn{};
    if (c.carried != nullptr) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(4242);
      ASSERT_EQ(inet_pton(AF_INET, c.carried, &a.sin_addr), 1);
      memcpy(conn.peer, &a, sizeof(a));
      conn.peer_len = sizeof(a);
      if (c.as_text) snprintf(conn.peer_text, sizeof(conn.peer_text), "%s", c.carried);
    }
    norvane_agent_req_hdr req{};
    req.type = 0x29;
    request_write_audit_log(c.sockfd, &req, &conn);
    response_write_aduit_log(c.sockfd, &req, 3, &conn);
    std::string text = Flushed();
    EXPECT_NE(text.find(std::string("[Name: record log]  [IP: ") + c.ip + "]"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[Request IP: ") + c.ip + "]  [Status: 3]"), std::string::npos) << text;
  }
}

TEST_F(AuditLogTest, ReadOnlyCommandsOnlyWhenFilterIsOff) {
  Init();
  Exchange(0x77, 0);  // "query node thing"
  EXPECT_EQ(Flushed().find("query node thing"), std::string::npos);
  ASSERT_EQ(oru_audit_filter_switch(0), 0);
  Exchange(0x77, 0);
  std::string text = Flushed();
  EXPECT_NE(text.find("[ Request ] [Type: 0x77]   [Name: query node thing]"), std::string::npos);
  EXPECT_NE(text.find("[ Response] [Request Type: 0x77]"), std::string::npos);
  EXPECT_EQ(oru_audit_filter_switch(2), 0x3000003);
}

TEST_F(AuditLogTest, AgentStatusPollIsNeverRecorded) {
  Init();
  ASSERT_EQ(oru_audit_filter_switch(0), 0);
  Exchange(1292, 0);
  EXPECT_EQ(Flushed().find("0x50c"), std::string::npos);
}

TEST_F(AuditLogTest, UnnamedTypeLeavesNoLineButAnError) {
  Init();
  Exchange(0x99, 0);
  EXPECT_EQ(Flushed().find("0x99"), std::string::npos);
  EXPECT_NE(FlushedRunLog().find("Failed to get code meaning"), std::string::npos);
}

TEST_F(AuditLogTest, NameWithLineFeedStaysOneLine) {
  Init();
  Exchange(0x78, 0);
  std::string text = Flushed();
  EXPECT_NE(text.find("[Name: change\tname]"), std::string::npos) << text;
}

TEST_F(AuditLogTest, SwitchedOffWritesNothingAndSaysSoInRunLog) {
  WriteFile("/opt/kelvane/agent/conf/log.cfg", "oru_audit_log_switch_on=0\n");
  Init();
  Exchange(0x29, 0);
  oru_write_audit_log_to_file();
  EXPECT_FALSE(Exists("/var/log/oam/uvo/audit"));
  std::string run = FlushedRunLog();
  size_t first = run.find("Audit log is turned off, no need to record audit log.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(run.find("Audit log is turned off, no need to record audit log.", first + 1), std::string::npos);
}

TEST_F(AuditLogTest, ReadOnlyWords) {
  struct Case {
    const char *name;
    int read_only;
  };
  static constexpr Case kCases[] = {
      {"query disk", 1}, {"search x", 1}, {"inquiry primary mdc", 1}, {"get node version", 1},
      {"record log", 0}, {"tool query disk", 0}, {"", 0}, {nullptr, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(command_is_read_attr(c.name), c.read_only);
  }
}

TEST_F(AuditLogTest, RemovedFileIsRecreatedAtSeparation) {
  Init();
  std::filesystem::remove_all(root_ + "/var/log/oam/uvo/audit");
  oru_audit_log_separate_file("2024-05-06_10-11-12");
  EXPECT_TRUE(Exists(kAuditLog));
  EXPECT_TRUE(Exists("/var/log/oam/uvo/audit/bak"));
  Exchange(0x29, 0);
  EXPECT_NE(Flushed().find("[Name: record log]"), std::string::npos);
}

TEST_F(AuditLogTest, ExitKeepsTheLastRecords) {
  Init();
  Exchange(0x29, 0);
  oru_audit_log_exit();
  EXPECT_NE(ReadFile(kAuditLog).find("[ Response] [Request Type: 0x29]"), std::string::npos);
}

TEST_F(AuditLogTest, FullBufferDropsLinesWithoutMarker) {
  Init();
  std::string text(500, 'a');
  for (int i = 0; i < 100; ++i) oru_audit_log(" %s", text.c_str());
  std::string out = Flushed();
  EXPECT_EQ(out.find("flow controlled"), std::string::npos);
  EXPECT_LE(out.size(), static_cast<size_t>(ORU_LOG_BUF_SIZE) + 256);
}

}  // namespace
