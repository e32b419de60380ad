/*
 * Looks up the I/O figures of disks in the last block of iostat output files and stores them in
 * the shared g_stat_comm_list. A lookup first checks that the io_stat process runs, then searches
 * the ordinary file and after it the SPDK one for the device, and parses the line by a matching
 * column layout. Where that layout has no await column, the value comes from a third file. One
 * CycleFiles object serves a whole walk, so its disks share one process check and one read of each
 * file. The layout depends on two global flags, so their init functions should run before the
 * first lookup.
 */
#include "report/disk_iostat.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>

#include "nrv_root.h"
#include "report/stat_script.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// Both flags start false, which selects the classic layout until the init functions have run.
bool g_iostat_version_flag;
bool g_isOstrinVerAboveV2r9;

namespace {

constexpr int kOsCheckTimeoutS = 300;
constexpr int kCheckTimeoutS = 10;
constexpr const char *kCpuHeader = "avg-cpu";
constexpr const char *kSpdkHeader = "Device:";
// The tail that is read starts at 64 KiB and doubles up to 64 MiB, which is ten doublings.
constexpr size_t kFirstPiece = 64 * 1024;
constexpr size_t kMostRead = 64u * 1024 * 1024;

// Reads [offset, offset + len) of fd into out. False on a read error.
bool ReadAt(int fd, off_t offset, size_t len, std::string *out) {
  out->resize(len);
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, out->data() + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The file may have become shorter since its size was taken; the text is cut to what was really
  // read.
  out->resize(got);
  return true;
}

// The second flag matters only when the first is set.
const iostat_layout &IostatLayout() {
  if (!g_iostat_version_flag) return kIostatClassic;
  return g_isOstrinVerAboveV2r9 ? kIostatShortAboveV2R9 : kIostatShortUpToV2R9;
}

// The device part of a path: after its last '/'.
std::string DeviceName(const char *path) {
  // "/dev/sda" gives "sda" and a bare name is used whole. A path ending in '/' gives an empty
  // name, which DiskIostat refuses.
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// What one walk over the disks reads once: the collector check and the files' last blocks.
class CycleFiles {
 public:
  // 0 when the io_stat collector runs; the check is asked once.
  int CollectorRunning() {
    // A check that could not be made is remembered as "not running", so the script is not started
    // again for the next disk of the walk.
    if (!running_) {
      bool exists = false;
      running_ = check_stat_process_is_exist("io_stat", &exists) == 0 && exists;
    }
    return *running_ ? 0 : 1;
  }
  // The last block of a file (empty when unreadable or without its header).
  const std::string &Block(const char *file, const char *header, std::optional<std::string> *slot) {
    // A failed read is kept as an empty string, which still fills the slot: an unreadable file is
    // tried once per walk, not once per disk.
    if (!*slot) {
      std::string text;
      if (stat_read_last_block(nrv_rooted(file).c_str(), header, &text) != 0) text.clear();
      *slot = std::move(text);
    }
    return **slot;
  }
  const std::string &Iostat() { return Block(STAT_IOSTAT_FILE, kCpuHeader, &iostat_); }
  const std::string &Spdk() { return Block(STAT_SPDK_IOSTAT_FILE, kSpdkHeader, &spdk_); }
  const std::string &Await() { return Block(STAT_IOSTAT_AWAIT_FILE, kCpuHeader, &await_); }

 private:
  std::optional<bool> running_;
  std::optional<std::string> iostat_, spdk_, await_;
};

int AwaitFrom(CycleFiles &files, const std::string &name, double *await) {
  const std::string &block = files.Await();
  if (block.empty()) {
    std::string path = nrv_rooted(STAT_IOSTAT_AWAIT_FILE);
    ORU_LOG(ORU_LOG_ERROR, "Load File failed %d, %s.", 1, path.c_str());
    return -1;
  }
  std::string_view line = get_iostat_out(block, kCpuHeader, name);
  // A null data pointer, not an empty view, is the sign that the device has no line.
  if (line.data() == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "no dev: %s info in iostat_await.out.", name.c_str());
    return -1;
  }
  return stat_parse_await_line(line, await);
}

int DiskIostat(CycleFiles &files, const char *device_path, disk_stat_info *out) {
  if (files.CollectorRunning() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Error: %s is not exsit", "io_stat");
    return 1;
  }
  std::string name = DeviceName(device_path);
  if (name.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "Error: device name error:%s", device_path);
    return 1;
  }
  bool spdk = false;
  std::string_view line = get_iostat_out(files.Iostat(), kCpuHeader, name);
  // The SPDK file is read only when a device is missing from the ordinary one. The flag set here
  // later picks the layout and the file name in the log.
  if (line.data() == nullptr) {
    line = get_iostat_out(files.Spdk(), kSpdkHeader, name);
    spdk = true;
  }
  if (line.data() == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Error: no dev: %s info in %s.", name.c_str(), nrv_rooted(STAT_SPDK_IOSTAT_FILE).c_str());
    return 1;
  }
  const iostat_layout &layout = spdk ? kSpdkIostat : IostatLayout();
  // Column 0 stands for "no await column", so the value is fetched by name from the await file.
  // Without it the whole lookup fails, even though the other figures are at hand.
  if (layout.await == 0) {
    int rc = AwaitFrom(files, name, &out->await);
    if (rc != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get device name(%s) await failed(%d).", name.c_str(), rc);
      rc = -1;
      ORU_LOG(ORU_LOG_ERROR, "Error: get disk stat info from file(%s) device(%s), result(%d).",
              nrv_rooted(STAT_IOSTAT_FILE).c_str(), name.c_str(), rc);
      return rc;
    }
  }
  int rc = stat_parse_device_line(line, layout, out);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Error: get disk stat info from file(%s) device(%s), result(%d).",
            nrv_rooted(spdk ? STAT_SPDK_IOSTAT_FILE : STAT_IOSTAT_FILE).c_str(), name.c_str(), rc);
  }
  return rc;
}

}  // namespace

// On success out runs from the last section header to the end of the file; on failure it is empty
// and the answer is 1.
int stat_read_last_block(const char *path, const char *section, std::string *out) {
  out->clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  // An empty file is refused here, as is one that reports size 0 though it has content, as many
  // under /proc do.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return 1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  std::string_view header(section);
  int rc = 1;
  // Blocks are searched from the end, so a long file is seldom read whole. A file of 200 KiB is
  // tried with its last 64, then 128, then all 200 KiB. Each round reads the longer tail afresh,
  // so a header cut by the earlier start is then found whole.
  for (size_t piece = kFirstPiece;; piece *= 2) {
    size_t len = std::min(std::min(piece, size), kMostRead);
    if (!ReadAt(fd, static_cast<off_t>(size - len), len, out)) break;
    size_t at = strrstr(*out, header);
    if (at != std::string_view::npos) {
      out->erase(0, at);  // the last block alone: each disk's lookup scans only it
      rc = 0;
      break;
    }
    // The entire file or the largest allowed tail held no header, so a further round could not
    // find more.
    if (len == size || len == kMostRead) break;
  }
  close(fd);
  if (rc != 0) out->clear();
  return rc;
}

// The flag is cleared first and set only by a clean answer of 1; after a failure the layout up to
// V2R9 applies if the short format is in use.
void init_ostrinosv2r9_version() {
  g_isOstrinVerAboveV2r9 = false;
  shell_rsp rsp{};
  std::string cmd = stat_handle_cmd("IsOstrinVerAboveV2R9");
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed %d", DA_ERR_INNER_ERROR);
    return;
  }
  shell_operate(cmd.c_str(), &rsp, kOsCheckTimeoutS);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ostrin version failed %d", rsp.status);
    return;
  }
  int v = 0;
  // The length is bounded by the array in case the value fills it without a terminator. The number
  // must then take up the whole text: "1" passes, "1x" and an empty value do not.
  std::string_view text(rsp.value, strnlen(rsp.value, sizeof rsp.value));
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    ORU_LOG(ORU_LOG_ERROR, "scanf the value of ostrin version failed [%s]", rsp.value);
    return;
  }
  if (v != 0 && v != 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid value of ostrin version %d", v);
    return;
  }
  g_isOstrinVerAboveV2r9 = v == 1;
  ORU_LOG(ORU_LOG_INFO, "is ostrin version above v2r9: %s", g_isOstrinVerAboveV2r9 ? "true" : "false");
}

// The return value tells whether the check ran; *version is written only then, and an output other
// than exactly "1" counts as 0.
int get_iostat_version(int *version) {
  shell_rsp rsp{};
  if (stat_run_handle("stat_operate check_iostat_version", kCheckTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check iostat version failed %d", rsp.status);
    return 1;
  }
  *version = strcmp(rsp.value, "1") == 0 ? 1 : 0;
  if (*version == 1) ORU_LOG(ORU_LOG_INFO, "current os iostat cmd support -s");
  return 0;
}

void init_iostat_version_flag() {
  g_iostat_version_flag = false;
  int version = 0;
  if (get_iostat_version(&version) == 0) g_iostat_version_flag = version == 1;
}

// The return value tells whether the check ran and *exists holds its answer, so both must be
// looked at. On failure *exists is not written.
int check_stat_process_is_exist(const char *name, bool *exists) {
  // The name becomes part of a shell command line, hence the quoting; an empty quoted result is
  // refused below.
  std::string quoted = OruShellQuote(name == nullptr ? "" : name);
  if (name == nullptr || quoted.empty()) return 1;
  shell_rsp rsp{};
  if (stat_run_handle("stat_operate check_stat_process_is_exist " + quoted, kCheckTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check stat process(%s) failed %d", name, rsp.status);
    return 1;
  }
  *exists = strcmp(rsp.value, "1") == 0;
  return 0;
}

// Answers 1 when a value is out of range and 0 when all pass. The limits themselves are already
// refused: an await of 30000 fails, 29999 passes.
int judge_iostat_value_valid(double r_iops, double w_iops, double r_mbps, double w_mbps, double await) {
  constexpr double kIopsLimit = 5000000;
  constexpr double kKbsLimit = 5242880;
  constexpr double kAwaitLimit = 30000;
  return r_iops >= kIopsLimit || w_iops >= kIopsLimit || r_mbps >= kKbsLimit || w_mbps >= kKbsLimit ||
                 await >= kAwaitLimit
             ? 1
             : 0;
}

// Takes a bare device name such as "sda", not a path, as no directory part is removed here.
int get_await(const char *device_name, double *await) {
  CycleFiles files;
  return AwaitFrom(files, device_name == nullptr ? "" : device_name, await);
}

int get_disk_iostat(const char *device_path, disk_stat_info *out) {
  CycleFiles files;
  return DiskIostat(files, device_path == nullptr ? "" : device_path, out);
}

int get_agent_disk_iostat() {
  CycleFiles files;
  agent_stat_comm_list &l = g_stat_comm_list;
  // The count is also capped by the array size, so a larger number cannot lead past the list.
  for (int i = 0; i < l.include_cache_io_num && i < STAT_IO_DEV_MAX; ++i) {
    device_path &d = l.io_dev_list[i];
    disk_stat_info v{};
    int rc = DiskIostat(files, d.device_name, &v);
    if (rc != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get disk iostat(device name %s) failed(%d).", d.device_name, rc);
      // One disk's failed lookup does not stop the walk; its entry keeps the figures of an earlier
      // walk.
      continue;
    }
    if (judge_iostat_value_valid(v.r_iops, v.w_iops, v.r_mbps, v.w_mbps, v.await) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "the value get from iostat is invalid, need to drop");
      // An implausible value, in contrast, ends the walk: disks before this one have new figures,
      // this one and those after it keep their old ones.
      return DA_ERR_INNER_ERROR;
    }
    // Taken for each disk only after its files were read and parsed, so holders of the mutex never
    // wait for file or script work and see one disk's figures from a single walk.
    std::lock_guard<std::mutex> g(g_disk_io_result_mutex);
    d.r_iops = v.r_iops;
    d.w_iops = v.w_iops;
    d.r_mbps = v.r_mbps;
    d.w_mbps = v.w_mbps;
    d.r_await = v.r_await;
    d.w_await = v.w_await;
    d.await = v.await;
    d.util = v.util;
    d.iops = v.r_iops + v.w_iops;
    d.mbps = v.r_mbps + v.w_mbps;
    // Below 0.01 operations the average is set to 0, which avoids dividing by zero or by a tiny
    // number. Otherwise a rate of 800 at 200 operations gives 4.
    d.r_avg_size = v.r_iops < 0.01 ? 0 : v.r_mbps / v.r_iops;
    d.w_avg_size = v.w_iops < 0.01 ? 0 : v.w_mbps / v.w_iops;
    ORU_LOG(ORU_LOG_DEBUG,
            "disk(%s) r_iops=%.2lf w_iops=%.2lf r_mbps=%.2lf w_mbps=%.2lf r_await=%.2lf w_await=%.2lf await=%.2lf "
            "util=%.2lf iops=%.2lf mbps=%.2lf r_avg_size=%.2lf w_avg_size=%.2lf",
            d.device_name, d.r_iops, d.w_iops, d.r_mbps, d.w_mbps, d.r_await, d.w_await, d.await, d.util, d.iops,
            d.mbps, d.r_avg_size, d.w_avg_size);
  }
  // Also reached when lookups failed, even for each disk; 0 means only that no value was out of
  // range.
  return 0;
}
