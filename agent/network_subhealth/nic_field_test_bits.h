// The news and present bits of a device-monitor NIC field (nic_state.h), as the cases write them.
#pragma once

#include <stdint.h>

namespace nic_field_test {
inline constexpr uint32_t N = 0x80000000u;  // news
inline constexpr uint32_t P = 0x40000000u;  // present (with news)
}  // namespace nic_field_test
