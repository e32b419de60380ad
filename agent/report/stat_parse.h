// Readers of the statistics collectors' output and of the statistics scripts' answers: the device
// tables of the iostat and SPDK collector files, the volume statistics answer, the per-pool iSCSI line
// and the cache device list. Every reader stays within the text it is given (none needs a terminating
// zero) and turns a text that does not parse into a failure, never into a value outside its range.
// Pure functions; any thread.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include "report/stat_state.h"
#include "utility/nrv_types.h"

// The values read for one disk in one cycle.
struct disk_stat_info {
  double r_iops, w_iops, r_mbps, w_mbps, await, r_await, w_await, util;
};

// One volume's values from the volume statistics answer.
struct stat_iostat {
  double r_iops, w_iops, r_mbps, w_mbps, await, r_await, w_await;
};

// Column positions of one device-table layout (column 1 is the device name; 0: the value is not in
// the table).
struct iostat_layout {
  int needed;
  int r_iops, w_iops, r_mbps, w_mbps, await, r_await, w_await, util;
  bool spdk;  // waits given in microseconds, rounded up to whole milliseconds
};

// The layouts the host's iostat may print, and the SPDK collector's table.
extern const iostat_layout kIostatClassic;      // short form not supported
extern const iostat_layout kIostatShortUpToV2R9;
extern const iostat_layout kIostatShortAboveV2R9;
extern const iostat_layout kSpdkIostat;

// The last occurrence of part in text: its offset, or npos.
size_t strrstr(std::string_view text, std::string_view part);
// The text from the first occurrence of key after the last occurrence of section to the end of text
// (a plain substring match: "sdb" is found in the line of "sdba" when that comes first); an empty view
// with a null data() when there is none. Logs why.
std::string_view get_iostat_out(std::string_view text, std::string_view section, std::string_view key);

// Reads one device line (from its device name to its end) by layout. 0; DA_ERR_INNER_ERROR when the
// line has fewer columns than the layout needs or a needed column is no finite number. out->await is
// left as it is for a layout without an await column.
int stat_parse_device_line(std::string_view line, const iostat_layout &layout, disk_stat_info *out);
// Column 5 of a device line of iostat's short form: 0 or DA_ERR_INNER_ERROR.
int stat_parse_await_line(std::string_view line, double *await);

// The volume statistics answer: one or two parts split at '#' (text after a second '#' ignored), each a
// list of entries split at '|' (empty entries skipped), the fields of an entry split at ','.
struct volume_stat_entry {
  std::string dev_path;  // "/dev/" + the entry's device name, at most 63 characters
  stat_iostat values;    // missing or malformed numbers stay 0
};
std::vector<volume_stat_entry> stat_parse_volume_iostat(std::string_view value);

// One per-pool entry of the iSCSI statistics line: "pool:volumes,r_iops,w_iops,r_kbs,w_kbs,r_await,
// w_await,await". The number of fields read in order (9 when complete; the pool id must fit 16 bits and
// the count 32 bits). out is zeroed first.
int stat_parse_iscsi_entry(std::string_view entry, quato_info *out);
// Splits a '@'-joined list, skipping empty entries.
std::vector<std::string_view> stat_split(std::string_view text, char sep);

// The cache device list "name=serial@name=serial...": stores at most STAT_CACHE_DEV_MAX devices
// (names and serials of at most 31 characters) in out, which is cleared first. Pieces without both
// parts are logged and skipped; valid pieces beyond the limit are logged once and dropped.
void stat_parse_cache_disks(std::string_view value, agent_stat_cache_disk *out);

// A number of a collector or script: the whole text one finite decimal number.
bool stat_parse_number(std::string_view text, double *out);
