// Media tables for the sandboxed DIDO device and the stand-in DIDO service, written from readable rows.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "disk/dido_types.h"

namespace nrv_test {

struct MediaRow {
  std::string name;  // kernel name; "" for a nameless (RAID) entry
  std::string esn;
  uint8_t type;
  uint32_t slot;
  int logical_sector = 0;  // written to the sysfs file of the name when not 0
  uint32_t hw_status = 0;
  uint64_t capacity = 0;
  std::string vendor = "VENDOR";
  std::string model = "MODEL";
  std::string rev = "REV1";
};

dido_media_intf_t MediaRecord(const MediaRow &row);
std::string MediaBytes(const std::vector<MediaRow> &rows);
// Lays ROOT/dev/dido-dm (an empty stand-in), ROOT/dev/dido-dm.media and, per row with a sector size,
// ROOT/sys/block/<name>/queue/logical_block_size.
void WriteMediaTable(const std::string &root, const std::vector<MediaRow> &rows);

}  // namespace nrv_test
