// A DIDO media record as the agent's 260-byte media entry.
#include <stdio.h>
#include <string.h>

#include "disk/media_scan.h"
#include "utility/oru_log.h"

namespace {

// Copies the text over its own length, at most the field: a full field keeps no NUL.
void CopyField(char *dst, size_t dst_len, const char *src, size_t src_len) {
  size_t n = strnlen(src, src_len);
  memcpy(dst, src, n < dst_len ? n : dst_len);
}

// The entry's texts for a log line: fields may lack their NUL.
struct Texts {
  char name[65] = {0};
  char id[65] = {0};
  char esn[65] = {0};
  explicit Texts(const uvo_media_info_t *m) {
    memcpy(name, m->dev_name, 64);
    memcpy(id, m->dev_id, 64);
    memcpy(esn, m->dev_esn, 64);
  }
};

void LogEntry(const uvo_media_info_t *m) {
  Texts t(m);
  ORU_LOG(ORU_LOG_INFO, "name: %s, id: %s, esn: %s, slot: %d, size: %u, type: %u, health: 0x%llx", t.name, t.id, t.esn,
          m->dev_slot, m->dev_size, m->dev_type, static_cast<unsigned long long>(m->dev_health));
  ORU_LOG(ORU_LOG_DEBUG, "byte size: %llu, sem_flag: %d, vendor: %u, expander: %u, controller: %u, sector: %u/%u",
          static_cast<unsigned long long>(m->dev_byte_size), m->sem_flag, m->vendor, m->expander_id,
          m->controller_id, m->phy_sector_size, m->logic_sector_size);
}

}  // namespace

uint32_t uvo_media_size_gb(uint64_t capacity, unsigned type) {
  uint64_t bytes = capacity * 512;
  if (type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD) {
    return static_cast<uint32_t>(bytes / 1000000000ULL);
  }
  return static_cast<uint32_t>(bytes >> 30);
}

void uvo_media_fill_common(uvo_media_info_t *out, const dido_media_intf_t *in) {
  CopyField(out->dev_name, sizeof out->dev_name, in->name, sizeof in->name);
  char id[64] = {0};
  snprintf(id, sizeof id, "major:%d;first_minor:%d", in->major, in->minor);
  memcpy(out->dev_id, id, sizeof id);
  CopyField(out->dev_esn, sizeof out->dev_esn, in->esn, sizeof in->esn);
  CopyField(out->dev_model, sizeof out->dev_model, in->model, sizeof in->model);
  out->dev_slot = static_cast<int32_t>(in->phy_slot);
  out->dev_size = uvo_media_size_gb(in->capacity, in->type);
  out->dev_type = in->type;
  out->vendor = in->vendor_index;
  out->dev_health = in->hw_status;
  out->dev_byte_size = in->capacity * 512;
  out->sem_flag = static_cast<int32_t>(in->sem_flag);
}

void ConvertScanResultDido2Uvo(uvo_media_info_t *out, const dido_media_intf_t *in) {
  uvo_media_fill_common(out, in);
  out->expander_id = in->expander_id;
  out->controller_id = in->controller_id;
  out->phy_sector_size = static_cast<uint16_t>(in->phy_sector_size & 0xFFFF);
  out->logic_sector_size = in->logic_sector_size;
  LogEntry(out);
}

void HandleAndPrintScanMediaInfo(uvo_media_info_t *out, const dido_media_intf_t *in) { ConvertScanResultDido2Uvo(out, in); }

void HandleAndPrintScanMediaInfoAdvance(uvo_media_advance_info_t *out, const dido_media_intf_t *in) {
  HandleAndPrintScanMediaInfo(&out->p_media_info, in);
  out->metadata_size = in->metadata_size;
  Texts t(&out->p_media_info);
  ORU_LOG(ORU_LOG_INFO, "name: %s, esn: %s, metadata_size: %u", t.name, t.esn, out->metadata_size);
}

void PrintMediaInfo(const uvo_media_info_t *m) {
  Texts t(m);
  ORU_LOG(ORU_LOG_INFO, "name: %s, id: %s, esn: %s, slot: %d, size: %u, type: %u, health: 0x%llx, byte size: %llu, "
          "sem_flag: %d", t.name, t.id, t.esn, m->dev_slot, m->dev_size, m->dev_type,
          static_cast<unsigned long long>(m->dev_health), static_cast<unsigned long long>(m->dev_byte_size),
          m->sem_flag);
}
