/*
 * Checks the message layer from head layout up to whole reads, with expectations built by hand so
 * that an error in the head struct cannot hide itself. The head tests write small configuration
 * files under a temporary root, call the builders and compare raw bytes. The reading tests push
 * bytes into one end of a socket pair and let the agent's functions read the other end. Request
 * ids and agent node ids are process-wide state, so those tests set or reset it before they count
 * on exact values. The last test looks in the run log for body bytes that must not be there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/agent_net_msg.h"
#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/oru_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v lowest byte first, whatever the host's byte order: 0x12345678 with width 4 becomes 78
// 56 34 12. The caller must have sized b to hold off + width bytes.
void Put(Bytes &b, size_t off, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 98 bytes of a head laid out by hand (offsets of the wire format), independent of the struct.
struct Expect {
  uint64_t request_id;
  uint32_t src_nid, dst_nid;
  uint8_t dst_mid;
  uint32_t cmd;
  std::vector<std::pair<uint32_t, uint32_t>> segs;
  Bytes Build() const {
    // Starting from zeros makes the gaps part of the expectation: bytes 31 to 34, the unused
    // descriptors and the end of the head must all be zero.
    Bytes b(98, 0);
    Put(b, 0, 0x12345678, 4);
    Put(b, 4, 5, 4);
    Put(b, 8, request_id, 8);
    Put(b, 16, src_nid, 4);
    Put(b, 20, dst_nid, 4);
    b[24] = 200;
    b[25] = 200;
    b[26] = dst_mid;
    Put(b, 27, cmd, 4);
    Put(b, 35, 0xFFFF, 2);
    b[37] = static_cast<uint8_t>(segs.size());
    // A descriptor takes 8 bytes, type then length. The first lies at 38 and 42, the second at 46
    // and 50, and room for four ends at byte 70.
    for (size_t i = 0; i < segs.size(); ++i) {
      Put(b, 38 + 8 * i, segs[i].first, 4);
      Put(b, 42 + 8 * i, segs[i].second, 4);
    }
    return b;
  }
};

// Takes the struct's memory as it lies, so a comparison with Build also fails on padding or a
// changed struct size, not only on a wrong field value.
Bytes Raw(const nrv_message_head_t &h) {
  const auto *p = reinterpret_cast<const uint8_t *>(&h);
  return Bytes(p, p + sizeof(h));
}

class HeadTest : public ::testing::Test {
 protected:
  // The cluster ids all differ, so the destination node id in a head tells which file was read.
  // The 6 in the manager's VBS file must show up only when the serial's file gives no id.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    root_.MdcConf(3, 1, 10100);
    root_.VbsSerialConf("5", "");
    root_.Write(std::string("/opt/norvane/vbs/conf/vbs_") + net_test::kManager + "_conf.cfg",
                "[NRV_GLOBAL]\ng_cluster_id=6\n");
    root_.Write(std::string("/opt/norvane/vfs/conf/vfs_") + net_test::kSerial + "_config.cfg",
                "[NRV_GLOBAL]\ng_cluster_id=7\n");
    root_.Write("/opt/norvane/kvs/conf/kvs_10.1.1.1_conf.cfg", "[NRV_GLOBAL]\ng_cluster_id=9\n");
  }
  net_test::NetRoot root_;
};

// Each builder reads the cluster id from its own file (3 MDC, 5 VBS by serial, 7 VFS, 9 KVS) and lays
// the head byte for byte.
TEST_F(HeadTest, BuildersLayTheWireBytes) {
  seg_desc_t two{};
  two.seg_num = 2;
  two.seg_desc[0] = {1, 40};
  two.seg_desc[1] = {7, 9};
  struct Case {
    const char *name;
    std::function<int(nrv_message_head_t *)> build;
    Expect want;
  };
  // The expected node id is cluster id, node type and node number: (5 << 20) | (2 << 16) | 4 is
  // 0x520004. Where a builder takes a total length, the segment length is that less the 98-byte
  // head: 150 gives one segment of 52, and 98 gives no segment at all.
  const Case cases[] = {
      {"mdc with two segments", [&](nrv_message_head_t *h) { return agent_set_mdc_head(h, 0x19000003, 2, &two, 77, 0x90009); },
       {77, 0x90009, (3u << 20) | 2, 8, 0x19000003, {{1, 40}, {7, 9}}}},
      {"vbs with body", [](nrv_message_head_t *h) { return agent_set_vbs_head(h, "x", 0x29000001, 4, 150, 9, 0x90011); },
       {9, 0x90011, (5u << 20) | (2u << 16) | 4, 14, 0x29000001, {{1, 52}}}},
      {"vbs head only", [](nrv_message_head_t *h) { return agent_set_vbs_head(h, "x", 0x29000001, 4, 98, 9, 0x90011); },
       {9, 0x90011, (5u << 20) | (2u << 16) | 4, 14, 0x29000001, {}}},
      {"vfs", [](nrv_message_head_t *h) { return agent_set_vfs_head(h, "x", 0x31, 1, 200, 0xFFFFFFFE, 0x90012); },
       {0xFFFFFFFE, 0x90012, (7u << 20) | (3u << 16) | 1, 24, 0x31, {{1, 102}}}},
      {"kvs from the manager's file", [](nrv_message_head_t *h) { return agent_set_kvs_head(h, "10.1.1.1", 0x41, 2, 99, 3, 0x90013); },
       {3, 0x90013, (9u << 20) | (4u << 16) | 2, 20, 0x41, {{1, 1}}}},
      {"iscsi on loop-back reads the MDC file", [](nrv_message_head_t *h) { return agent_set_iscsi_head(h, 0x2900005E, 6, 120, "127.0.0.1", 4); },
       {4, 0x90009, (3u << 20) | (2u << 16) | 6, 22, 0x2900005E, {{1, 22}}}},
      {"iscsi elsewhere reads the VBS file", [](nrv_message_head_t *h) { return agent_set_iscsi_head(h, 0x2900005E, 6, 120, "10.9.9.9", 4); },
       {4, 0x90009, (5u << 20) | (2u << 16) | 6, 22, 0x2900005E, {{1, 22}}}},
      {"osd takes the node id whole", [](nrv_message_head_t *h) { return agent_set_osd_head(h, 0x77, 0x123456, 100, 8, 0x90014); },
       {8, 0x90014, 0x123456, 10, 0x77, {{1, 2}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    nrv_message_head_t h;
    // Bytes that a builder leaves alone must be zero here, or the comparison over the whole head
    // would depend on what was on the stack.
    memset(&h, 0, sizeof(h));
    ASSERT_EQ(c.build(&h), 0);
    EXPECT_EQ(Raw(h), c.want.Build());
  }
}

TEST_F(HeadTest, VbsFallsBackToTheManagerFileThenFails) {
  root_.VbsSerialConf("", "1:10200");  // no cluster id by serial
  nrv_message_head_t h{};
  ASSERT_EQ(agent_set_vbs_head(&h, "x", 1, 4, 98, 1, 0x90011), 0);
  // The plus makes a copy of the field. The head is packed, and EXPECT_EQ takes its arguments by
  // reference, which cannot bind to a packed member. Cluster id 6 proves that the manager's file
  // was used.
  EXPECT_EQ(+h.dst_nid, (6u << 20) | (2u << 16) | 4);
  unlink((root_.root().path() + "/opt/norvane/vbs/conf/vbs_" + net_test::kManager + "_conf.cfg").c_str());
  // The same call succeeded a moment ago, so this also shows that the configuration is read on
  // each call and not kept from the first one.
  EXPECT_EQ(agent_set_vbs_head(&h, "x", 1, 4, 98, 1, 0x90011), -1);
}

TEST_F(HeadTest, RefusalsLeaveTheHeadUntouched) {
  seg_desc_t five{};
  // A head has room for four descriptors, so five must be refused, not cut down to four.
  five.seg_num = 5;
  nrv_message_head_t h;
  // A pattern other than zero is needed here: a builder that cleared the head before refusing
  // would go unnoticed on a zeroed one.
  memset(&h, 0xAB, sizeof(h));
  const Bytes before = Raw(h);
  EXPECT_EQ(agent_set_mdc_head(&h, 1, 1, &five, 1, 1), -1);
  EXPECT_EQ(agent_set_mdc_head(&h, 1, 1, nullptr, 1, 1), -1);
  EXPECT_EQ(agent_set_kvs_head(&h, "10.2.2.2", 1, 1, 98, 1, 1), -1);  // no file for that manager
  EXPECT_EQ(Raw(h), before);
  EXPECT_EQ(agent_set_msg_head(nullptr, 1, 1, 1, 1, 1, 1, 1), -1);
}

// --- reading one message ---

Bytes Message(uint64_t id, uint32_t body_len, uint8_t seg_num = 1, uint32_t magic = 0x12345678) {
  nrv_message_head_t h = nrv_test::MakeAnswerHead(id, 0x29000001, body_len);
  h.seg_num = seg_num;
  h.magic = magic;
  Bytes b = Raw(h);
  for (uint32_t i = 0; i < body_len; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Pair {
 public:
  // Descriptor 0 is the agent's end and descriptor 1 plays the storage process. Both start at -1,
  // so the destructor closes nothing when socketpair fails.
  Pair() { ok_ = socketpair(AF_UNIX, SOCK_STREAM, 0, fd_) == 0; }
  ~Pair() {
    for (int fd : fd_) {
      if (fd >= 0) close(fd);
    }
  }
  int agent() const { return fd_[0]; }
  // The assertion leaves only Send, not the test that called it. With nobody reading, the bytes
  // must fit the socket's buffer, or this write blocks for good.
  void Send(const Bytes &b) const { ASSERT_EQ(write(fd_[1], b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  void ClosePeer() {
    close(fd_[1]);
    // Marks the end as closed, so the destructor does not close the same number again after it may
    // have been given to another file.
    fd_[1] = -1;
  }
  bool ok() const { return ok_; }

 private:
  int fd_[2] = {-1, -1};
  bool ok_ = false;
};

TEST(ReadServiceData, TakesOrRefusesWhatThePeerSent) {
  const Bytes junk(98, 0x5A);
  const Bytes tail = {'T', 'A', 'I', 'L'};
  struct Case {
    const char *name;
    Bytes sent;
    int want;
    uint32_t want_len;
    uint64_t want_id;
    bool body_left_unread;  // the refusal happened before the body was read
  };
  // Lengths include the head: a 3-byte body gives 101. The misaligned case sends 50 + 98 + 3 = 151
  // bytes; the first 98-byte step swallows the start of the real head, and the 53 bytes left are
  // too few for another.
  const Case cases[] = {
      {"one message", Message(7, 10), 0, 108, 7, false},
      {"foreign heads skipped in 98-byte steps", Cat({junk, junk, Message(8, 3)}), 0, 101, 8, false},
      {"misaligned garbage never lines up", Cat({Bytes(50, 0x5A), Message(9, 3)}), -1, 0, 0, false},
      {"seg_num 0", Message(10, 0, 0), -1, 98, 10, false},
      {"length 0", Cat({Message(11, 0, 1), tail}), -1, 98, 11, true},
      {"length above 40 MiB", Cat({[] {
                                      // One byte more than 40 * 1024 * 1024. No such body is sent,
                                      // since the refusal has to come from the length in the head
                                      // alone.
                                      nrv_message_head_t h = nrv_test::MakeAnswerHead(12, 1, 41943041);
                                      return Raw(h);
                                    }(),
                                    tail}),
       -1, 98, 12, true},
      {"peer closes mid-body", [] {
                                 Bytes m = Message(13, 40);
                                 // Leaves the whole head and 22 of the 40 body bytes, so the id is
                                 // known although the read fails.
                                 m.resize(120);
                                 return m;
                               }(),
       -1, 0, 13, false},
      {"short head", Bytes(60, 0), -1, 0, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ASSERT_TRUE(p.ok());
    p.Send(c.sent);
    // Bytes already sent stay readable after the close. Once they are used up the reader sees the
    // end of the stream, so the short cases fail at once instead of waiting for more.
    p.ClosePeer();
    char *msg = reinterpret_cast<char *>(0x1);
    uint32_t len = 12345;
    uint64_t id = 0;
    ASSERT_EQ(read_service_data(p.agent(), &msg, &len, &id), c.want);
    if (c.want == 0) {
      EXPECT_EQ(len, c.want_len);
      EXPECT_EQ(id, c.want_id);
      // Skipped junk lies in front, so the message is the last len bytes of what was sent. The
      // buffer holds head and body together and belongs to the caller, who frees it with free.
      EXPECT_EQ(Bytes(msg, msg + len), Bytes(c.sent.end() - len, c.sent.end()));
      free(msg);
    } else {
      // On a failure, 0 in the table means that the value is not checked: the case closed mid-body
      // looks at the id only.
      if (c.want_len != 0) {
        EXPECT_EQ(len, c.want_len);
      }
      if (c.want_id != 0) {
        EXPECT_EQ(id, c.want_id);
      }
    }
    if (c.body_left_unread) {
      char rest[8] = {0};
      // Up to 8 bytes are asked for and exactly the 4 of the tail must come, which shows that the
      // reader stopped right behind the head.
      EXPECT_EQ(read(p.agent(), rest, sizeof(rest)), 4);
      EXPECT_EQ(std::string(rest, 4), "TAIL");
    }
  }
}

// The largest body is accepted whole (a writer thread feeds the socket meanwhile). Moving 40 MiB
// through a socket pair under the sanitizers takes some seconds.
TEST(ReadServiceData, AcceptsExactlyFortyMebibytes) {
  Pair p;
  ASSERT_TRUE(p.ok());
  nrv_message_head_t h = nrv_test::MakeAnswerHead(21, 1, 41943040);
  Bytes body(41943040, 0);
  // Only the last byte differs from zero, so finding it at msg[len - 1] shows that the body was
  // read to its very end.
  body.back() = 0xEE;
  std::thread writer([&] {
    p.Send(Raw(h));
    p.Send(body);
  });
  char *msg = nullptr;
  uint32_t len = 0;
  uint64_t id = 0;
  // This and the two length checks must not be fatal before the join: leaving the test with the
  // thread still joinable would end the whole program.
  EXPECT_EQ(read_service_data(p.agent(), &msg, &len, &id), 0);
  writer.join();
  EXPECT_EQ(len, 98u + 41943040u);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(static_cast<uint8_t>(msg[len - 1]), 0xEE);
  free(msg);
}

TEST(NodeIo, PeerClosingAfterKBytesGivesK) {
  Pair p;
  ASSERT_TRUE(p.ok());
  p.Send(Bytes(5, 1));
  p.ClosePeer();
  char buf[20];
  // A peer that closes early is no error for read_from_node: it returns the 5 bytes that came out
  // of 20 wanted. Callers must therefore compare the result with the length they asked for.
  EXPECT_EQ(read_from_node(p.agent(), buf, sizeof(buf)), 5);
  EXPECT_EQ(read_from_node(p.agent(), buf, 0), -1);
  EXPECT_EQ(write_to_node(-1, buf, 1), -1);
  EXPECT_EQ(write_to_node(p.agent(), nullptr, 1), -1);
}

TEST(NodeIo, EmptyNonBlockingSocketEndsAfterThreeRetries) {
  Pair p;
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(fcntl(p.agent(), F_SETFL, O_NONBLOCK), 0);
  char buf[4];
  // The peer is still open but silent, so a read finds no data rather than the end of the stream.
  // The call has to give up by itself with -1, not 0.
  EXPECT_EQ(read_from_node(p.agent(), buf, sizeof(buf)), -1);
}

// --- ids ---

TEST(RequestIds, WrapFromTheLastToOne) {
  const struct {
    uint64_t next;
    std::vector<uint64_t> want;
  } cases[] = {
      {1, {1, 2, 3}},
      {0xFFFFFFFDull, {0xFFFFFFFDull, 0xFFFFFFFEull, 1, 2}},
  };
  for (const auto &c : cases) {
    TEST_net_set_next_req_id(c.next);
    std::vector<uint64_t> got;
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(op_net_alloc_req_id());
    EXPECT_EQ(got, c.want);
  }
}

TEST(AgentNodeIds, ExhaustionAndExactRelease) {
  TEST_net_reset_agent_node_ids();
  uint32_t id = 0;
  ASSERT_EQ(net_alloc_agent_node_id(&id), 0);
  EXPECT_EQ(id, NRV_AGENT_NID_FIRST);
  uint32_t last = id;
  // Starts at 1 because the first id was taken above: 1 + 65,511 calls use up all 65,512 ids, and
  // the last one must be NRV_AGENT_NID_LAST.
  for (int i = 1; i < 65512; ++i) {
    ASSERT_EQ(net_alloc_agent_node_id(&last), 0);
  }
  EXPECT_EQ(last, NRV_AGENT_NID_LAST);
  EXPECT_EQ(net_alloc_agent_node_id(&id), 1);  // the 65,513th
  net_release_agent_node_id(0x90018);          // byte 2, bit 7
  ASSERT_EQ(net_alloc_agent_node_id(&id), 0);
  EXPECT_EQ(id, 0x90018u);
  EXPECT_EQ(net_alloc_agent_node_id(&id), 1);  // nothing else was freed
  net_release_agent_node_id(0x90009);          // the fixed id is not the bitmap's
  EXPECT_EQ(net_alloc_agent_node_id(&id), 1);

  req_meta_data meta{};
  // A request's meta data needs an agent node id of its own, so it fails with the same 1 while the
  // ids are used up. After the reset, getting the first id twice shows that the release gave it
  // back.
  EXPECT_EQ(net_alloc_req_meta(&meta), 1);
  EXPECT_EQ(net_alloc_req_meta(nullptr), 1);
  TEST_net_reset_agent_node_ids();
  ASSERT_EQ(net_alloc_req_meta(&meta), 0);
  EXPECT_EQ(meta.agent_id, NRV_AGENT_NID_FIRST);
  net_release_req_meta(&meta);
  ASSERT_EQ(net_alloc_req_meta(&meta), 0);
  EXPECT_EQ(meta.agent_id, NRV_AGENT_NID_FIRST);
  TEST_net_reset_agent_node_ids();
}

// Keys and certificates never reach the run log through the message dumps.
TEST(MessageDump, SecretBodiesShowOnlyTheHead) {
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  // The plain command comes last on purpose: its body does appear, which proves that the dump
  // works, and it cannot be mistaken for a secret one if the log text builds up over the loop.
  for (uint32_t cmd : {0xF46u, 0xF47u, 0x29009081u, 0x29009083u, 0x29000001u}) {
    SCOPED_TRACE(cmd);
    nrv_message_head_t h = nrv_test::MakeAnswerHead(1, cmd, 8);
    Bytes m = Raw(h);
    const char secret[] = "\x5e\x4b\x3a\x29\x18\x07\xf6\xe5";
    m.insert(m.end(), secret, secret + 8);
    Pair p;
    ASSERT_TRUE(p.ok());
    // Sending is part of the check too: the text searched below would also show a body that
    // write_to_node had logged.
    ASSERT_EQ(write_to_node(p.agent(), m.data(), static_cast<uint32_t>(m.size())), static_cast<ssize_t>(m.size()));
    agent_print_msg(m.data(), static_cast<uint32_t>(m.size()));
    std::string text = log.Text();
    // Searches for the first four body bytes in either case, with and without spaces, so a change
    // of the dump's format does not make the test pass by accident.
    bool shown = text.find("5e 4b 3a 29") != std::string::npos || text.find("5E 4B 3A 29") != std::string::npos ||
                 text.find("5e4b3a29") != std::string::npos || text.find("5E4B3A29") != std::string::npos;
    EXPECT_EQ(shown, !nrv_msg_body_is_secret(cmd));
  }
}

}  // namespace
