// Resumable reading of one management request from bytes as they arrive: an optional flow-trace frame,
// then the request frame (wire form in agent_frame.h). Pure over its input, so it can be driven by a
// non-blocking socket, a test table or a fuzzer alike.
//
// The body buffer grows with the bytes that really arrive (never to the header's claim up front), up
// to the claimed length, so a peer that only sends headers costs only what it sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum nrv_rx_result {
  NRV_RX_MORE = 0,  // the input is used up; more bytes are needed
  NRV_RX_DONE,      // a whole request is there; bytes past it were not taken
  NRV_RX_BAD,       // the stream can never become a request; see nrv_rx_state::why
};

enum nrv_rx_why {
  NRV_RX_WHY_NONE = 0,
  NRV_RX_WHY_PLAIN_REFUSED,  // a non-tool type on the plain port while TLS is on
  NRV_RX_WHY_FLOW_LENGTH,    // a flow-trace frame whose body is not 16 bytes
  NRV_RX_WHY_NO_MEMORY,
};

struct nrv_rx_state {
  // Set by the caller before the first byte: only tool types pass (plain port with TLS on).
  bool tool_only = false;

  uint8_t hdr[8] = {};
  uint32_t hdr_got = 0;
  bool in_body = false;
  bool second = false;      // the frame after a flow-trace frame
  uint32_t type = 0;
  uint32_t length = 0;
  uint8_t version = 0;
  uint8_t *body = nullptr;  // malloc'd, length + 1 bytes once complete (the last one 0)
  uint32_t body_got = 0;
  uint32_t body_cap = 0;    // bytes allocated for body
  bool has_flow = false;
  uint64_t flow_id = 0;     // host order
  uint64_t parent_seq = 0;
  nrv_rx_why why = NRV_RX_WHY_NONE;
};

// Takes bytes from data (at most what the current frame still needs, so nothing past the request is
// consumed); *used says how many. Once DONE or BAD, further calls take nothing and repeat the result.
nrv_rx_result nrv_rx_feed(nrv_rx_state *st, const uint8_t *data, size_t len, size_t *used);
// Bytes the current frame still needs (header or body); 0 once DONE or BAD.
size_t nrv_rx_want(const nrv_rx_state *st);
// Hands the body over (null when the length is 0); the state no longer owns it.
uint8_t *nrv_rx_take_body(nrv_rx_state *st);
// Frees what the state holds and resets it (tool_only is kept).
void nrv_rx_clear(nrv_rx_state *st);
