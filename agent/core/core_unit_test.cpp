// Unit tables of the agent core: framing, routing, version selection, queue ring limits, IP widths,
// address plans and event-loop registration.
#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_dispatch.h"
#include "core/agent_epoll.h"
#include "core/agent_frame.h"
#include "core/agent_intake.h"
#include "config/agent_ip.h"
#include "core/agent_listen.h"
#include "core/agent_queue.h"
#include "core/agent_sockio.h"
#include "utility/norvane_agent_err.h"
#include "handlers/oru_log_op.h"

namespace {

// Builds a frame as it travels: two 32-bit words in network byte order, the type and then version
// and length combined, followed by the body. The length is not computed, so tests can announce a
// wrong one.
std::vector<uint8_t> frame(uint32_t type, uint32_t word, const std::vector<uint8_t> &body = {}) {
  uint32_t be[2] = {htonl(type), htonl(word)};
  std::vector<uint8_t> out(reinterpret_cast<uint8_t *>(be), reinterpret_cast<uint8_t *>(be) + 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The code under test reads from the first descriptor and the test plays the client on the second.
// The TLS switch is a process-wide global, so it is saved and put back.
class PlainPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    saved_switch_ = g_agent_sys_val.norvane_openssl_switch;
  }
  void TearDown() override {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    g_agent_sys_val.norvane_openssl_switch = saved_switch_;
  }
  void send_and_close(const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the writing end closed, a reader that wants more than was sent meets the end of the
    // stream instead of blocking. The -1 keeps TearDown from closing the descriptor again.
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  int saved_switch_ = 0;
  // A flag of 0 with no TLS object makes the reader use the bare socket.
  ev_user_data_t plain_ = {0, nullptr};
};

TEST_F(PlainPair, ReadsVersionAndLengthFromSecondWord) {
  // The second word is 0x34000010: the top byte 0x34 is version 52 and the rest is the length, 16.
  send_and_close(frame(0x42, (52u << 24) | 16, std::vector<uint8_t>(16, 0xAB)));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(read_data_from_client(fds_[0], &m, &plain_, &version), 0);
  EXPECT_EQ(version, 52);
  EXPECT_EQ(m.length, 16u);
  EXPECT_EQ(m.reserved, 0x42);
  ASSERT_NE(m.value, nullptr);
  // This is one byte past the 16-byte body: the reader has to allocate room for a terminator and
  // set it, so that bodies can be used as text.
  EXPECT_EQ(m.value[16], 0);
  free(m.value);
}

TEST_F(PlainPair, EmptyBodyLeavesValueNull) {
  // Only the version byte is set, so the length is 0 and no body buffer is expected.
  send_and_close(frame(0x42, 53u << 24));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(read_data_from_client(fds_[0], &m, &plain_, &version), 0);
  EXPECT_EQ(version, 53);
  EXPECT_EQ(m.value, nullptr);
}

struct BadFrameCase {
  const char *name;
  std::vector<uint8_t> bytes;
};

TEST_F(PlainPair, ShortAndTruncatedFramesFail) {
  // The rows stop the reader at different points: inside the 8-byte header, inside a body that
  // announces 100 bytes and has 10, and at a flow frame half the 16 bytes used by the passing test
  // below.
  const BadFrameCase cases[] = {
      {"short header", {0, 0, 0}},
      {"length past the data", frame(0x42, 100, std::vector<uint8_t>(10, 1))},
      {"flow frame of 8 bytes", frame(0xFF01, 8, std::vector<uint8_t>(8, 0))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    // Each row needs its own pair, since its writing end is closed after one frame.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    close(p[1]);
    uvi_agent_comm_struct m = {0, 0, nullptr};
    uint8_t version = 0;
    EXPECT_NE(recv_data_from_client(p[0], &m, &plain_, &version), 0);
    // The value starts as null, so this is harmless if the failed read allocated nothing.
    free(m.value);
    close(p[0]);
  }
}

TEST_F(PlainPair, FlowTraceFrameSetsThreadRecord) {
  std::vector<uint8_t> ids(16);
  // The ids travel in network byte order, so they are swapped here from the little-endian host
  // form: first the flow id, then the parent sequence id.
  uint64_t be[2] = {__builtin_bswap64(0x1122334455667788ULL), __builtin_bswap64(42)};
  memcpy(ids.data(), be, 16);
  auto bytes = frame(0xFF01, 16, ids);
  auto req = frame(0x42, 0);
  // The request follows the flow frame in the same stream. One receive call must take in both and
  // hand back the request, which is why 0x42 is expected below.
  bytes.insert(bytes.end(), req.begin(), req.end());
  send_and_close(bytes);
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(recv_data_from_client(fds_[0], &m, &plain_, &version), 0);
  EXPECT_EQ(m.reserved, 0x42);
  EXPECT_EQ(FlsGetFlowLogInfo()->flowId, 0x1122334455667788ULL);
  EXPECT_EQ(FlsGetFlowLogInfo()->parentSeqId, 42u);
}

TEST_F(PlainPair, RequestWithoutFlowFrameHasNoFlow) {
  send_and_close(frame(0x42, 0));
  uvi_agent_comm_struct m = {0, 0, nullptr};
  uint8_t version = 0;
  ASSERT_EQ(recv_data_from_client(fds_[0], &m, &plain_, &version), 0);
  // All bits set means no flow. The preceding test stores a real id, so a receive that did not
  // reset the record would show it here when both run on one thread.
  EXPECT_EQ(FlsGetFlowLogInfo()->flowId, ~0ULL);
  EXPECT_EQ(FlsGetFlowLogInfo()->parentSeqId, 0u);
}

TEST(PlainPortRule, OnlyWholeToolTypesPassWhileTlsIsOn) {
  struct Case {
    int32_t type;
    int tls;
    int expect;
  };
  // An expected 0 lets the type pass and 1 refuses it. With TLS on, 0x501 to 0x53F pass and the
  // neighbours 0x500 and 0x540 do not; 0x10502 is refused although its low 16 bits lie in the
  // range. With TLS off, the same types that were refused pass.
  constexpr Case cases[] = {
      {0x501, 1, 0}, {0x53F, 1, 0}, {0x500, 1, 1}, {0x540, 1, 1}, {0x10502, 1, 1},
      {0xFF01, 1, 1}, {0xF4C, 1, 1}, {0xF4C, 0, 0}, {0xFF01, 0, 0},
  };
  int saved = g_agent_sys_val.norvane_openssl_switch;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    g_agent_sys_val.norvane_openssl_switch = c.tls;
    EXPECT_EQ(norvane_openssl_chanle_msg_check(c.type), c.expect);
  }
  g_agent_sys_val.norvane_openssl_switch = saved;
}

TEST(SockIo, ErrorsCannotPassForAFullTransfer) {
  char b = 0;
  // A length of 1 used to collide with the error value 1.
  EXPECT_EQ(do_read(-1, &b, 1), -1);
  EXPECT_EQ(do_write(-1, &b, 1), -1);
  // Descriptor 0 is a valid number, so it is the null buffer that has to cause the error here.
  EXPECT_EQ(do_read(0, nullptr, 1), -1);
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  close(p[1]);
  char buf[8];
  // Eight bytes are asked for and three arrive before the end of the stream, so a short count, not
  // -1, tells the caller that the peer has gone.
  EXPECT_EQ(do_read(p[0], buf, sizeof(buf)), 3);  // peer closed: the count so far
  close(p[0]);
}

TEST(Routing, CodesGoToTheirQueues) {
  struct Case {
    uint16_t code;
    bool pool, query, daz, pooldisk;
    int handle_type;
  };
  constexpr Case cases[] = {
      {0xF3C, true, true, false, false, 2},   // thread pool first, though also a query
      {0x5, false, true, false, false, 2},
      {0x800, false, false, true, false, 2},
      {0xFFE, false, false, false, true, 2},
      {0x44, false, false, false, false, 0},
      {0x505, false, false, false, false, 0},
      {0x50C, false, false, false, false, 0},
      {0x50A, false, false, false, false, 1},
      {0x524, false, false, false, false, 1},
      {0x7777, false, false, false, false, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    // These four predicates return 0 for yes, hence the comparison with 0.
    EXPECT_EQ(is_send_msg_to_agent_thread_pool(c.code) == 0, c.pool);
    EXPECT_EQ(is_query_requeset_msg(c.code) == 0, c.query);
    EXPECT_EQ(agent_is_daz_requeset_msg(c.code) == 0, c.daz);
    EXPECT_EQ(agent_is_pool_requeset_msg(c.code) == 0, c.pooldisk);
    EXPECT_EQ(get_handle_type_by_msg_code(c.code), c.handle_type);
  }
  // Here the convention is the other way round: 1 means yes.
  EXPECT_EQ(is_sdi_cmd(0x89), 1);
  EXPECT_EQ(is_sdi_cmd(0x5), 0);
  // The 32-bit type splits in the middle: 0x50005 has service version 5 in its upper half and code
  // 0x5 in its lower half.
  EXPECT_EQ(get_code_type_from_req(0x50005), 0x5);
  EXPECT_EQ(get_service_version_from_req(0x50005), 5);
}

TEST(DispatchTables, HoldEveryRow) {
  uint64_t n = 0;
  ASSERT_NE(GetOpFunc(&n), nullptr);
  // The counts are pinned, so adding or removing a row in a dispatch table means changing the
  // number here too.
  EXPECT_EQ(n, 269u);
  ASSERT_NE(GetOpToolApiFunc(&n), nullptr);
  EXPECT_EQ(n, 35u);
  ASSERT_NE(GetComponentOpFunc(&n), nullptr);
  EXPECT_EQ(n, 5u);
  ASSERT_NE(GetAsyncOpFunc(&n), nullptr);
  EXPECT_EQ(n, 82u);
  // The count pointer is required: without it the table is not returned either.
  EXPECT_EQ(GetOpFunc(nullptr), nullptr);
  const norvane_agent_op_func *ops = GetOpFunc(&n);
  EXPECT_EQ(ops[0].type, 0xF02);
  // Row 268 is the last of 269; checking both ends catches a shift that the count alone would
  // miss.
  EXPECT_EQ(ops[268].type, 0xB310);
  EXPECT_EQ(ops[GetOpFuncIndex(0x29, 0, 0)].func, &norvane_agent_log_op);
}

TEST(DispatchTables, VersionSelection) {
  struct Case {
    uint16_t code;
    uint8_t version;
    uint16_t service_version;
    const char *name;  // null: no row
  };
  // A row's version acts as a minimum. Code 0xF03 picks another row at version 1 and keeps it at
  // 50, while 0x810 has no row at 41 and one from 42 on. The service version must match as well:
  // 0xF02 with 1 finds nothing.
  const Case cases[] = {
      {0xF03, 0, 0, "add zk"},          {0xF03, 1, 0, "add zk of version1"},
      {0xF03, 50, 0, "add zk of version1"}, {0xF02, 0, 1, nullptr},
      {0x810, 41, 0, nullptr},          {0x810, 42, 0, "query agent node info v42"},
      {0x810, 52, 0, "query agent node info v42"},
  };
  uint64_t n = 0;
  const norvane_agent_op_func *ops = GetOpFunc(&n);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.version));
    int idx = GetOpFuncIndex(c.code, c.version, c.service_version);
    if (c.name == nullptr) {
      // A missing row is -1 and not 0, because 0 is the index of a real row.
      EXPECT_EQ(idx, -1);
    } else {
      ASSERT_GE(idx, 0);
      EXPECT_STREQ(ops[idx].name, c.name);
    }
  }
}

TEST(Dispatcher, StatusByRow) {
  struct Case {
    int32_t type;
    int32_t status;
  };
  constexpr Case cases[] = {
      {0x7777, DA_ERR_NOT_SUPPORT_FUNCTION},   // no row
      {0xF02, DA_ERR_NOT_SUPPORT_FUNCTION},    // row without a built handler
      {0x10F02, DA_ERR_NOT_SUPPORT_FUNCTION},  // service version 1: no row
      {0x511, DA_ERR_TYPE},                    // tool code without row
      {0x501, DA_ERR_NOT_SUPPORT_FUNCTION},    // tool row without a built handler
      {0xF4C, DA_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    norvane_agent_req_hdr req = {c.type, 0, 0, nullptr};
    norvane_agent_rsp_hdr *rsp = norvane_agent_handle(&req);
    // A response is expected even for unknown codes; the failure is carried in its status, and the
    // caller frees it.
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->status, c.status);
    norvane_agent_rsp_free(rsp);
  }
  EXPECT_EQ(norvane_agent_handle(nullptr), nullptr);
}

TEST(Dispatcher, NamesForTheAuditLog) {
  // One request record is reused with different types, so each lookup depends on the type alone.
  char name[64];
  norvane_agent_req_hdr req = {0xF4C, 0, 0, nullptr};
  ASSERT_EQ(get_op_name_by_req_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "query ctx verify");
  req.type = 0x505;
  ASSERT_EQ(get_op_name_by_req_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "tool log op");
  req.type = 0x25A;
  ASSERT_EQ(get_op_name_by_req_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "get disk pool status");
  // The need-header command carries its name in a body of at least 128 bytes.
  std::vector<uint8_t> body(128, 0);
  memcpy(body.data(), "custom", 6);
  // At 127 bytes the body is one short of the fixed header and the lookup fails; at 128 it is read
  // and the name "custom" comes out of it.
  req = {0xF23, 127, 0, body.data()};
  EXPECT_EQ(get_op_func_name_by_type(&req, name, sizeof(name)), 1);
  req.length = 128;
  ASSERT_EQ(get_op_func_name_by_type(&req, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "custom");
  EXPECT_EQ(norvane_agent_get_msg_op_type(0x25A), 1);
  EXPECT_EQ(norvane_agent_get_msg_op_type(0x7777), 0);
}

TEST(PendingQueue, RingHolds127AndKeepsOrder) {
  pending_msg_que_t que;
  agent_pending_msg_que_init(&que);
  std::vector<norvane_agent_req_hdr> reqs(128);
  // The loop index doubles as the descriptor number, so the drain below can tell from it whether
  // the order was kept. No real descriptor is involved.
  for (int i = 0; i < 127; ++i) {
    pending_msg_t m = {i, nullptr, &reqs[i], {0, 0}};
    ASSERT_EQ(set_request_msg_to_que(&m, &que), 0) << i;
  }
  pending_msg_t extra = {127, nullptr, &reqs[127], {0, 0}};
  // The 128th message is refused with 1 and not stored, so the sender still has to deal with it.
  EXPECT_EQ(set_request_msg_to_que(&extra, &que), 1);
  pending_msg_t none = {1, nullptr, nullptr, {0, 0}};
  EXPECT_EQ(set_request_msg_to_que(&none, &que), 1);
  for (int i = 0; i < 127; ++i) {
    pending_msg_t out;
    ASSERT_EQ(get_request_msg_from_que(&out, &que, "test"), 0);
    EXPECT_EQ(out.fd, i);
    EXPECT_EQ(out.msg, &reqs[i]);
  }
  // The message refused above is accepted now, which shows that a full ring recovers.
  EXPECT_EQ(set_request_msg_to_que(&extra, &que), 0);  // room again after the drain
}

TEST(IpWidths, ByVersion) {
  struct Case {
    uint8_t v;
    int ip, storage, osd, mdc;
  };
  // The widths do not simply grow with the version: 42 to 49 use 64 bytes, 50 drops back to 16,
  // and 51 is wide again. A plain comparison with 42 would therefore break version 50. From 52 on
  // the storage field alone widens to 513, and both record lengths grow with it.
  constexpr Case cases[] = {
      {0, 16, 16, 160, 68},   {41, 16, 16, 160, 68},  {42, 64, 64, 352, 260}, {49, 64, 64, 352, 260},
      {50, 16, 16, 160, 68},  {51, 64, 64, 352, 260}, {52, 64, 513, 1122, 644}, {255, 64, 513, 1122, 644},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(get_ip_len_from_version(c.v), c.ip);
    EXPECT_EQ(get_storage_ip_len_from_version(c.v), c.storage);
    EXPECT_EQ(get_osd_info_struct_len(c.v), c.osd);
    EXPECT_EQ(get_mdc_info_v1_struct_len(c.v), c.mdc);
  }
}

TEST(IpFunctions, LoopbackFamilyAndUrls) {
  // An address equal to the other argument counts as loop-back, and so does "::1" next to a
  // different address.
  EXPECT_EQ(is_loop_addr("10.0.0.1", "10.0.0.1"), 1);
  EXPECT_EQ(is_loop_addr("10.0.0.1", "10.0.0.2"), 0);
  EXPECT_EQ(is_loop_addr("fe80::1", "::1"), 1);
  int fam = -1;
  char both[] = "ipv6 and ipv4";
  ASSERT_EQ(parse_ip_family_to_enum(both, &fam), 0);
  // Naming both families gives 0; in the reverse direction 1 is ipv6 and 2 is refused.
  EXPECT_EQ(fam, 0);
  char bad[] = "ip";
  EXPECT_EQ(parse_ip_family_to_enum(bad, &fam), 1);
  char text[8];
  ASSERT_EQ(get_ip_family_by_enum(1, text, sizeof(text)), 0);
  // The quotation marks belong to the result. With them "ipv6" takes 6 characters and a
  // terminator, which fits the 8-byte buffer.
  EXPECT_STREQ(text, "\"ipv6\"");
  EXPECT_EQ(get_ip_family_by_enum(2, text, sizeof(text)), 1);

  int saved = g_agent_sys_val.cluster_ip_num;
  // The URL holds an id, two bracketed addresses and a port. It parses while the cluster is set to
  // two addresses and is refused once the setting says one, so the setting must agree with the
  // text.
  char url[] = "3:[fe80::1]@[fe80::2]:10001";
  char id[32], port[32];
  g_agent_sys_val.cluster_ip_num = 2;
  ASSERT_EQ(parse_url_ipv6(url, id, sizeof(id), port, sizeof(port)), 0);
  EXPECT_STREQ(id, "3");
  EXPECT_STREQ(port, "10001");
  g_agent_sys_val.cluster_ip_num = 1;
  EXPECT_NE(parse_url_ipv6(url, id, sizeof(id), port, sizeof(port)), 0);
  g_agent_sys_val.cluster_ip_num = saved;

  nrv_sockaddr_t sa;
  // Address and port go through the socket form and back, which would reveal a port left in the
  // wrong byte order.
  ASSERT_EQ(nrv_inet_pton("::1", 8080, &sa, IP_FAMILY_IPV6), 0);
  char ip[64];
  int p = 0;
  ASSERT_EQ(nrv_inet_ntop(ip, &p, &sa, IP_FAMILY_IPV6), 0);
  EXPECT_STREQ(ip, "::1");
  EXPECT_EQ(p, 8080);
  EXPECT_EQ(nrv_inet_pton("not an ip", 1, &sa, IP_FAMILY_IPV4), -1);
}

TEST(IpFunctions, ManagerIpFromWideBodyIsCut) {
  // The body fills all 64 bytes without a terminator. The 64-byte destination needs one, so 63
  // characters are kept.
  std::vector<uint8_t> body(64, 'a');
  norvane_agent_req_hdr req = {0x28, 64, 42, body.data()};
  char ip[64];
  ASSERT_EQ(analyze_manager_ip_by_version(&req, ip, sizeof(ip)), 0);
  EXPECT_EQ(strlen(ip), 63u);
  req.length = 10;  // unterminated and short
  EXPECT_EQ(analyze_manager_ip_by_version(&req, ip, sizeof(ip)), DA_ERR_PARA);
}

TEST(AddressPlan, SocketsByManagementAddressAndTls) {
  struct Case {
    const char *mgmt;
    int tls;
    int plain_num;
    const char *plain0;
    const char *plain1;
    int tls_num;
    const char *tls0;
    const char *tls1;
  };
  // Each row gives the management address and TLS switch, then the expected socket count and
  // addresses, first for the plain port and then for the TLS port. A null second address goes with
  // a count of 1.
  const Case cases[] = {
      {"10.0.0.5", 0, 2, "10.0.0.5", "127.0.0.1", 2, "10.0.0.5", "127.0.0.1"},
      {"10.0.0.5", 1, 1, "127.0.0.1", nullptr, 2, "10.0.0.5", "127.0.0.1"},
      // Loop-back or empty address: the TLS port takes every address, the plain port stays on
      // loop-back while TLS is on.
      {"127.0.0.1", 1, 1, "127.0.0.1", nullptr, 1, "0.0.0.0", nullptr},
      {"", 1, 1, "127.0.0.1", nullptr, 1, "0.0.0.0", nullptr},
      {"127.0.0.1", 0, 1, "0.0.0.0", nullptr, 1, "0.0.0.0", nullptr},
  };
  // The whole settings record is saved because the loop changes several of its fields.
  agent_sys_val saved = g_agent_sys_val;
  g_agent_sys_val.manager_ip_family = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mgmt) + " tls=" + std::to_string(c.tls));
    // Both set functions take their input from the global settings, so the row has to be stored
    // before they are called.
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", c.mgmt);
    g_agent_sys_val.norvane_openssl_switch = c.tls;
    set_agent_socket_num();
    set_openssl_socket_num();
    ASSERT_EQ(g_agent_socket.socket_num, c.plain_num);
    EXPECT_STREQ(GetSocketIpStrig(&g_agent_socket, 0), c.plain0);
    if (c.plain1 != nullptr) {
      EXPECT_STREQ(GetSocketIpStrig(&g_agent_socket, 1), c.plain1);
    }
    ASSERT_EQ(g_openssl_socket.socket_num, c.tls_num);
    EXPECT_STREQ(GetSocketIpStrig(&g_openssl_socket, 0), c.tls0);
    if (c.tls1 != nullptr) {
      EXPECT_STREQ(GetSocketIpStrig(&g_openssl_socket, 1), c.tls1);
    }
  }
  g_agent_sys_val = saved;
}

// Counts through the data pointer, so tests that give each registration its own counter can tell
// which one fired.
void count_cb(ev_io_t *, int, int, void *data) { ++*static_cast<int *>(data); }

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = ev_loop_init();
    ASSERT_NE(loop_, nullptr);
  }
  void TearDown() override { ev_loop_del(loop_); }
  ev_loop_t *loop_ = nullptr;
};

TEST_F(EventLoopTest, DescriptorRange) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int calls = 0;
  // The limit itself is outside the range: EV_MAX_FD is refused, and EV_MAX_FD - 1, tried below,
  // is the highest descriptor accepted.
  EXPECT_EQ(ev_io_add(loop_, EV_MAX_FD, EV_READ, count_cb, &calls), -1);
  EXPECT_EQ(ev_io_add(loop_, -1, EV_READ, count_cb, &calls), -1);
  // The descriptor is valid here; the registration is refused because it asks for no event.
  EXPECT_EQ(ev_io_add(loop_, p[0], 0, count_cb, &calls), -1);
  // Needs a process descriptor limit of at least EV_MAX_FD; with a lower one dup2 fails and the
  // check below stops the test.
  int high = dup2(p[0], EV_MAX_FD - 1);
  ASSERT_EQ(high, EV_MAX_FD - 1);
  EXPECT_EQ(ev_io_add(loop_, high, EV_READ, count_cb, &calls), 0);
  EXPECT_EQ(ev_io_del(loop_, high, EV_READ), 0);
  close(high);
  close(p[0]);
  close(p[1]);
}

TEST_F(EventLoopTest, SecondReadRegistrationIsRefused) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int first = 0, second = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &first), 0);
  // The result 1 means the slot is taken, as distinct from -1 for a bad argument or an epoll
  // error.
  EXPECT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &second), 1);
  // The data pointer shows that the refused call did not replace the first registration.
  EXPECT_EQ(loop_->evrwio[p[0]].evrio->data, &first);
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_WRITE), 0);  // no such registration: fine
  EXPECT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  close(p[0]);
  close(p[1]);
}

TEST_F(EventLoopTest, EpollRefusalIsAFailure) {
  // A regular file cannot be watched by epoll: the registration must fail and leave the slot empty.
  char path[] = "/tmp/corenet_epollXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file usable, while nothing stays in the directory if the test
  // stops early.
  unlink(path);
  int calls = 0;
  EXPECT_EQ(ev_io_add(loop_, fd, EV_READ, count_cb, &calls), -1);
  EXPECT_EQ(loop_->evrwio[fd].evrio, nullptr);
  close(fd);
}

TEST_F(EventLoopTest, ReadAndWriteShareOneDescriptor) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  int reads = 0, writes = 0;
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_READ, count_cb, &reads), 0);
  ASSERT_EQ(ev_io_add(loop_, p[0], EV_WRITE, count_cb, &writes), 0);
  // Both directions share one descriptor in epoll, so removing the read side must keep the write
  // side watched instead of dropping the descriptor altogether.
  ASSERT_EQ(ev_io_del(loop_, p[0], EV_READ), 0);
  // One pass of the loop: the write side still fires; stop from inside a timer.
  ASSERT_EQ(ev_timer_add(loop_, 0, [](ev_time_t *, int, void *d) { ev_loop_stop(static_cast<ev_loop_t *>(d)); }, loop_),
            0);
  // Returns only because the timer above stops the loop; without it the call would not come back.
  ev_loop_dispatch(loop_);
  EXPECT_EQ(reads, 0);
  // An idle stream socket is writable at once, so the callback fires; it may do so more than once
  // before the timer stops the loop, hence no exact count.
  EXPECT_GE(writes, 1);
  ev_io_del(loop_, p[0], EV_WRITE);
  close(p[0]);
  close(p[1]);
}

}  // namespace
