// The statistics commands' bodies and the VBS's pool usage answer on arbitrary bytes: a monitor
// configuration body is written only as "outint 30" and whole "lun"/"ini" lines of printable items
// within their slots, counted as the body announces; a pool usage request hands out an address ended
// inside its field; the pool usage answer is never changed and its pools are counted only when it
// holds them all.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>

#include "report/perf_mon_cfg.h"
#include "report/pool_usage.h"
#include "report/stat_state.h"
#include "report/vbs_stat_query.h"

namespace {

// Checks the text the configuration writer produced from a body it accepted.
void CheckConfigText(std::string_view text, const uint8_t *body, size_t size) {
  constexpr std::string_view kHead = "outint 30\n";
  if (text.substr(0, kHead.size()) != kHead) abort();
  uint32_t luns = 0, inis = 0;
  memcpy(&luns, body, 4);
  if (4 + 16ull * luns + 4 > size) abort();
  memcpy(&inis, body + 4 + 16 * luns, 4);
  uint64_t seen_luns = 0, seen_inis = 0;
  for (size_t at = kHead.size(); at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) abort();  // every line ends
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.size() < 4) abort();
    std::string_view item = line.substr(4);
    if (line.substr(0, 4) == "lun ") {
      if (seen_inis != 0 || item.size() > 15) abort();
      ++seen_luns;
    } else if (line.substr(0, 4) == "ini ") {
      if (item.size() > 223) abort();
      ++seen_inis;
    } else {
      abort();
    }
    for (char c : item) {
      if (static_cast<unsigned char>(c) < 0x20 || strchr("|;&$><`\\!", c) != nullptr) abort();
    }
  }
  if (seen_luns != luns || seen_inis != inis) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 3;
  const uint8_t pick = data[1];
  const size_t n = size - 2;
  // An exact copy, so that reading one byte past the input shows.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n + 1]);
  memcpy(copy.get(), data + 2, n);
  switch (mode) {
    case 0: {  // a monitor configuration body behind its operate type
      char *text = nullptr;
      size_t len = 0;
      FILE *f = open_memstream(&text, &len);
      if (f == nullptr) return 0;
      int rc = vbs_perf_stat_write_body(f, copy.get(), static_cast<uint32_t>(n));
      fclose(f);
      if (rc == 0) CheckConfigText(std::string_view(text, len), copy.get(), n);
      free(text);
      break;
    }
    case 1: {  // a pool usage request body, narrow or wide address
      const uint32_t ip_len = (pick & 1) != 0 ? 64 : 16;
      char ip[64];
      if (pool_usage_check_request(copy.get(), static_cast<uint32_t>(n), ip_len, ip, sizeof ip) == 0) {
        if (n < ip_len || n - ip_len > POOL_USAGE_BODY_MAX || strnlen(ip, ip_len) == ip_len) abort();
        if (strpbrk(ip, "|;&$><`\\!\n") != nullptr) abort();
      }
      break;
    }
    case 2: {  // the VBS's pool usage answer
      const std::string before(reinterpret_cast<const char *>(copy.get()), n);
      norvane_agent_req_hdr req{0x3C0, 0, 0, nullptr};
      norvane_agent_rsp_hdr rsp{(pick & 1) != 0 ? 5 : 0, static_cast<uint32_t>(n), copy.get()};
      g_stat_comm_list.pool_usage_num = 7;
      get_pool_capacity_callback(&req, &rsp, nullptr);
      if (rsp.value != copy.get() || rsp.length != n || memcmp(copy.get(), before.data(), n) != 0) abort();
      nrv_u16 counted = g_stat_comm_list.pool_usage_num;
      if (counted != 7 && counted != 0) {
        vbs_query_all_pool_capacity head{};
        memcpy(&head, before.data(), sizeof head);
        if (counted != head.pool_num || n < sizeof head + sizeof(vbs_pool_capacity_info) * head.pool_num) abort();
      }
      break;
    }
  }
  return 0;
}
