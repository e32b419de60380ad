// Message types of the master-key hand-over between the agent and the device monitor's key plugin,
// shared by both sides.
#pragma once

#include <stdint.h>

inline constexpr uint32_t NRV_CMD_DEVMON_QUERY_TESK = 56;       // process → monitor
inline constexpr uint32_t NRV_CMD_DEVMON_QUERY_TESK_ACK = 57;   // monitor → process: the blob
inline constexpr uint32_t NRV_CMD_DEVMON_NOTIFY_TESK = 64;      // monitor → process: a changed blob
inline constexpr uint32_t NRV_CMD_DEVMON_NOTIFY_TESK_ACK = 65;  // process → monitor
inline constexpr uint32_t NRV_CMD_VBP_NOTIFY_VBM_TESK = 66;     // agent → monitor: a changed blob
inline constexpr uint32_t NRV_CMD_DEVMON_TESK_CHANGE_ACK = 67;  // monitor → agent
inline constexpr uint32_t NRV_CMD_DEVMON_CONFIG_TESK = 68;      // agent → monitor: the start-up blob
