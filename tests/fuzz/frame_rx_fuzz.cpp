// The resumable management framing on arbitrary bytes in arbitrary splits. The first input byte picks
// the split sizes and the plain-port rule; the rest is the stream. Whatever the splits, the outcome and
// the request read must be those of feeding the stream whole, the body buffer never holds much more than
// the bytes that arrived, and a request that is read re-frames to exactly the bytes it was read from.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/agent_frame.h"
#include "core/agent_frame_rx.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Outcome {
  nrv_rx_result result;
  size_t consumed;
};

Outcome feed_all(nrv_rx_state *st, const uint8_t *data, size_t size, size_t piece) {
  size_t off = 0;
  nrv_rx_result r = NRV_RX_MORE;
  while (off < size) {
    size_t n = std::min(piece, size - off);
    size_t used = 0;
    r = nrv_rx_feed(st, data + off, n, &used);
    check(used <= n);
    off += used;
    // Growth follows the bytes: at most twice what arrived, or the first chunk, plus the closing 0.
    check(st->body_cap <= std::max<uint32_t>(2 * st->body_got, 1024) + 1);
    if (r != NRV_RX_MORE) break;
    check(used == n);
  }
  return {r, off};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool tool_only = data[0] & 0x80;
  const size_t piece = (data[0] & 0x7f) % 13 + 1;
  data++;
  size--;

  nrv_rx_state whole;
  whole.tool_only = tool_only;
  Outcome a = feed_all(&whole, data, size, size == 0 ? 1 : size);
  nrv_rx_state split;
  split.tool_only = tool_only;
  Outcome b = feed_all(&split, data, size, piece);
  check(a.result == b.result && a.consumed == b.consumed && whole.why == split.why);

  if (a.result == NRV_RX_DONE) {
    check(whole.length <= NRV_FRAME_MAX_BODY && whole.length == split.length && whole.type == split.type);
    check(!tool_only || (whole.type >= NRV_TOOL_TYPE_MIN && whole.type <= NRV_TOOL_TYPE_MAX));
    check(a.consumed >= NRV_FRAME_HDR_LEN + whole.length);
    const uint8_t *frame = data + a.consumed - NRV_FRAME_HDR_LEN - whole.length;
    uint32_t hdr[2] = {htonl(whole.type), htonl((static_cast<uint32_t>(whole.version) << 24) | whole.length)};
    check(memcmp(frame, hdr, sizeof(hdr)) == 0);
    uint8_t *body = nrv_rx_take_body(&whole);
    check(whole.length == 0 ? body == nullptr
                            : memcmp(body, frame + NRV_FRAME_HDR_LEN, whole.length) == 0 && body[whole.length] == 0);
    free(body);
  }
  nrv_rx_clear(&whole);
  nrv_rx_clear(&split);
  return 0;
}
