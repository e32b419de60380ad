// Builders of versioned OSD and MDC entries at their byte offsets (never through the records under
// test), shared by the body and handler tests.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "handlers/deploy_test_support.h"

namespace versioned_test {

using deploy_test::Wire;

using Params = std::vector<std::pair<std::string, std::string>>;

// A parameter block: its u16 byte count, then the records {key, value with its NUL}.
inline Wire Block(const Params &params) {
  Wire records;
  for (const auto &[k, v] : params) records.Param(k, v, true);
  return Wire().Le16(static_cast<uint16_t>(records.size())).Add(records);
}

struct Osd {
  std::string sn = "OSDSN0001";
  uint16_t pool = 3, rack = 1, chassis = 2, server = 4, slot = 7;
  std::vector<std::string> ips = {"10.1.0.7", "10.2.0.7"};
  uint16_t port = 10007;
  uint8_t status = 1;
  uint32_t total = 1000, used = 10;
  uint8_t reason = 2;
  uint16_t az = 5;
  std::vector<std::string> be_ips = {"10.3.0.7", "10.4.0.7"};
  uint16_t vnode = 9;
};

// One entry at the layout's byte offsets: 160 (addr 16), 352 (addr 64) or 1,122 bytes.
inline Wire OsdBytes(const Osd &o, uint32_t width, uint8_t ips_num = 0, uint8_t be_num = 0) {
  Wire w;
  w.Text(o.sn, 64).Le16(o.pool).Le16(o.rack).Le16(o.chassis).Le16(o.server).Le16(o.slot);
  if (width == 1122) {
    w.U8(ips_num ? ips_num : static_cast<uint8_t>(o.ips.size()));
    for (size_t i = 0; i < 8; ++i) w.Text(i < o.ips.size() ? o.ips[i] : "", 64);
  } else {
    const size_t a = width == 352 ? 64 : 16;
    w.Text(o.ips[0], a).Text(o.ips[1], a);
  }
  w.Le16(o.port).U8(o.status).Le32(o.total).Le32(o.used).U8(o.reason).Le16(o.az);
  if (width == 1122) {
    w.U8(be_num ? be_num : static_cast<uint8_t>(o.be_ips.size()));
    for (size_t i = 0; i < 8; ++i) w.Text(i < o.be_ips.size() ? o.be_ips[i] : "", 64);
    w.Le16(o.vnode).Fill(6);
  } else if (width == 352) {
    w.Text(o.be_ips[0], 64).Text(o.be_ips[1], 64).Le16(o.vnode).Fill(6);
  } else {
    w.Text(o.be_ips[0], 16).Text(o.be_ips[1], 16).Fill(8);
  }
  return w;
}

// One MDC entry of 260 or 644 bytes.
inline Wire MdcBytes(uint16_t id, const std::string &ip, const std::string &be, uint16_t port, size_t width) {
  return Wire().Le16(id).Text(ip, 128).Text(be, width == 644 ? 512 : 128).Le16(port);
}

}  // namespace versioned_test
