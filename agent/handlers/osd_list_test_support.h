// Test support: one OSD as the three wire layouts carry it.
#pragma once

#include <string>

#include "handlers/deploy_test_support.h"

namespace deploy_test {

struct Osd {
  std::string sn;
  uint16_t pool, rack, chassis, server, slot;
  std::string ip0, ip1, be0, be1;
  uint16_t port;
  uint8_t status;
  uint32_t total, used;
  uint8_t reason;
  uint16_t az;
  uint16_t vnode;  // not in the 160-byte layout
};

inline Wire OsdHead(const Osd &o) {
  return Wire().Text(o.sn, 64).Be16(o.pool).Be16(o.rack).Be16(o.chassis).Be16(o.server).Be16(o.slot);
}
inline Wire OsdMid(const Osd &o) { return Wire().Be16(o.port).U8(o.status).Be32(o.total).Be32(o.used).U8(o.reason).Be16(o.az); }

// 160 bytes (message versions below 42 and 50).
inline Wire Osd160(const Osd &o) {
  return OsdHead(o).Text(o.ip0, 16).Text(o.ip1, 16).Add(OsdMid(o)).Text(o.be0, 16).Text(o.be1, 16).Fill(8);
}
// 352 bytes (42 to 49 and 51).
inline Wire Osd352(const Osd &o) {
  return OsdHead(o).Text(o.ip0, 64).Text(o.ip1, 64).Add(OsdMid(o)).Text(o.be0, 64).Text(o.be1, 64).Be16(o.vnode).Fill(6);
}
// 1,122 bytes (52); ips_num and be_num as given (may exceed 8 on purpose).
inline Wire Osd1122(const Osd &o, uint8_t ips_num = 2, uint8_t be_num = 2) {
  Wire w = OsdHead(o).U8(ips_num).Text(o.ip0, 64).Text(o.ip1, 64).Fill(6 * 64).Add(OsdMid(o));
  return w.U8(be_num).Text(o.be0, 64).Text(o.be1, 64).Fill(6 * 64).Be16(o.vnode).Fill(6);
}
inline Wire OsdOf(uint8_t version, const Osd &o) {
  if (version >= 52) return Osd1122(o);
  if (version >= 42 && version != 50) return Osd352(o);
  return Osd160(o);
}

}  // namespace deploy_test
