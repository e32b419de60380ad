/*
 * Exercises norvane_agent_send_message_to_mdc against a fake MDC or a hand-written socket peer on
 * loopback, checking the status, the reply and the bytes that arrive. A test first lays a
 * configuration root and writes the peer's port into it, because the sender takes the address from
 * that file and not from its caller. Msg builds the request, the sender fills p_recv and recv_len
 * or the status, and the test destroys the message. The last tests leave the MDC and check the
 * data gateway's address, the kernel module script and the parameter callbacks through the files,
 * calls and log lines they leave behind.
 */
#include "handlers/mdc_exchange.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/runtime_cfg_test_support.h"
#include "net/net_test_support.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_util.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

// A message with one segment over its body.
send_to_mdc_msg *Msg(const std::string &body, int32_t cmd = 0x1900003F, int32_t reserved_len = 0) {
  // The constructor refuses a size of 0, so an empty body gives null here. Otherwise the caller
  // owns the message and must pass it to send_to_mdc_msg_destructor.
  send_to_mdc_msg *msg = send_to_mdc_msg_constructor(static_cast<int>(body.size()));
  if (msg == nullptr) return nullptr;
  memcpy(msg->value, body.data(), body.size());
  msg->cmd = cmd;
  msg->len = static_cast<int32_t>(body.size());
  // The least reply the sender accepts, counted with the four-byte return code: a reply of 7 bytes
  // passes with 7 and fails with 8. 0 sets no minimum.
  msg->reserved_len = reserved_len;
  msg->seg.seg_num = 1;
  msg->seg.seg_desc[0].type = 1;
  msg->seg.seg_desc[0].length = static_cast<uint32_t>(body.size());
  return msg;
}

TEST(MdcExchange, EachMisbehaviourOfTheMdcGivesItsStatus) {
  net_test::NetRoot root;  // one-second receive time-out
  ASSERT_TRUE(root.ok());
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  NrvRefusedPort closed;
  const std::string body = "body-of-the-request";
  // The return code 7 comes back as the first four reply bytes, 07 00 00 00, ahead of the body. It
  // is not zero on purpose: the exchange still counts as a success, since judging the code is left
  // to the caller.
  auto answer = [](StorageReply::Mode mode, const std::string &b = "", int stray = 0) {
    StorageReply r;
    r.mode = mode;
    r.ret_code = 7;
    r.body = b;
    r.stray_before = stray;
    return r;
  };
  struct Case {
    const char *name;
    StorageReply reply;
    int32_t reserved_len;
    int port;   // 0: the fake's
    int conf;   // 0 conf laid, 1 no file, 2 no cluster id
    int status; // 0: success
    std::string recv;
  } cases[] = {
      {"answer", answer(StorageReply::Mode::kAnswer, "xyz"), 0, 0, 0, 0, std::string("\x07\0\0\0xyz", 7)},
      {"answer after other ids", answer(StorageReply::Mode::kAnswer, "xyz", 2), 0, 0, 0, 0,
       std::string("\x07\0\0\0xyz", 7)},
      {"answer of exactly reserved_len", answer(StorageReply::Mode::kAnswer, "xyz"), 7, 0, 0, 0,
       std::string("\x07\0\0\0xyz", 7)},
      {"answer one byte short", answer(StorageReply::Mode::kAnswer, "xyz"), 8, 0, 0, DA_ERR_NET_RECV, ""},
      {"silent", answer(StorageReply::Mode::kNever), 0, 0, 0, DA_ERR_MDC_CON, ""},
      {"closes early", answer(StorageReply::Mode::kCloseMidBody, "0123456789"), 0, 0, 0, DA_ERR_MDC_CON, ""},
      {"unsupported command", answer(StorageReply::Mode::kUnsupported), 0, 0, 0, DA_ERR_MDC_CON, ""},
      {"nobody listening", answer(StorageReply::Mode::kAnswer), 0, closed.port(), 0, DA_ERR_MDC_CON, ""},
      {"no MDC configuration", answer(StorageReply::Mode::kAnswer), 0, 0, 1, DA_ERR_READ_NORVANE_FILE, ""},
      {"no cluster id", answer(StorageReply::Mode::kAnswer), 0, 0, 2, DA_ERR_SET_MSG_HEAD, ""},
  };
  // Path inside the laid root, hence the root's own path is put in front for unlink while
  // root.Write takes it as it is.
  const std::string conf = "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg";
  // Runs over the whole table, as one fake serves all the cases and its list of requests keeps
  // growing.
  size_t sent = 0;
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    int port = c.port != 0 ? c.port : mdc.port();
    // The configuration is laid anew for each case, so a deleted file or another port does not
    // carry over into the next one. Without a cluster id the address can still be read, and the
    // failure comes later, when the head is built; without the file it comes at the address.
    if (c.conf == 0) root.MdcConf(3, 1, port);
    if (c.conf == 1) unlink((root.root().path() + conf).c_str());
    if (c.conf == 2) root.Write(conf, "[NRV_MID_MDC]\nmdc_id=1\nmdc_port=" + std::to_string(port) + "\n");
    mdc.SetReply(c.reply);
    send_to_mdc_msg *msg = Msg(body, 0x1900003F, c.reserved_len);
    ASSERT_NE(nullptr, msg);
    norvane_agent_rsp_hdr rsp{};
    // A value no case expects, so that a write to the status on success would show.
    rsp.status = 12345;
    int ret = norvane_agent_send_message_to_mdc(msg, &rsp);
    if (c.status == 0) {
      EXPECT_EQ(0, ret);
      EXPECT_EQ(12345, rsp.status);  // untouched on success
      ASSERT_NE(nullptr, msg->p_recv);
      // The reply holds zero bytes, so it is compared by its length. For "xyz" that is 4 bytes of
      // return code and 3 of body, 7 in all.
      EXPECT_EQ(c.recv, std::string(msg->p_recv, msg->recv_len));
    } else {
      EXPECT_EQ(1, ret);
      EXPECT_EQ(c.status, rsp.status);
      EXPECT_EQ(nullptr, msg->p_recv);
    }
    send_to_mdc_msg_destructor(msg);
    // Cases that fail on the answer are checked here too: with a silent or early closing MDC the
    // request itself has still arrived whole. Left out are those where the port is closed or the
    // configuration incomplete, as nothing gets to the fake.
    if (c.port == 0 && c.conf == 0) {
      // What reached the MDC: the head with the command, the cluster's MDC as target, and the body.
      ++sent;
      ASSERT_TRUE(mdc.WaitForRequests(sent, std::chrono::seconds(10)));
      nrv_test::StorageMessage m = mdc.Requests().back();
      // The unary plus hands EXPECT_EQ a promoted copy of the field, not a reference into the
      // head.
      EXPECT_EQ(0x1900003Fu, +m.head.cmd_type);
      EXPECT_EQ(0x90009u, +m.head.src_nid);
      EXPECT_EQ(body, m.body);
    }
  }
}

// Waits out the transport's one-second receive time-out, as no answer comes.
TEST(MdcExchange, ExactlyLenPlusTheHeadIsSent) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  // A listener that reads everything the agent sends until it closes, then answers nothing.
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0, so the system picks a free one at bind, and getsockname then reads it back
  // into the same structure for the configuration.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof(a);
  ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  ASSERT_EQ(0, getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &alen));
  // Listening starts before the peer thread does, so the agent can connect even if accept has not
  // been reached yet.
  ASSERT_EQ(0, listen(lfd, 4));
  root.MdcConf(3, 1, ntohs(a.sin_port));
  std::string got;
  // The thread fills got by reference and without a lock. The test may read it only after the
  // join.
  std::thread peer([&] {
    // The negotiation first: the agent's 98-byte head, answered with command 2.
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    nrv_message_head_t h{};
    // MSG_WAITALL holds out for the full head, as a plain recv may return part of it. This head is
    // read apart from the rest and never enters got.
    if (recv(fd, &h, sizeof(h), MSG_WAITALL) == static_cast<ssize_t>(sizeof(h))) {
      // The acknowledgement repeats the request id of the head just read, which ties it to the
      // agent's negotiation.
      nrv_message_head_t ack = nrv_test::MakeAnswerHead(h.request_id, 2, 0);
      // No segments, because the acknowledgement is written as a bare head with no body after it.
      ack.seg_num = 0;
      (void)!write(fd, &ack, sizeof(ack));
      // Ends when the agent closes its side or the read fails. The join below therefore depends on
      // the agent giving up the connection after its time-out.
      for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });
  send_to_mdc_msg *msg = Msg(std::string(1000, 'b'));
  ASSERT_NE(nullptr, msg);
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(1, norvane_agent_send_message_to_mdc(msg, &rsp));  // no answer within the time-out
  EXPECT_EQ(DA_ERR_MDC_CON, rsp.status);
  send_to_mdc_msg_destructor(msg);
  peer.join();
  close(lfd);
  // 98 bytes of head and 1000 of body. A longer count would mean padding or a second send, a
  // shorter one a truncated body.
  EXPECT_EQ(1098u, got.size());
  EXPECT_EQ(std::string(1000, 'b'), got.substr(98));
}

TEST(MdcExchange, ExchangesOfSeveralThreadsDoNotInterleave) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  root.MdcConf(3, 1, mdc.port());
  StorageReply r;
  r.body = "ok";
  mdc.SetReply(r);
  // Twenty exchanges in all. Each thread has its own letter and its own length, so bytes mixed in
  // from another thread change the content or the size of a body.
  constexpr int kThreads = 4, kEach = 5;
  // One counter per thread. The vector is not resized while they run and each thread touches its
  // own element, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        send_to_mdc_msg *msg = Msg(std::string(4000 + t, static_cast<char>('a' + t)));
        norvane_agent_rsp_hdr rsp{};
        // 6 is the four-byte return code plus "ok". Failures are counted here and asserted in the
        // main thread after the joins.
        if (msg == nullptr || norvane_agent_send_message_to_mdc(msg, &rsp) != 0 || msg->recv_len != 6) ++failures[t];
        // Also reached with a null message, which the destructor accepts.
        send_to_mdc_msg_destructor(msg);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
  std::vector<nrv_test::StorageMessage> got = mdc.Requests();
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach), got.size());
  for (const nrv_test::StorageMessage &m : got) {
    ASSERT_FALSE(m.body.empty());
    // Finds the sender from the first letter: 'c' gives 2, so the body must be exactly 4002 times
    // 'c'. The order in which the requests came does not matter.
    int t = m.body[0] - 'a';
    EXPECT_EQ(std::string(4000 + t, static_cast<char>('a' + t)), m.body);
  }
}

TEST(MdcExchange, MessagesAreOneToSixteenMebibytes) {
  net_test::NetRoot root;
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(nullptr, send_to_mdc_msg_constructor(0));
  EXPECT_EQ(nullptr, send_to_mdc_msg_constructor(-1));
  EXPECT_EQ(nullptr, send_to_mdc_msg_constructor(ORU_MEM_SIZE_LIMIT + 1));
  send_to_mdc_msg_destructor(nullptr);
  // A body that fits but whose head pushes the send buffer over the limit.
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  root.MdcConf(3, 1, mdc.port());
  // The limit itself is still a valid body size for the constructor. The sender needs 98 more
  // bytes for the head in one buffer, which is why it answers with the allocation status before
  // the request goes out.
  send_to_mdc_msg *msg = send_to_mdc_msg_constructor(ORU_MEM_SIZE_LIMIT);
  ASSERT_NE(nullptr, msg);
  msg->cmd = 0x19000001;
  msg->len = ORU_MEM_SIZE_LIMIT;
  msg->seg.seg_num = 1;
  msg->seg.seg_desc[0].length = ORU_MEM_SIZE_LIMIT;
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(1, norvane_agent_send_message_to_mdc(msg, &rsp));
  EXPECT_EQ(DA_ERR_MALLOC_FAIL, rsp.status);
  send_to_mdc_msg_destructor(msg);
  // Five segments do not fit the head.
  msg = Msg("x");
  msg->seg.seg_num = 5;
  // rsp still holds the allocation failure from the send above, so the new status proves that this
  // call wrote its own.
  EXPECT_EQ(1, norvane_agent_send_message_to_mdc(msg, &rsp));
  EXPECT_EQ(DA_ERR_SET_MSG_HEAD, rsp.status);
  send_to_mdc_msg_destructor(msg);
}

TEST(MdcExchange, DataGatewayAddress) {
  // The IPv6 root decides the address expected below: the loopback comes back as ::1.
  net_test::NetRoot root(IP_FAMILY_IPV6);
  ASSERT_TRUE(root.ok());
  char ip[64];
  int port = -1;
  // Starts at 9 so that the 0 expected afterwards must have been written by the call.
  uint32_t nid = 9;
  const std::string cfg = "/opt/norvane/service/dgw/dgw/config/dgw.cfg";
  root.Write(cfg, "[NRV_MID_DGW]\ndgw_port=10350\n");
  ASSERT_EQ(0, get_ip_port_dgw_nid(ip, &port, &nid));
  EXPECT_STREQ("::1", ip);
  EXPECT_EQ(10350, port);
  EXPECT_EQ(0u, nid);
  // Rewriting the file takes effect at the very next call, so the port found before is not reused.
  root.Write(cfg, "[NRV_MID_DGW]\n");
  ASSERT_EQ(-1, get_ip_port_dgw_nid(ip, &port, &nid));  // the key is missing: no address
  EXPECT_EQ(-1, get_ip_port_dgw_nid(nullptr, &port, &nid));
}

// The handle script and the RoCE monitor are stand-ins in a laid root.
class KoAndCallbacks : public rtc_test::Fixture {
 protected:
  // The base fixture goes first, so that the root is laid by the time oru_dir_init runs.
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
  }
};

// Pool 0xFFFF stands for no pool and drops the last script argument, while pool 3 appears as [3].
// The script's result 2 is told apart as a conflict for vbs_load_ko alone; for osd_load_ko it is
// the general load error. An empty or null type is refused without running the script.
TEST_F(KoAndCallbacks, KernelModuleCommands) {
  struct Case {
    const char *type;
    uint16_t pool;
    const char *reply;  // null: the stand-in's success
    int want;
    const char *call;
  } cases[] = {
      {"osd_load_ko", 3, nullptr, 0, "norvane_agent_handle.sh [ko_operate] [osd_load_ko] [3]\n"},
      {"vbs_load_ko", 0xFFFF, nullptr, 0, "norvane_agent_handle.sh [ko_operate] [vbs_load_ko]\n"},
      {"vbs_load_ko", 0xFFFF, "result=2;value=busy;", NRV_ERR_VBS_KO_LOAD_CONFLICT,
       "norvane_agent_handle.sh [ko_operate] [vbs_load_ko]\n"},
      {"osd_load_ko", 3, "result=2;value=busy;", DA_ERR_KO_LOAD, "norvane_agent_handle.sh [ko_operate] [osd_load_ko] [3]\n"},
      {"vbs_load_ko", 0xFFFF, "result=1;value=fail;", DA_ERR_KO_LOAD, "norvane_agent_handle.sh [ko_operate] [vbs_load_ko]\n"},
      {"", 0xFFFF, nullptr, DA_ERR_KO_LOAD, ""},
      {nullptr, 0xFFFF, nullptr, DA_ERR_KO_LOAD, ""},
  };
  for (const Case &c : cases) {
    // A std::string must not be built from a null pointer, hence the substitute name for the null
    // type.
    SCOPED_TRACE(std::string(c.type != nullptr ? c.type : "(null)") + " " + std::to_string(c.pool) +
                 (c.reply != nullptr ? c.reply : ""));
    ClearCalls();
    // Empties the prepared replies, or the "busy" of one row would also answer the rows after it.
    conf_test::WriteFile(root_.Path("/replies"), "", 0644);
    if (c.reply != nullptr) root_.AddReply(std::string("norvane_agent_handle.sh ko_operate* ") + c.reply);
    EXPECT_EQ(c.want, norvane_agent_load_ko(c.type, c.pool));
    // Compares the whole call record, so a second run of the script fails the case as well as a
    // wrong argument.
    EXPECT_EQ(c.call, CallsOf("norvane_agent_handle.sh"));
  }
}

// The key given need only be the beginning of a row's name. "g_rdma" sets the priority as
// g_rdma_service_level does, yet is stored under the short name it came with. The empty key begins
// every name and so falls to the first row, the sub health switch; reordering the rows would
// change who takes it.
TEST_F(KoAndCallbacks, TheFirstRowBeginningWithTheKeyTakesIt) {
  const std::string conf = root_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
  struct Case {
    const char *key;
    const char *value;
    int want;
    bool stored;      // the pair reached the agent configuration
    bool monitor;     // the RoCE monitor was started
    int priority;     // roce_rdma_priority afterwards (set to -1 before)
    const char *line; // logged
  } cases[] = {
      {"g_roce_flow_type", "3", 0, true, true, -1, "set sys val,key=g_roce_flow_type, value:3"},
      {"g_be_roce_flow_type", "2", 0, true, false, -1, "No need config flow ctrl"},
      {"g_be_rdma_service_level", "5", 0, true, false, -1, "No need config flow ctrl"},
      {"g_rdma_service_level", "4", 0, true, true, 4, nullptr},
      {"g_rdma", "6", 0, true, true, 6, nullptr},
      {"enable_pfc", "1", 1, false, false, -1, "storm switch"},
      {"", "1", 1, false, false, -1, "sub health switch"},
      {"enable_speed_down_monitor", "0", 1, false, false, -1, "speed down switch"},
      {"no_such_key", "1", 0, false, false, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    ClearCalls();
    // The unrelated first line ends in a newline, so searching for a newline, the key and the
    // value finds the pair only at the start of a line.
    conf_test::WriteFile(conf, "unrelated_key=0\n", 0644);
    g_agent_sys_val.roce_rdma_priority = -1;
    // The switch rows return 1 and store nothing here, while an unknown key returns 0 and is
    // passed over without a trace in the file.
    EXPECT_EQ(c.want, sys_param_callback_funcs(c.key, c.value));
    std::string text = root_.Read("/opt/kelvane/agent/conf/norvane_agent_conf");
    EXPECT_EQ(c.stored, text.find("\n" + std::string(c.key) + "=" + c.value) != std::string::npos) << text;
    if (c.monitor) {
      // Started in the background: await its call.
      for (int i = 0; i < 1000 && CallsOf("RoCE_monitor.sh").empty(); ++i) usleep(10000);
    }
    EXPECT_EQ(c.monitor ? "RoCE_monitor.sh\n" : "", CallsOf("RoCE_monitor.sh"));
    EXPECT_EQ(c.priority, g_agent_sys_val.roce_rdma_priority);
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, RunLog().find(c.line));
    }
  }
}

}  // namespace
