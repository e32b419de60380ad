// Resumable request framing over arbitrary byte splits.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/agent_frame.h"
#include "core/agent_frame_rx.h"

namespace {

// Assembles one request from whatever pieces the caller has, keeping all progress in nrv_rx_state
// so that feeding can stop and resume at any byte. nrv_rx_feed fills the header, then the body,
// and goes round once more when the first frame is a flow-trace frame. After NRV_RX_DONE the
// caller takes the body with nrv_rx_take_body. A finished or failed state takes no more bytes
// until nrv_rx_clear resets it.
constexpr uint32_t kFirstBodyChunk = 1024;

nrv_rx_result bad(nrv_rx_state *st, nrv_rx_why why) {
  st->why = why;
  return NRV_RX_BAD;
}

// Grows the body buffer to hold at least `need` bytes (plus the closing 0), doubling, capped at the
// claimed length.
bool grow(nrv_rx_state *st, uint32_t need) {
  if (need + 1 <= st->body_cap) return true;
  // With a claimed length of 5000, the first 100 bytes give a buffer of 1025 and a total of 1100
  // then gives 2051. A 3-byte body gets 4.
  uint64_t cap = std::max<uint64_t>({need, kFirstBodyChunk, 2ULL * st->body_cap});
  cap = std::min<uint64_t>(cap, st->length) + 1;
  auto *p = static_cast<uint8_t *>(realloc(st->body, cap));
  if (p == nullptr) return false;
  st->body = p;
  st->body_cap = static_cast<uint32_t>(cap);
  return true;
}

}  // namespace

// Counts what is left of the current header or body, not of the whole request, and gives 0 once
// the request is finished or has failed.
size_t nrv_rx_want(const nrv_rx_state *st) {
  if (st->why != NRV_RX_WHY_NONE) return 0;
  if (st->hdr_got < NRV_FRAME_HDR_LEN) return NRV_FRAME_HDR_LEN - st->hdr_got;
  if (st->in_body) return st->length - st->body_got;
  return 0;
}

nrv_rx_result nrv_rx_feed(nrv_rx_state *st, const uint8_t *data, size_t len, size_t *used) {
  *used = 0;
  for (;;) {
    if (st->why != NRV_RX_WHY_NONE) return NRV_RX_BAD;
    if (st->hdr_got < NRV_FRAME_HDR_LEN) {
      size_t n = std::min<size_t>(len - *used, NRV_FRAME_HDR_LEN - st->hdr_got);
      if (n > 0) memcpy(st->hdr + st->hdr_got, data + *used, n);
      st->hdr_got += static_cast<uint32_t>(n);
      *used += n;
      if (st->hdr_got < NRV_FRAME_HDR_LEN) return NRV_RX_MORE;
      uint32_t be[2];
      memcpy(be, st->hdr, sizeof(be));
      st->type = ntohl(be[0]);
      uint32_t word = ntohl(be[1]);
      st->version = static_cast<uint8_t>(word >> 24);
      st->length = word & NRV_FRAME_MAX_BODY;
      // Decided on the header alone, so no body byte is taken for a refused type.
      if (st->tool_only && (st->type < NRV_TOOL_TYPE_MIN || st->type > NRV_TOOL_TYPE_MAX)) {
        return bad(st, NRV_RX_WHY_PLAIN_REFUSED);
      }
      st->body_got = 0;
      st->in_body = st->length != 0;
    }
    if (st->in_body) {
      size_t n = std::min<size_t>(len - *used, st->length - st->body_got);
      if (n > 0) {
        if (!grow(st, st->body_got + static_cast<uint32_t>(n))) return bad(st, NRV_RX_WHY_NO_MEMORY);
        memcpy(st->body + st->body_got, data + *used, n);
        st->body_got += static_cast<uint32_t>(n);
        *used += n;
      }
      if (st->body_got < st->length) return NRV_RX_MORE;
      st->body[st->length] = 0;
      st->in_body = false;
    }
    // A whole frame. The first may be the flow-trace frame that precedes the request.
    if (st->second || st->type != NRV_FLOW_TRACE_TYPE) return NRV_RX_DONE;
    if (st->length != NRV_FLOW_TRACE_LEN) return bad(st, NRV_RX_WHY_FLOW_LENGTH);
    uint64_t ids[2];
    memcpy(ids, st->body, sizeof(ids));
    st->flow_id = __builtin_bswap64(ids[0]);
    st->parent_seq = __builtin_bswap64(ids[1]);
    st->has_flow = true;
    // Marks the next frame as the request whatever its type. The ids now live in the state, so the
    // buffer can go, and hdr_got at 0 sends the loop back to read a header.
    st->second = true;
    free(st->body);
    st->body = nullptr;
    st->body_cap = 0;
    st->hdr_got = 0;
    st->type = 0;
    st->length = 0;
  }
}

// Ownership passes to the caller, who releases the body with free; null means an empty body. type
// and length stay readable in the state.
uint8_t *nrv_rx_take_body(nrv_rx_state *st) {
  uint8_t *b = st->length == 0 ? nullptr : st->body;
  if (b == nullptr) free(st->body);
  st->body = nullptr;
  st->body_cap = 0;
  return b;
}

void nrv_rx_clear(nrv_rx_state *st) {
  // Saved first, because the reset below would drop it.
  bool tool_only = st->tool_only;
  free(st->body);
  *st = nrv_rx_state{};
  st->tool_only = tool_only;
}
