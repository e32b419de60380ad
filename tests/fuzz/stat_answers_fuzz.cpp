// The statistics collectors' files and scripts' answers, and the VBS's attach and pool replies, on
// arbitrary bytes: every view a reader hands out lies inside its text, every device path stays within
// 63 characters, every parsed count stays within its table, and a reply is copied only when it holds
// all the records it announces.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/stat_parse.h"
#include "report/vbs_stat_query.h"

namespace {

const iostat_layout *const kLayouts[] = {&kIostatClassic, &kIostatShortUpToV2R9, &kIostatShortAboveV2R9, &kSpdkIostat};

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 6;
  const uint8_t pick = data[1];
  // An exact copy, so that reading one byte past the input shows.
  std::unique_ptr<char[]> copy(new char[size - 2 + 1]);
  memcpy(copy.get(), data + 2, size - 2);
  std::string_view text(copy.get(), size - 2);
  switch (mode) {
    case 0: {  // a device table: the first line names the device, the rest is the file
      size_t nl = text.find('\n');
      std::string_view key = text.substr(0, nl == std::string_view::npos ? 0 : nl);
      std::string_view file = nl == std::string_view::npos ? text : text.substr(nl + 1);
      const iostat_layout &layout = *kLayouts[pick % 4];
      std::string_view line = get_iostat_out(file, layout.spdk ? "Device:" : "avg-cpu", key);
      if (line.data() != nullptr) {
        if (!Inside(line, file) || line.substr(0, key.size()) != key) abort();
        disk_stat_info v{};
        if (stat_parse_device_line(line, layout, &v) == 0 && (v.r_iops != v.r_iops || v.util != v.util)) abort();
        double await = 0;
        (void)stat_parse_await_line(line, &await);
      }
      break;
    }
    case 1: {  // the volume statistics answer
      for (const volume_stat_entry &e : stat_parse_volume_iostat(text)) {
        if (e.dev_path.size() > 63 || e.dev_path.compare(0, 5, "/dev/") != 0) abort();
      }
      break;
    }
    case 2: {  // the per-pool iSCSI line
      for (std::string_view entry : stat_split(text, '@')) {
        if (entry.empty() || !Inside(entry, text)) abort();
        quato_info q{};
        int fields = stat_parse_iscsi_entry(entry, &q);
        if (fields < 0 || fields > 9) abort();
      }
      break;
    }
    case 3: {  // the cache device list
      agent_stat_cache_disk out{};
      stat_parse_cache_disks(text, &out);
      if (out.cache_io_num > STAT_CACHE_DEV_MAX) abort();
      for (int i = 0; i < out.cache_io_num; ++i) {
        if (strnlen(out.io_dev_list[i].device_name, 32) > 31 || strnlen(out.io_dev_list[i].sn, 64) > 31) abort();
      }
      break;
    }
    case 4: {  // an attach reply, head included
      std::vector<vbs_attach_info> out;
      if (ParseVolumeAttachInfoRsp(copy.get(), static_cast<nrv_u32>(text.size()), &out) == 0 &&
          114 + out.size() * sizeof(vbs_attach_info) > text.size() && !out.empty()) {
        abort();
      }
      break;
    }
    case 5: {  // a pool reply, head included
      std::vector<vbs_pool_capacity_info> out;
      if (getPoolCapacityInfoTail(copy.get(), static_cast<nrv_u32>(text.size()), &out) == 0 &&
          112 + out.size() * sizeof(vbs_pool_capacity_info) > text.size() && !out.empty()) {
        abort();
      }
      break;
    }
  }
  return 0;
}
