// The heartbeat's answer as the plain record the service works on, ping corpus included.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "report/heartbeat_convert.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace cmd = com::zentho::base::cmd;

namespace {

// Copies text into a field of size bytes; false when it does not fit with its terminator.
bool CopyText(char *field, size_t size, const std::string &text) {
  if (text.size() >= size) return false;
  memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

constexpr size_t kCorpusHead = sizeof(ip_check_req_v51);
constexpr size_t kEntryHead = sizeof(check_entry_v51_t);

// Every entry takes the room network sub-health walks: a 100-byte head and 64 bytes a peer. An entry
// without peers keeps its head (ip_num 0); LID peers are written as u32 back to back, zero beyond.
size_t EntrySize(const cmd::PingCorpus::CheckEntry &entry) {
  size_t peers = entry.peer_ips_size() > 0 ? static_cast<size_t>(entry.peer_ips_size())
                                            : static_cast<size_t>(entry.peer_lids_size());
  return kEntryHead + CHECK_ENTRY_PEER_LEN * peers;
}

void ConvertEntry(const cmd::PingCorpus::CheckEntry &entry, uint8_t *at) {
  auto *head = reinterpret_cast<check_entry_v51_t *>(at);
  head->storage_net_type = static_cast<uint8_t>(entry.storage_net_type());
  head->plane_idx = static_cast<uint8_t>(entry.plane_idx());
  if (entry.peer_ips_size() == 0 && entry.peer_lids_size() > 0) {
    head->lid = entry.lid();
    head->ip_num = static_cast<uint32_t>(entry.peer_lids_size());
    uint8_t *peer = at + kEntryHead;
    for (uint32_t lid : entry.peer_lids()) {
      memcpy(peer, &lid, sizeof(lid));
      peer += sizeof(lid);
    }
    return;
  }
  // The peer count goes first: an entry whose conversion ends early still spans the room its count
  // gives it, so that a walker of the record finds the next entry where it lies.
  head->ip_num = static_cast<uint32_t>(entry.peer_ips_size());
  if (!entry.ip().empty() || entry.peer_ips_size() > 0) {
    if (!CopyText(head->ip, sizeof(head->ip), entry.ip())) {
      ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed : %d", -1);
      return;
    }
  } else {
    head->lid = entry.lid();
  }
  uint8_t *peer = at + kEntryHead;
  for (const std::string &ip : entry.peer_ips()) {
    if (!CopyText(reinterpret_cast<char *>(peer), CHECK_ENTRY_PEER_LEN, ip)) {
      ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed : %d", -1);
      return;
    }
    peer += CHECK_ENTRY_PEER_LEN;
  }
}

void generate_ping_corpus_from_proto(const cmd::PingCorpus &corpus, heartbeat_response *resp) {
  size_t size = kCorpusHead;
  for (const auto &entry : corpus.check_entrys()) size += EntrySize(entry);
  auto *record = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(size));
  if (record == nullptr) return;
  auto *head = reinterpret_cast<ip_check_req_v51 *>(record);
  // A version that does not fit discards the corpus; no size is left behind without a record.
  if (!CopyText(head->version, sizeof(head->version), corpus.ping_corpus_version())) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed : %d", -1);
    free(record);
    return;
  }
  size_t at = kCorpusHead;
  for (const auto &entry : corpus.check_entrys()) {
    ConvertEntry(entry, record + at);
    at += EntrySize(entry);
  }
  head->local_ip_num = static_cast<uint32_t>(corpus.check_entrys_size());
  resp->ping_corpus = head;
  resp->ping_corpus_size = static_cast<uint32_t>(size);
}

}  // namespace

heartbeat_response *convert_heartbeat_response(const cmd::HeartBeatResponse &response) {
  auto *resp = static_cast<heartbeat_response *>(calloc(1, sizeof(heartbeat_response)));
  if (resp == nullptr) return nullptr;
  resp->msg_version = response.msg_version();
  resp->reboot_flag = response.reboot_flag();
  if (!CopyText(resp->manager_float_ip, sizeof(resp->manager_float_ip), response.manager_float_ip()) ||
      !CopyText(resp->cluster_esn, sizeof(resp->cluster_esn), response.cluster_esn())) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed : %d", -1);
    free(resp);
    return nullptr;
  }
  if (response.has_ping_corpus()) generate_ping_corpus_from_proto(response.ping_corpus(), resp);
  return resp;
}

void release_heartbeat_response(heartbeat_response *resp) {
  if (resp == nullptr) return;
  if (resp->ping_corpus_size != 0 && resp->ping_corpus != nullptr) {
    free(resp->ping_corpus);
    resp->ping_corpus = nullptr;
    resp->ping_corpus_size = 0;
  }
  free(resp);
}
