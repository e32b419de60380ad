// 0xF58 "query ip" over outside input from both ends: the request body from the management service
// and the answer text of the address query script. The input's first byte chooses how many of the
// following bytes are the body (all the rest, or 320, or a random length); what is left is the
// script's value text. The answer must name 1..8 addresses, each inside its slot, or carry no body.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "rep/query_ip.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_shell.h"

namespace {
std::string g_value;
}  // namespace

// The script runner, answering with the fuzzed value text as the one-line form would give it.
void shell_operate(const char *, shell_rsp *rsp, int) {
  rsp->status = 0;
  size_t n = g_value.find(';');
  std::string v = g_value.substr(0, n == std::string::npos ? g_value.size() : n);
  snprintf(rsp->value, sizeof(rsp->value), "%s", v.c_str());
}
std::string OruShellQuote(std::string_view word) { return "'" + std::string(word) + "'"; }
std::string nrv_rooted(std::string_view abs_path) { return std::string(abs_path); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t body_len = data[0] < 128 ? sizeof(ip_req_info) : static_cast<size_t>(data[0]) * 3;
  ++data;
  --size;
  if (body_len > size) body_len = size;
  std::string body(reinterpret_cast<const char *>(data), body_len);
  g_value.assign(reinterpret_cast<const char *>(data) + body_len, size - body_len);
  body.push_back('\0');  // the reader's terminator, not counted
  norvane_agent_req_hdr req{};
  req.type = 0xF58;
  req.length = static_cast<uint32_t>(body_len);
  req.value = reinterpret_cast<uint8_t *>(body.data());
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_query_ip_by_mask(&req, &rsp);
  if (rsp.length != 0) {
    if (rsp.length != sizeof(ip_resq_info_v51)) __builtin_trap();
    const auto *a = reinterpret_cast<const ip_resq_info_v51 *>(rsp.value);
    if (a->ip_num < 1 || a->ip_num > QUERY_IP_MAX) __builtin_trap();
    if (rsp.status != 0 && rsp.status != DA_ERR_GET_IP_FAIL) __builtin_trap();
  }
  free(rsp.value);
  return 0;
}
