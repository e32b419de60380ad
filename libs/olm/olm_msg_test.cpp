/*
 * Runs both ends of the channel in one process, over a real socket under a temporary root, and
 * checks delivery, naming, refusals and process events. Handlers and chain callbacks run on
 * library threads, so they append to mutex-guarded globals that the tests wait on for up to 30
 * seconds. Cases that need malformed or foreign traffic connect by hand and write encoded frames.
 * The fixture empties the message globals before each test and stops both sides after it, because
 * the library's state is static and would otherwise carry over.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "olm.h"
#include "olm_frame.h"

namespace {

constexpr uint32_t kMid = 392;

// What a side's handler heard, awaited rather than checked at once.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, std::string>> msgs;

  void Add(uint32_t lsid, const void *m, int32_t len) {
    std::lock_guard<std::mutex> g(mu);
    // The bytes are copied because the library reuses its frame buffer for the next message.
    // Building from the length keeps zero bytes inside a message.
    msgs.emplace_back(lsid, std::string(static_cast<const char *>(m), static_cast<size_t>(len)));
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    // Counting at least n means that messages which arrived before the wait began also satisfy it.
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return msgs.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return msgs.size();
  }
};

Heard g_node;
Heard g_proc;
void NodeHandler(uint32_t lsid, void *m, int32_t len) { g_node.Add(lsid, m, len); }
// The process side's handler is given no LS id, so its entries carry 0.
void ProcHandler(void *m, int32_t len) { g_proc.Add(0, m, len); }

// Awaits cond, for what the library does on its own thread without telling.
template <typename F>
bool Await(F cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Some callers pass a send as cond. It is repeated while it fails and not called again after its
  // first success, so exactly one such message goes out.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Success means only that the listener's queue took the connection; the library thread may not
// have accepted it or checked its uid yet. The caller closes the descriptor.
int RawConnect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address is zeroed and its last byte is left alone, so the path stays terminated.
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A failed ASSERT here returns from this helper only; the calling test goes on.
void RawSend(int fd, const std::string &bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
// The same to a peer the server refuses: it may close the connection before the bytes arrive, so the
// send may fail (EPIPE, no SIGPIPE).
void SendToRefused(int fd, const std::string &bytes) { (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

class OlmMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_olm_msg_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/var/run/olm");
    // No lock is taken: the previous TearDown joined both library threads, so no handler can be
    // running.
    g_node.msgs.clear();
    g_proc.msgs.clear();
  }
  void TearDown() override {
    // Stopping comes first, because it joins the threads that call the handlers and unlinks the
    // socket while the root is still in place.
    olm_msg_stop();
    unsetenv("NRV_OLM_LSID");
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root_);
  }
  // Both sides up, the process named lsid; returns once the node side can reach it.
  void Connect(uint32_t lsid) {
    // The node side listens before the process starts, so the first connection try need not fail
    // and wait out the 200 ms retry. The LS id must be set before the process registers, or
    // registration falls back to the environment.
    ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);
    olm_agent_set_ls_id(lsid);
    ASSERT_EQ(olm_agent_register_message_handler(kMid, ProcHandler), OLM_OK);
    // This turns 1 once the hello is written, which can be before the node side has read it. Tests
    // that send towards the process therefore still await their first send.
    ASSERT_TRUE(Await([] { return olm_agent_connected() == 1; }));
  }
  std::string Sock() const { return root_ + OLM_MSG_SOCKET; }
  std::string root_;
};

TEST_F(OlmMsg, WholeMessagesBothWaysPerLsidAndModule) {
  Connect(7);
  // At 1 MiB the message stays under the 4 MiB limit but needs more than 128 reads of 8192 bytes,
  // so the reader has to join many pieces.
  std::string big(1 << 20, 'x');
  // Marks scattered bytes with the low byte of their index, such as 0xfd at 4093 and 0xfa at 8186,
  // so that a lost or swapped piece changes the content.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  const std::vector<std::string> out = {"session", "", big};
  for (const std::string &m : out) ASSERT_EQ(olm_agent_send_to_server(kMid, (void *)m.data(), m.size()), OLM_OK);
  ASSERT_EQ(olm_agent_send_to_server(kMid + 1, (void *)"x", 1), OLM_OK);  // no handler: dropped
  // One connection keeps its order, so once this message has arrived the unhandled one before it
  // has been dealt with, and a count of 4 shows it was dropped.
  ASSERT_EQ(olm_agent_send_to_server(kMid, (void *)"last", 4), OLM_OK);
  ASSERT_TRUE(g_node.WaitFor(4));
  ASSERT_EQ(g_node.Count(), 4u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(g_node.msgs[i].first, 7u);
    EXPECT_EQ(g_node.msgs[i].second, out[i]) << i;
  }
  EXPECT_EQ(g_node.msgs[3].second, "last");

  // The node side learns the LS id from the hello, which may trail the process's connect.
  ASSERT_TRUE(Await([] { return olm_server_send_to_agent(7, kMid, (void *)"query", 5) == OLM_OK; }));
  EXPECT_EQ(olm_server_send_to_agent(8, kMid, (void *)"query", 5), OLM_ERR_SEND);  // no such process
  ASSERT_EQ(olm_server_send_to_agent(7, kMid, big.data(), big.size()), OLM_OK);
  ASSERT_TRUE(g_proc.WaitFor(2));
  EXPECT_EQ(g_proc.msgs[0].second, "query");
  EXPECT_EQ(g_proc.msgs[1].second, big);
}

// A process whose LS id changes once the channel is up (a first open that failed, then one for another
// LS) is named by the new id: the node side's messages for it arrive, and the old id reaches nobody.
TEST_F(OlmMsg, ANewLsidIsNamedOnTheChannel) {
  Connect(31);
  ASSERT_TRUE(Await([] { return olm_server_send_to_agent(31, kMid, (void *)"old", 3) == OLM_OK; }));
  ASSERT_TRUE(g_proc.WaitFor(1));
  // Shuts the old connection down. The library thread sees its end, waits up to 200 ms and
  // connects again with a hello naming 7, which the next Await has to outlast.
  olm_agent_set_ls_id(7);
  ASSERT_TRUE(Await([] { return olm_server_send_to_agent(7, kMid, (void *)"query", 5) == OLM_OK; }));
  ASSERT_TRUE(g_proc.WaitFor(2));
  EXPECT_EQ(g_proc.msgs[1].second, "query");
  // The old id fails either on a write to the closed connection or, once the node side has noticed
  // the end, because it is no longer in the table.
  EXPECT_TRUE(Await([] { return olm_server_send_to_agent(31, kMid, (void *)"old", 3) == OLM_ERR_SEND; }));
  // The node side can read the hello before the process side has stored its new connection, so the
  // first sends may still return OLM_ERR_SEND.
  ASSERT_TRUE(Await([] { return olm_agent_send_to_server(kMid, (void *)"answer", 6) == OLM_OK; }));
  ASSERT_TRUE(g_node.WaitFor(1));
  EXPECT_EQ(g_node.msgs.back().first, 7u);
  EXPECT_EQ(g_node.msgs.back().second, "answer");
}

TEST_F(OlmMsg, SocketIsOwnerOnly) {
  ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);
  // The socket is made inside the registration call, before the library thread starts, so no wait
  // is needed.
  struct stat st{};
  ASSERT_EQ(stat(Sock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OlmMsg, PeerTakenOnlyWhenItsUidIsAllowed) {
  const uint32_t own = geteuid();
  // Picks a uid that is sure to differ from the own one: 4242, or 4243 when the process itself
  // runs as 4242.
  const uint32_t other = own == 4242 ? 4243 : 4242;
  struct Case {
    const char *name;
    std::vector<uint32_t> allowed;
    bool taken;
  };
  // An empty table means the default, which takes uid 0 and the node side's own effective uid. A
  // filled table replaces that default, so the own uid must then be listed.
  const Case cases[] = {
      {"default table", {}, true},
      {"own uid listed", {other, own}, true},
      {"table without own uid", {other}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_node.msgs.clear();
    // The table is set anew for each case because olm_msg_stop clears it. The registration below
    // starts the server again and zeroes the refusal counter, so the expected 0 and 1 are counts
    // per case.
    olm_server_set_allowed_uids(c.allowed.data(), c.allowed.size());
    ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);
    int fd = RawConnect(Sock());
    ASSERT_GE(fd, 0);
    const std::string bytes =
        olm::FrameEncode(olm::kFrameHello, 11, 0, nullptr, 0) + olm::FrameEncode(olm::kFrameMsg, 11, kMid, "m", 1);
    if (c.taken) {
      RawSend(fd, bytes);
      EXPECT_TRUE(g_node.WaitFor(1));
      EXPECT_EQ(olm_server_refused_peers(), 0u);
    } else {
      // A refused peer is closed unread (a reset, as its bytes were never read).
      SendToRefused(fd, bytes);
      char b;
      // Blocks until the node side closes, giving 0 or a reset error. The refusal is counted
      // before that close, so the counter can be read right after.
      EXPECT_LE(read(fd, &b, 1), 0);
      EXPECT_EQ(olm_server_refused_peers(), 1u);
      EXPECT_EQ(olm_server_send_to_agent(11, kMid, (void *)"q", 1), OLM_ERR_SEND);
      EXPECT_EQ(g_node.Count(), 0u);
    }
    close(fd);
    olm_msg_stop();
  }
}

TEST_F(OlmMsg, MessageCarriesTheLsidTheConnectionNamed) {
  ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);
  int fd = RawConnect(Sock());
  ASSERT_GE(fd, 0);
  // The message's header claims LS 9 while the hello named 5; the handler must be given 5.
  RawSend(fd, olm::FrameEncode(olm::kFrameHello, 5, 0, nullptr, 0) + olm::FrameEncode(olm::kFrameMsg, 9, kMid, "m", 1));
  ASSERT_TRUE(g_node.WaitFor(1));
  EXPECT_EQ(g_node.msgs[0].first, 5u);
  close(fd);
}

TEST_F(OlmMsg, BrokenStreamsAreDroppedAndOthersStillServed) {
  ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);
  struct Case {
    const char *name;
    std::string bytes;
  };
  // A complete 20-byte header with no body, so its magic is the only thing wrong. The case sends a
  // valid hello first, so that the missing-hello rule is not what ends the connection.
  olm::FrameHeader bad_magic{0x1234, olm::kFrameMsg, 1, kMid, 0};
  const Case cases[] = {
      {"message before hello", olm::FrameEncode(olm::kFrameMsg, 1, kMid, "m", 1)},
      {"second hello", olm::FrameEncode(olm::kFrameHello, 1, 0, nullptr, 0) + olm::FrameEncode(olm::kFrameHello, 2, 0, nullptr, 0)},
      {"wrong magic", olm::FrameEncode(olm::kFrameHello, 1, 0, nullptr, 0) +
                          std::string(reinterpret_cast<const char *>(&bad_magic), sizeof bad_magic)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = RawConnect(Sock());
    ASSERT_GE(fd, 0);
    RawSend(fd, c.bytes);
    char b;
    EXPECT_LE(read(fd, &b, 1), 0);  // closed by the node side
    close(fd);
  }
  // Each connection was seen closed, so the server has finished with their bytes and the count
  // needs no wait.
  EXPECT_EQ(g_node.Count(), 0u);
  // The server is already running, so registering again only replaces the handler entry and keeps
  // the same socket and thread.
  Connect(3);
  ASSERT_EQ(olm_agent_send_to_server(kMid, (void *)"ok", 2), OLM_OK);
  ASSERT_TRUE(g_node.WaitFor(1));
  EXPECT_EQ(g_node.msgs[0].second, "ok");
}

TEST_F(OlmMsg, RegistrationRefusals) {
  // The switch refuses both sides while it lies there.
  std::ofstream(root_ + OLM_REG_FAIL_FILE) << "";
  // With an id set, the switch file is the only reason left for the process side's refusal.
  olm_agent_set_ls_id(1);
  EXPECT_EQ(olm_agent_register_message_handler(kMid, ProcHandler), OLM_ERR_REG);
  EXPECT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_ERR_REG);
  std::filesystem::remove(root_ + OLM_REG_FAIL_FILE);
  EXPECT_EQ(olm_agent_register_message_handler(kMid, nullptr), OLM_ERR_PARA);
  EXPECT_EQ(olm_server_register_message_handler(kMid, nullptr), OLM_ERR_PARA);
  EXPECT_EQ(olm_agent_send_to_server(kMid, (void *)"x", 1), OLM_ERR_SEND);  // never connected
  EXPECT_EQ(olm_agent_send_to_server(kMid, nullptr, 1), OLM_ERR_PARA);
  // Stopping also forgets the LS id set above, which the next registration would otherwise use.
  olm_msg_stop();

  // Without an LS id a process cannot be addressed; the environment may give it.
  EXPECT_EQ(olm_agent_register_message_handler(kMid, ProcHandler), OLM_ERR_REG);
  // Parsing stops at the x, and anything left after the digits makes the value unusable.
  setenv("NRV_OLM_LSID", "12x", 1);
  EXPECT_EQ(olm_agent_register_message_handler(kMid, ProcHandler), OLM_ERR_REG);
  setenv("NRV_OLM_LSID", "12", 1);
  ASSERT_EQ(olm_agent_register_message_handler(kMid, ProcHandler), OLM_OK);
  ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);  // the process waits for it
  // The process side started with no socket to reach and tries again every 200 ms, so its hello
  // may come some time after the server is up.
  ASSERT_TRUE(Await([] { return olm_server_send_to_agent(12, kMid, (void *)"q", 1) == OLM_OK; }));
  EXPECT_TRUE(g_proc.WaitFor(1));
}

TEST_F(OlmMsg, NodeSideTakesOverAStaleSocketButNotALiveOne) {
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "stale");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    Sock().copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    if (live) {
      ASSERT_EQ(listen(fd, 1), 0);
    }
    // The server probes the path by connecting. A listening socket answers, so registration fails;
    // one that is bound but not listening refuses, so its file is unlinked and the path bound
    // anew.
    EXPECT_EQ(olm_server_register_message_handler(kMid, NodeHandler), live ? OLM_ERR_REG : OLM_OK);
    close(fd);
    // The refused server leaves the file alone, and the next round's bind would fail on an
    // existing path.
    if (live) unlink(Sock().c_str());
    olm_msg_stop();
  }
}

TEST(OlmFrame, ReaderJoinsAnySplitAndRefusesBrokenHeaders) {
  // The frames take 20, 26 and 20 bytes, 66 in all.
  const std::string stream = olm::FrameEncode(olm::kFrameHello, 4, 0, nullptr, 0) +
                             olm::FrameEncode(olm::kFrameMsg, 4, kMid, "abcdef", 6) +
                             olm::FrameEncode(olm::kFrameMsg, 4, 3, "", 0);
  // 19 stops one byte short of the first header, 21 runs one byte into the second, and 1000
  // delivers everything in one read.
  for (size_t piece : {1u, 3u, 19u, 21u, 1000u}) {
    SCOPED_TRACE(piece);
    olm::FrameReader r;
    std::vector<olm::Frame> got;
    for (size_t off = 0; off < stream.size(); off += piece) {
      r.Feed(stream.data() + off, std::min(piece, stream.size() - off));
      olm::Frame f;
      olm::FrameReader::Result res;
      while ((res = r.Next(&f)) == olm::FrameReader::kFrame) got.push_back(f);
      // Each drain must end in kMore: a split frame is unfinished, not bad.
      ASSERT_EQ(res, olm::FrameReader::kMore);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, olm::kFrameHello);
    EXPECT_EQ(std::string(got[1].body.begin(), got[1].body.end()), "abcdef");
    EXPECT_EQ(got[1].mid, kMid);
    // A frame without a body is complete as soon as its header is: 20 held minus 20 leaves 0,
    // which is not less than len 0.
    EXPECT_EQ(got[2].mid, 3u);
    EXPECT_TRUE(got[2].body.empty());
  }

  struct Bad {
    const char *name;
    olm::FrameHeader h;
  };
  const Bad bads[] = {
      {"magic", {0, olm::kFrameMsg, 1, 1, 0}},
      {"kind", {olm::kFrameMagic, 7, 1, 1, 0}},
      {"hello with a body", {olm::kFrameMagic, olm::kFrameHello, 1, 0, 1}},
      {"too long", {olm::kFrameMagic, olm::kFrameMsg, 1, 1, olm::kFrameMaxLen + 1}},
  };
  for (const Bad &b : bads) {
    SCOPED_TRACE(b.name);
    olm::FrameReader r;
    // Only the header is fed, so a wrong length is refused before any body arrives; the limit is
    // 4194304 and the last case announces 4194305.
    r.Feed(&b.h, sizeof b.h);
    olm::Frame f;
    EXPECT_EQ(r.Next(&f), olm::FrameReader::kBad);
    r.Feed(stream.data(), stream.size());  // stays broken
    EXPECT_EQ(r.Next(&f), olm::FrameReader::kBad);
  }
}

// The chains' callbacks record "chain:lsid:version".
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return seen.size() >= n; });
  }
  // Returns a copy, so tests can compare it without holding the lock.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
};
Events g_events;
int RecordEvent(olm_notifier_block *nb, int32_t event, void *data) {
  auto *d = static_cast<proc_event_report_t *>(data);
  std::lock_guard<std::mutex> g(g_events.mu);
  // A missing block or an event number that differs from the one in the data adds "!", so "0:7:3!"
  // fails the plain comparison with "0:7:3".
  g_events.seen.push_back(std::to_string(event) + ":" + std::to_string(d->lsid) + ":" + std::to_string(d->version) +
                          (nb != nullptr && d->event == event ? "" : "!"));
  g_events.cv.notify_all();
  return OLM_NOTIFY_DONE;
}

class OlmChains : public OlmMsg {
 protected:
  void SetUp() override {
    OlmMsg::SetUp();
    std::lock_guard<std::mutex> g(g_events.mu);
    g_events.seen.clear();
  }
  void RegisterAll() {
    for (int32_t chain = 0; chain < OLM_CHAIN_NUM; ++chain)
      ASSERT_EQ(__olm_notifier_chain_register_cb(chain, RecordEvent, __FILE__, __LINE__), OLM_OK);
  }
};

TEST_F(OlmChains, ProcessEventsRaiseTheirChains) {
  RegisterAll();
  // The call only stores the version for now; the register frame follows the hello on the new
  // connection and gives "0:7:3".
  ASSERT_EQ(olm_agent_register_process(3), OLM_OK);  // before connecting: sent when the connection is up
  Connect(7);
  ASSERT_TRUE(g_events.WaitFor(1));
  for (int32_t chain : {OLM_CHAIN_FAULT, OLM_CHAIN_STOP, OLM_CHAIN_RESTART})
    ASSERT_EQ(olm_agent_report_event(chain, 3), OLM_OK);
  ASSERT_EQ(olm_agent_register_process(4), OLM_OK);
  ASSERT_EQ(olm_agent_report_event(OLM_CHAIN_UNREGISTER, 4), OLM_OK);
  // Refused before anything is sent: chain 0 is raised by registering, not by reporting an event.
  EXPECT_EQ(olm_agent_report_event(OLM_CHAIN_NORMAL, 4), OLM_ERR_PARA);
  ASSERT_TRUE(g_events.WaitFor(6));
  // One connection read by one thread keeps the order of the calls: register, fault, stop,
  // restart, register again with version 4, unregister.
  EXPECT_EQ(g_events.Get(), (std::vector<std::string>{"0:7:3", "1:7:3", "3:7:3", "4:7:3", "0:7:4", "2:7:4"}));

  // A registered process whose connection drops has failed; an unregistered one has not.
  for (bool registered : {true, false}) {
    int fd = RawConnect(Sock());
    ASSERT_GE(fd, 0);
    const uint32_t version = registered ? 9 : 10;
    std::string bytes = olm::FrameEncode(olm::kFrameHello, 8, 0, nullptr, 0) +
                        olm::FrameEncode(olm::kFrameRegister, 8, 0, &version, sizeof version);
    if (!registered) bytes += olm::FrameEncode(olm::kFrameEvent, 8, OLM_CHAIN_UNREGISTER, &version, sizeof version);
    RawSend(fd, bytes);
    // The bytes already written are still read before the end of the stream. The server accepts
    // one connection per round and serves older ones first, so the first connection's fault comes
    // before the second one's registration.
    close(fd);
  }
  ASSERT_TRUE(g_events.WaitFor(10));
  const auto seen = g_events.Get();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 6, seen.end()),
            (std::vector<std::string>{"0:8:9", "1:8:9", "0:8:10", "2:8:10"}));
}

TEST_F(OlmChains, RefusedPeersAndBrokenEventsRaiseNothing) {
  RegisterAll();
  const uint32_t other = geteuid() == 4242 ? 4243 : 4242;
  olm_server_set_allowed_uids(&other, 1);
  ASSERT_EQ(olm_server_register_message_handler(kMid, NodeHandler), OLM_OK);
  const uint32_t version = 1;
  // Had the peer been taken, these frames would raise two events, a registration and a fault.
  const std::string reg = olm::FrameEncode(olm::kFrameHello, 5, 0, nullptr, 0) +
                          olm::FrameEncode(olm::kFrameRegister, 5, 0, &version, sizeof version) +
                          olm::FrameEncode(olm::kFrameEvent, 5, OLM_CHAIN_FAULT, &version, sizeof version);
  int fd = RawConnect(Sock());
  ASSERT_GE(fd, 0);
  SendToRefused(fd, reg);
  char b;
  EXPECT_LE(read(fd, &b, 1), 0);
  close(fd);
  EXPECT_EQ(olm_server_refused_peers(), 1u);
  // Empties the table, which restores the default. The server consults it at every accept, so the
  // own uid is taken again without a restart.
  olm_server_set_allowed_uids(nullptr, 0);

  // An event with a short body or an unknown chain ends the connection without raising anything.
  const std::string cases[] = {
      olm::FrameEncode(olm::kFrameEvent, 5, OLM_CHAIN_FAULT, "ab", 2),
      olm::FrameEncode(olm::kFrameEvent, 5, OLM_CHAIN_NUM, &version, sizeof version),
      olm::FrameEncode(olm::kFrameEvent, 5, OLM_CHAIN_NORMAL, &version, sizeof version),
  };
  for (const std::string &bad : cases) {
    fd = RawConnect(Sock());
    ASSERT_GE(fd, 0);
    // The valid hello leaves the event itself as the reason for the close. Nothing registers here,
    // so the dropped connection raises no fault either.
    RawSend(fd, olm::FrameEncode(olm::kFrameHello, 5, 0, nullptr, 0) + bad);
    EXPECT_LE(read(fd, &b, 1), 0);
    close(fd);
  }
  // The one event that counts, after all the above: nothing came before it.
  Connect(6);
  // The connection is up, so the register frame is written at once.
  ASSERT_EQ(olm_agent_register_process(2), OLM_OK);
  ASSERT_TRUE(g_events.WaitFor(1));
  EXPECT_EQ(g_events.Get(), (std::vector<std::string>{"0:6:2"}));
}

TEST_F(OlmChains, RegistrationRefusals) {
  EXPECT_EQ(__olm_notifier_chain_register_cb(0, nullptr, __FILE__, __LINE__), OLM_ERR_PARA);
  EXPECT_EQ(__olm_notifier_chain_register_cb(OLM_CHAIN_NUM, RecordEvent, __FILE__, __LINE__), OLM_ERR_PARA);
  EXPECT_EQ(__olm_notifier_chain_register_cb(-1, RecordEvent, __FILE__, __LINE__), OLM_ERR_PARA);
  // The number at the end of the file name selects the chain, so 3 is refused while 4 still
  // registers.
  std::ofstream(root_ + OLM_CHAIN_FAIL_FILE + "3") << "";
  EXPECT_EQ(__olm_notifier_chain_register_cb(3, RecordEvent, __FILE__, __LINE__), OLM_ERR_REG);
  EXPECT_EQ(__olm_notifier_chain_register_cb(4, RecordEvent, __FILE__, __LINE__), OLM_OK);
  EXPECT_EQ(olm_agent_report_event(OLM_CHAIN_FAULT, 1), OLM_ERR_SEND);  // never connected
}

}  // namespace
