// The heartbeat's answer on arbitrary bytes: whatever message parses, its plain record holds the texts
// within their fields, and its ping corpus can be walked as network sub-health walks it (a 52-byte head,
// entries of 100 bytes plus 64 a peer) to exactly its size.
#include <stdint.h>
#include <string.h>

#include "report/heartbeat_convert.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  com::zentho::base::cmd::HeartBeatResponse response;
  if (!response.ParseFromArray(data, static_cast<int>(size))) return 0;
  heartbeat_response *resp = convert_heartbeat_response(response);
  if (resp == nullptr) return 0;
  check(memchr(resp->manager_float_ip, 0, sizeof(resp->manager_float_ip)) != nullptr);
  check(memchr(resp->cluster_esn, 0, sizeof(resp->cluster_esn)) != nullptr);
  if (resp->ping_corpus != nullptr) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(resp->ping_corpus);
    size_t len = resp->ping_corpus_size;
    check(len >= sizeof(ip_check_req_v51));
    check(memchr(resp->ping_corpus->version, 0, sizeof(resp->ping_corpus->version)) != nullptr);
    size_t at = sizeof(ip_check_req_v51);
    for (uint32_t i = 0; i < resp->ping_corpus->local_ip_num; ++i) {
      check(at + sizeof(check_entry_v51_t) <= len);
      check_entry_v51_t head;
      memcpy(&head, bytes + at, sizeof(head));
      at += sizeof(check_entry_v51_t) + static_cast<size_t>(head.ip_num) * CHECK_ENTRY_PEER_LEN;
      check(at <= len);
    }
    check(at == len);
  } else {
    check(resp->ping_corpus_size == 0);
  }
  release_heartbeat_response(resp);
  return 0;
}
