// The service-node monitor's message frames on arbitrary bytes in arbitrary splits. The first byte
// picks the split size; the rest is the stream. Whatever the splits, the frames read must be those of
// feeding the stream whole, each re-encoding to exactly the bytes it came from, and a broken stream
// stays broken.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "olm_frame.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Run {
  std::vector<olm::Frame> frames;
  bool bad = false;
};

Run ReadAll(const uint8_t *data, size_t size, size_t piece) {
  olm::FrameReader r;
  Run run;
  for (size_t off = 0; off < size && !run.bad; off += piece) {
    r.Feed(data + off, std::min(piece, size - off));
    olm::Frame f;
    olm::FrameReader::Result res;
    while ((res = r.Next(&f)) == olm::FrameReader::kFrame) {
      check(f.body.size() <= olm::kFrameMaxLen);
      run.frames.push_back(f);
    }
    if (res == olm::FrameReader::kBad) {
      run.bad = true;
      r.Feed(data, size);
      check(r.Next(&f) == olm::FrameReader::kBad);
    }
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  Run whole = ReadAll(data, size, size == 0 ? 1 : size);
  Run split = ReadAll(data, size, piece);
  check(whole.bad == split.bad && whole.frames.size() == split.frames.size());
  size_t off = 0;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    const olm::Frame &a = whole.frames[i];
    const olm::Frame &b = split.frames[i];
    check(a.kind == b.kind && a.lsid == b.lsid && a.mid == b.mid && a.body == b.body);
    std::string enc = olm::FrameEncode(a.kind, a.lsid, a.mid, a.body.data(), static_cast<uint32_t>(a.body.size()));
    check(off + enc.size() <= size && memcmp(enc.data(), data + off, enc.size()) == 0);
    off += enc.size();
  }
  return 0;
}
