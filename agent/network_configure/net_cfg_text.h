// Small helpers of the network configuration commands: fixed request fields read as text, status
// answers and the network configuration scripts' command lines.
#pragma once

#include <string.h>

#include <string>
#include <string_view>

#include "net_module/net_answer.h"
#include "net_module/net_script_cmd.h"
#include "utility/nrv_req.h"

namespace net_cfg {

// A fixed field as text: up to its first NUL, never past its size.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
inline std::string Text(const uint8_t *p, size_t n) {
  const char *c = reinterpret_cast<const char *>(p);
  return std::string(c, strnlen(c, n));
}

// Sets the answer's status; the handler's own result (0 for success, 1 otherwise).
inline constexpr auto &Answer = NetAnswer;

// A line of script/network_cfg/query_network_info.sh, sub-command first.
struct CfgCmd : NetScriptCmd {
  explicit CfgCmd(std::string_view sub) : NetScriptCmd("network_cfg/query_network_info.sh") { Word(sub); }
};
// A line of script/network_command.sh, sub-command first.
struct NetCmd : NetScriptCmd {
  explicit NetCmd(std::string_view sub) : NetScriptCmd("network_command.sh") { Word(sub); }
};

inline constexpr int kScriptTimeout = 600;

}  // namespace net_cfg
