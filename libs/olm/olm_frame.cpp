/*
 * Builds outgoing frames and cuts a received byte stream back into them. Feed appends raw reads to
 * the buffer, and its caller then repeats Next until that stops returning kFrame. Both share an
 * offset marking the bytes already handed out, and a bad header ends the reader for good.
 */
#include "olm_frame.h"

#include <string.h>

namespace olm {

std::string FrameEncode(uint32_t kind, uint32_t lsid, uint32_t mid, const void *buf, uint32_t len) {
  FrameHeader h{kFrameMagic, kind, lsid, mid, len};
  std::string out(reinterpret_cast<const char *>(&h), sizeof h);
  if (len > 0) out.append(static_cast<const char *>(buf), len);
  return out;
}

void FrameReader::Feed(const void *data, size_t n) {
  if (bad_ || n == 0) return;
  // Drop what was consumed before growing, so the buffer holds at most one frame and a read.
  if (off_ > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(off_));
    off_ = 0;
  }
  const auto *p = static_cast<const uint8_t *>(data);
  buf_.insert(buf_.end(), p, p + n);
}

FrameReader::Result FrameReader::Next(Frame *out) {
  if (bad_) return kBad;
  const size_t have = buf_.size() - off_;
  if (have < sizeof(FrameHeader)) return kMore;
  FrameHeader h;
  memcpy(&h, buf_.data() + off_, sizeof h);
  if (h.magic != kFrameMagic || h.kind > kFrameEvent || h.len > kFrameMaxLen ||
      (h.kind == kFrameHello && h.len != 0)) {
    bad_ = true;
    buf_.clear();
    off_ = 0;
    return kBad;
  }
  // This cannot wrap, as have is at least 20 here; with 25 bytes held and len 6, 5 < 6 waits.
  if (have - sizeof h < h.len) return kMore;
  const uint8_t *body = buf_.data() + off_ + sizeof h;
  out->kind = h.kind;
  out->lsid = h.lsid;
  out->mid = h.mid;
  out->body.assign(body, body + h.len);
  off_ += sizeof h + h.len;
  return kFrame;
}

}  // namespace olm
