// The metadata LS-view query 0xF112 through a running agent and two fake CM servers on loop-back: the
// view of the server that answers first, a domain without a view, a refused name that reaches no
// server, and silent servers followed by a served request. The agent opens its OM client once, so the
// cases share one agent and one pair of servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "dbg_client/dbg_client.h"
#include "fake_cms/fake_cm_server.h"

namespace agent_prog {
namespace {

using nrv_test::FakeCmsAnswer;
using nrv_test::FakeCmServer;
using nrv_test::FakeCmsWhen;

constexpr uint32_t kQuery = 0xF112;
constexpr int32_t kInnerError = 500000;
constexpr int32_t kParaError = 0x3000003;
constexpr int32_t kNotExist = 1605636;
constexpr uint32_t kMdLsView = 240;

nrv_test::FakeLsView ViewOf(const std::string &name, uint32_t n) {
  nrv_test::FakeLsView v;
  v.version = 0x5151;
  v.ds_name = name;
  v.ds_alias = name + "-alias";
  for (uint32_t i = 0; i < n; ++i) {
    nrv_test::FakeLs ls;
    ls.ls_id = 0x700 + i;
    ls.deploy = {{"lsk_addr", "127.0.0.1:7100"}, {"lsk_position", "1"}};
    ls.session_id = 0xABCD0000 + i;
    ls.role = 1;
    v.ls.push_back(ls);
  }
  return v;
}

FakeCmsAnswer ViewAnswer(const std::string &name, uint32_t n, FakeCmsWhen when = FakeCmsWhen::kNow) {
  return {FakeCmServer::MdLsViewAnswer(0, FakeCmServer::PackLsView(ViewOf(name, n))), when};
}

class AgentMdLsView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_ = std::make_unique<FakeCmServer>();
    second_ = std::make_unique<FakeCmServer>();
    box_ = std::make_unique<Sandbox>();
    agent_ = std::make_unique<AgentProcess>(box_.get());
    if (!first_->Start({0, 392, 0, 61, 0, true}) || !second_->Start({0, 392, 0, 62, 0, true})) {
      failure_ = "no fake CM servers";
      return;
    }
    url_ = "61:" + first_->url() + ",62:" + second_->url();
    // The client's 6-s time-out, shortened for the silent-server case; answers come on loop-back.
    agent_->SetEnv({"NORVANE_TEST_CM_CLIENT_TIMEOUT_MS=1500"});
    failure_ = LayAndStart(*box_, *agent_, [] {
      box_->AddReply("sub_health_handler.sh get_node_cluster_ip result=0;value=127.0.0.1;");
    });
  }
  static void TearDownTestSuite() {
    agent_.reset();
    box_.reset();
    first_.reset();
    second_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(failure_.empty()) << failure_;
    client_ = std::make_unique<Client>(*box_);
  }
  void TearDown() override { ExpectNoSanitizerReport(*box_); }

  Reply Query(const std::string &name) const {
    return client_->Tls(Frame(kQuery, 0, Field(name, 128) + Field(url_, 256)), 30s);
  }
  static size_t Requests() { return first_->Requests().size() + second_->Requests().size(); }
  // Picks out the requests for a data service or domain name: the request's protobuf bytes carry it.
  static std::function<bool(const nrv_test::FakeCmsRequest &)> Naming(const std::string &name) {
    return [name](const nrv_test::FakeCmsRequest &q) { return q.body.find(name) != std::string::npos; };
  }

  static std::unique_ptr<FakeCmServer> first_, second_;
  static std::unique_ptr<Sandbox> box_;
  static std::unique_ptr<AgentProcess> agent_;
  static std::string failure_;
  static std::string url_;
  std::unique_ptr<Client> client_;
};

std::unique_ptr<FakeCmServer> AgentMdLsView::first_;
std::unique_ptr<FakeCmServer> AgentMdLsView::second_;
std::unique_ptr<Sandbox> AgentMdLsView::box_;
std::unique_ptr<AgentProcess> AgentMdLsView::agent_;
std::string AgentMdLsView::failure_;
std::string AgentMdLsView::url_;

TEST_F(AgentMdLsView, ANameWithACommandCharacterReachesNoServer) {
  size_t before = Requests();
  for (const char *name : {"md;reboot", "md$(id)"}) {
    Reply r = Query(name);
    ASSERT_TRUE(r.Answered()) << r.Describe();
    EXPECT_EQ(kParaError, r.status()) << name;
    EXPECT_EQ(0u, r.length());
  }
  EXPECT_EQ(before, Requests());
}

TEST_F(AgentMdLsView, AnswersThePackedViewOfTheServerThatAnsweredFirst) {
  first_->SetAnswer(kMdLsView, ViewAnswer("md-first", 2));
  second_->SetAnswer(kMdLsView, ViewAnswer("md-second", 3, FakeCmsWhen::kLate));
  const size_t second_before = second_->Requests().size();
  Reply r = Query("md-first");
  ASSERT_TRUE(r.Answered()) << r.Describe();
  ASSERT_EQ(kOk, r.status()) << Tail(box_->RunLog());
  const std::string body = r.body();
  ASSERT_EQ(400u + 2 * 4708u, body.size());
  EXPECT_EQ(std::string("md-first"), body.c_str() + 8);
  uint32_t ls_id = 0;
  memcpy(&ls_id, body.data() + 400 + 4708, 4);
  EXPECT_EQ(0x701u, ls_id);
  uint64_t session = 0;
  memcpy(&session, body.data() + 400 + 2348, 8);
  EXPECT_EQ(0xABCD0000u, session);
  EXPECT_EQ(std::string("lsk_position"), body.c_str() + 400 + 8 + 292);
  // The agent asks both servers: the second's request may reach it only after the first's answer.
  ASSERT_TRUE(second_->WaitForRequests(second_before + 1));
  second_->ReleaseLate();  // the late answer finds its request over
  EXPECT_TRUE(second_->WaitForAnswersSent(1));
  EXPECT_TRUE(agent_->Alive());
}

TEST_F(AgentMdLsView, ADomainWithoutAViewIsAnInnerError) {
  first_->SetAnswer(kMdLsView, {FakeCmServer::MdLsViewAnswer(kNotExist, "")});
  second_->SetAnswer(kMdLsView, {FakeCmServer::MdLsViewAnswer(kNotExist, "")});
  Reply r = Query("md-none");
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(kInnerError, r.status());
  EXPECT_EQ(0u, r.length());
}

// Once a query has opened the OM client, the node's diagnosis shell shows it with its servers, and
// "omcmc getMDLsView" prints the view a server has.
TEST_F(AgentMdLsView, TheDiagnosisShellShowsTheOmClientAndReadsAView) {
  first_->SetAnswer(kMdLsView, ViewAnswer("md-shell", 1));
  second_->SetAnswer(kMdLsView, ViewAnswer("md-shell", 1));
  Reply r = Query("md-shell");
  ASSERT_TRUE(r.Answered()) << r.Describe();
  ASSERT_EQ(kOk, r.status());
  const std::string sock = box_->dir() + "/var/log/oam/uvo/run/norvane_agent_diag.sock";
  const std::string shown = nrv_test::DbgShellLine(sock, "omcmc showall");
  EXPECT_NE(std::string::npos, shown.find("s_omCmcInit.isInitGlobal:        1\n")) << shown;
  EXPECT_NE(std::string::npos, shown.find("client->serverIp[0]:[61]" + first_->url() + "\n")) << shown;
  EXPECT_NE(std::string::npos, shown.find("client->serverIp[1]:[62]" + second_->url() + "\n")) << shown;
  const size_t at = shown.find("client->id:");
  ASSERT_NE(std::string::npos, at) << shown;
  const std::string id = shown.substr(at + 11, shown.find('\n', at) - at - 11);
  const std::string view = nrv_test::DbgShellLine(sock, "omcmc getMDLsView " + id + " md-shell");
  EXPECT_NE(std::string::npos, view.find("md-shell")) << view;
  EXPECT_NE(std::string::npos, view.find(std::to_string(0x700))) << view;
  EXPECT_TRUE(agent_->Alive());
}

// The agent's client waits its (shortened) time-out for silent servers, then serves the next request.
// Each server is asked once for the name. The count takes only this case's requests: a query's reply
// comes with the first answer, so the earlier cases' requests to the server that answered second may
// reach it only now.
TEST_F(AgentMdLsView, SilentServersGiveAnInnerErrorAndTheNextRequestIsServed) {
  first_->ClearAnswer(kMdLsView);
  second_->ClearAnswer(kMdLsView);
  Reply r = Query("md-silent");
  ASSERT_TRUE(r.Answered()) << r.Describe();
  EXPECT_EQ(kInnerError, r.status());
  for (const FakeCmServer *server : {first_.get(), second_.get()}) {
    SCOPED_TRACE(server->url());
    EXPECT_TRUE(server->WaitForRequests(1, Naming("md-silent")));
    const std::vector<nrv_test::FakeCmsRequest> got = server->Requests();
    EXPECT_EQ(1, std::ranges::count_if(got, Naming("md-silent")));
  }
  second_->SetAnswer(kMdLsView, ViewAnswer("md-back", 0));
  Reply again = Query("md-back");
  ASSERT_TRUE(again.Answered()) << again.Describe();
  EXPECT_EQ(kOk, again.status());
  EXPECT_EQ(400u, again.length());
}

}  // namespace
}  // namespace agent_prog
