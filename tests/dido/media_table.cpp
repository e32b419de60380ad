/*
 * Builds a fake device tree under a root directory from a list of media rows: a binary table of
 * fixed-size records and, for rows that ask for it, a sysfs-style block size file. WriteMediaTable
 * does the file work and gets its bytes from MediaBytes, which joins the records MediaRecord
 * makes.
 */
#include "dido/media_table.h"

#include <string.h>
#include <sys/stat.h>

#include <fstream>

namespace nrv_test {

namespace {
// Copies at most len bytes and adds no terminator: a 5-character string in a 4-byte field fills it
// without a NUL. Shorter strings end in zeros because the record starts zeroed.
void Put(char *dst, size_t len, const std::string &s) { memcpy(dst, s.data(), s.size() < len ? s.size() : len); }

// Creates each parent in turn, so "/a/b" makes "/a" and then "/a/b". Results are ignored, as
// existing directories are normal here.
void MakeDirs(const std::string &path) {
  for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) mkdir(path.substr(0, pos).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}
}  // namespace

dido_media_intf_t MediaRecord(const MediaRow &row) {
  dido_media_intf_t m{};
  Put(m.name, sizeof m.name, row.name);
  Put(m.esn, sizeof m.esn, row.esn);
  Put(m.vendor, sizeof m.vendor, row.vendor);
  Put(m.model, sizeof m.model, row.model);
  Put(m.rev, sizeof m.rev, row.rev);
  m.type = row.type;
  m.phy_slot = row.slot;
  m.hw_status = row.hw_status;
  m.capacity = row.capacity;
  m.phy_sector_size = 512;
  m.logic_sector_size = 1;  // the agent's filter must set it
  return m;
}

std::string MediaBytes(const std::vector<MediaRow> &rows) {
  std::string out;
  for (const MediaRow &row : rows) {
    dido_media_intf_t m = MediaRecord(row);
    out.append(reinterpret_cast<const char *>(&m), sizeof m);
  }
  return out;
}

void WriteMediaTable(const std::string &root, const std::vector<MediaRow> &rows) {
  MakeDirs(root + "/dev");
  // Append mode creates the file if needed and keeps any content, whereas the table below is
  // replaced on each call.
  std::ofstream(root + "/dev/dido-dm", std::ios::app).flush();
  std::ofstream(root + "/dev/dido-dm.media", std::ios::binary | std::ios::trunc) << MediaBytes(rows);
  for (const MediaRow &row : rows) {
    if (row.logical_sector == 0 || row.name.empty()) continue;
    std::string dir = root + "/sys/block/" + row.name + "/queue";
    MakeDirs(dir);
    std::ofstream(dir + "/logical_block_size", std::ios::trunc) << row.logical_sector << "\n";
  }
}

}  // namespace nrv_test
