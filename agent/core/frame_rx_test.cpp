// The resumable request framing, fed every way a socket may split the same bytes.
#include <arpa/inet.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_frame.h"
#include "core/agent_frame_rx.h"

namespace {

// Builds requests as byte strings, feeds them to the resumable framing in pieces of a chosen size
// and checks that the outcome does not depend on the split. Feed plays the socket loop: it passes
// on the next piece, moves by what was used and copies the results into an Outcome before it
// clears the state. The table test runs its cases through Feed, while the tests on buffer growth
// and on a finished state call nrv_rx_feed directly, because they look at the state between calls.
std::string hdr(uint32_t type, uint32_t word) {
  uint32_t be[2] = {htonl(type), htonl(word)};
  return std::string(reinterpret_cast<const char *>(be), 8);
}

// The version goes into the top byte of the second word, above the body length, so a body must
// stay under 16 MiB.
std::string frame(uint32_t type, const std::string &body, uint8_t version = 0) {
  return hdr(type, (static_cast<uint32_t>(version) << 24) | static_cast<uint32_t>(body.size())) + body;
}

// Both ids are written byte-swapped, as nrv_rx_feed swaps them back. A len other than 16 makes a
// malformed frame: 15 cuts off the last id byte, and a larger one pads with zeros.
std::string flow(uint64_t id, uint64_t parent, uint32_t len = 16) {
  std::string body(len, '\0');
  uint64_t be[2] = {__builtin_bswap64(id), __builtin_bswap64(parent)};
  body.replace(0, std::min<size_t>(len, 16), std::string(reinterpret_cast<const char *>(be), 16), 0,
               std::min<size_t>(len, 16));
  return hdr(NRV_FLOW_TRACE_TYPE, len) + body;
}

struct Outcome {
  nrv_rx_result result;
  size_t consumed;
  uint32_t type;
  uint8_t version;
  std::string body;
  bool has_flow;
  uint64_t flow_id;
  nrv_rx_why why;
};

// Feeds `bytes` in pieces of `step` bytes (0: all at once) until the framing stops taking bytes.
Outcome Feed(const std::string &bytes, size_t step, bool tool_only) {
  // Each call starts from a fresh state, so no case sees what an earlier one left.
  nrv_rx_state st;
  st.tool_only = tool_only;
  size_t pos = 0;
  nrv_rx_result r = NRV_RX_MORE;
  while (pos < bytes.size()) {
    size_t n = step == 0 ? bytes.size() - pos : std::min(step, bytes.size() - pos);
    size_t used = 0;
    r = nrv_rx_feed(&st, reinterpret_cast<const uint8_t *>(bytes.data()) + pos, n, &used);
    EXPECT_LE(used, n);
    pos += used;
    // DONE and BAD both end the feeding; pos then tells how many bytes the framing took, and the
    // rest would belong to a next request.
    if (r != NRV_RX_MORE) break;
    EXPECT_EQ(used, n) << "MORE must take everything it was given";
  }
  // Copied before nrv_rx_clear, which resets these fields.
  Outcome o{r, pos, st.type, st.version, "", st.has_flow, st.flow_id, st.why};
  if (r == NRV_RX_DONE) {
    EXPECT_EQ(nrv_rx_want(&st), 0u);
    uint8_t *body = nrv_rx_take_body(&st);
    if (body != nullptr) {
      // The length is still valid after the body was taken, and the closing 0 lies one byte past
      // it.
      EXPECT_EQ(body[st.length], 0) << "the body is closed by a 0 byte";
      o.body.assign(reinterpret_cast<char *>(body), st.length);
      free(body);
    }
  }
  // Frees the partial body that a MORE or BAD result can leave in the state.
  nrv_rx_clear(&st);
  return o;
}

struct Case {
  const char *name;
  std::string bytes;
  bool tool_only;
  nrv_rx_result result;
  size_t consumed;  // bytes taken
  uint32_t type;
  std::string body;
  bool has_flow;
  nrv_rx_why why;
};

TEST(FrameRx, SameOutcomeForEverySplitOfTheBytes) {
  // 8 header bytes and 3 body bytes, 11 in all, so the cuts at 4 and 10 in the table fall inside
  // the header and inside the body.
  const std::string req = frame(0xF4C, "abc", 7);
  const std::string tool = frame(0x511, "");
  // The consumed counts follow from the frame sizes: a flow-trace frame is 8 + 16 = 24 bytes, so
  // two of them are 48, and one with a 15-byte body fails after 23. A type refused on the plain
  // port fails after its 8 header bytes.
  const Case cases[] = {
      {"header only, no body", frame(0xF4C, ""), false, NRV_RX_DONE, 8, 0xF4C, "", false, NRV_RX_WHY_NONE},
      {"header and body", req, false, NRV_RX_DONE, req.size(), 0xF4C, "abc", false, NRV_RX_WHY_NONE},
      {"bytes past the request are left", req + "trailing", false, NRV_RX_DONE, req.size(), 0xF4C, "abc", false,
       NRV_RX_WHY_NONE},
      {"half a header", req.substr(0, 4), false, NRV_RX_MORE, 4, 0, "", false, NRV_RX_WHY_NONE},
      {"body cut short", req.substr(0, 10), false, NRV_RX_MORE, 10, 0xF4C, "", false, NRV_RX_WHY_NONE},
      {"flow-trace frame then the request", flow(77, 5) + req, false, NRV_RX_DONE, 24 + req.size(), 0xF4C, "abc",
       true, NRV_RX_WHY_NONE},
      {"flow-trace frame of the wrong length", flow(77, 5, 15) + req, false, NRV_RX_BAD, 23, NRV_FLOW_TRACE_TYPE, "",
       false, NRV_RX_WHY_FLOW_LENGTH},
      {"flow-trace frame without a body", hdr(NRV_FLOW_TRACE_TYPE, 0) + req, false, NRV_RX_BAD, 8,
       NRV_FLOW_TRACE_TYPE, "", false, NRV_RX_WHY_FLOW_LENGTH},
      {"a second flow-trace frame is the request", flow(1, 2) + flow(3, 4), false, NRV_RX_DONE, 48,
       NRV_FLOW_TRACE_TYPE, flow(3, 4).substr(8), true, NRV_RX_WHY_NONE},
      {"tool type on the plain port with TLS on", tool, true, NRV_RX_DONE, 8, 0x511, "", false, NRV_RX_WHY_NONE},
      {"other type on the plain port with TLS on", req, true, NRV_RX_BAD, 8, 0xF4C, "", false,
       NRV_RX_WHY_PLAIN_REFUSED},
      {"type with a service version on the plain port", frame(0x10502, ""), true, NRV_RX_BAD, 8, 0x10502, "", false,
       NRV_RX_WHY_PLAIN_REFUSED},
      {"flow-trace frame on the plain port with TLS on", flow(1, 2) + tool, true, NRV_RX_BAD, 8, NRV_FLOW_TRACE_TYPE,
       "", false, NRV_RX_WHY_PLAIN_REFUSED},
  };
  for (const Case &c : cases) {
    // 0 feeds all bytes at once, 1 and 3 split inside the header, 8 ends exactly at the first
    // header and 9 reaches one byte into what follows.
    for (size_t step : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{9}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      Outcome o = Feed(c.bytes, step, c.tool_only);
      EXPECT_EQ(o.result, c.result);
      EXPECT_EQ(o.consumed, c.consumed);
      // With half a header there is no type yet, so a MORE case that lists type 0 is not compared.
      if (c.result != NRV_RX_MORE || c.type != 0) {
        EXPECT_EQ(o.type, c.type);
      }
      EXPECT_EQ(o.body, c.body);
      EXPECT_EQ(o.has_flow, c.has_flow);
      EXPECT_EQ(o.why, c.why);
    }
  }
}

TEST(FrameRx, FlowIdsAndVersionAreTaken) {
  // Pieces of 5 bytes split both headers and the ids. The flow-trace frame has version 0, so the
  // 52 can only come from the request.
  Outcome o = Feed(flow(0x0102030405060708ULL, 9) + frame(0x511, "x", 52), 5, false);
  ASSERT_EQ(o.result, NRV_RX_DONE);
  EXPECT_EQ(o.flow_id, 0x0102030405060708ULL);
  EXPECT_EQ(o.version, 52);
}

TEST(FrameRx, BodyBufferFollowsTheBytesNotTheClaim) {
  // A header claiming the largest body, then a little: the buffer is sized by what came.
  nrv_rx_state st;
  std::string bytes = hdr(0xF4C, NRV_FRAME_MAX_BODY) + std::string(100, 'x');
  size_t used = 0;
  ASSERT_EQ(nrv_rx_feed(&st, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &used), NRV_RX_MORE);
  EXPECT_EQ(used, bytes.size());
  // The first 100 bytes give a buffer of 1025: the first chunk of 1024 and the closing 0.
  EXPECT_LE(st.body_cap, 4096u);
  EXPECT_EQ(nrv_rx_want(&st), NRV_FRAME_MAX_BODY - 100);
  // Then it grows with the bytes, at most to twice what arrived.
  std::string more(1 << 20, 'y');
  ASSERT_EQ(nrv_rx_feed(&st, reinterpret_cast<const uint8_t *>(more.data()), more.size(), &used), NRV_RX_MORE);
  // 100 + 1048576 bytes have arrived by now, more than twice the old buffer, so the new size is
  // exactly one byte more than that.
  EXPECT_LE(st.body_cap, 2u * (st.body_got + 1));
  EXPECT_GE(st.body_cap, st.body_got + 1);
  // Clearing in mid-body must release the buffer, since nobody has taken it.
  nrv_rx_clear(&st);
  EXPECT_EQ(st.body, nullptr);
}

TEST(FrameRx, FinishedStateTakesNothingMore) {
  nrv_rx_state st;
  // Two complete requests in one buffer: the framing must stop after the first 8 bytes and leave
  // the second to the caller.
  std::string bytes = frame(0x511, "") + frame(0x512, "");
  size_t used = 0;
  ASSERT_EQ(nrv_rx_feed(&st, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &used), NRV_RX_DONE);
  EXPECT_EQ(used, 8u);
  // Feeding a finished state repeats DONE and uses nothing, so the second request cannot overwrite
  // the first.
  EXPECT_EQ(nrv_rx_feed(&st, reinterpret_cast<const uint8_t *>(bytes.data()) + 8, 8, &used), NRV_RX_DONE);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(st.type, 0x511u);
  nrv_rx_clear(&st);
}

}  // namespace
