#include "disk/disk_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "disk/board_ioctl_types.h"
#include "disk/damctl_types.h"
#include "disk/dido_types.h"
#include "nrv_root.h"

namespace {

// How the sandbox answers a request: which record it carries.
enum class Answer { kScan, kQuery, kAppendFlags, kNvdimm, kAppendCalls, kReply, kLight };

struct FixtureRow {
  const char *device;
  unsigned long request;
  size_t size;  // bytes of the caller's record
  Answer answer;
};

constexpr FixtureRow kFixtureRows[] = {
    {DISK_DEV_DIDO, DIDO_IOCTL_SCAN_ALL, sizeof(dido_media_query_all_req_t), Answer::kScan},
    {DISK_DEV_DIDO, DIDO_IOCTL_QUERY, sizeof(dido_media_intf_t), Answer::kQuery},
    {DISK_DEV_DIDO, DIDO_IOCTL_QUERY_REAL_TIME, sizeof(dido_media_intf_t), Answer::kQuery},
    {DISK_DEV_DIDO, DIDO_IOCTL_WRITE_FLAG, sizeof(dido_write_flag_req_t), Answer::kAppendFlags},
    {DISK_DEV_DIDO, DIDO_IOCTL_CLEAR_FLAG, sizeof(dido_clear_flag_req_t), Answer::kAppendFlags},
    {DISK_DEV_NVDIMM, NVDIMM_IOCTL_SMB, sizeof(smb_command), Answer::kNvdimm},
    {DISK_DEV_DAMCTL, DAMCTL_IOCTL_EXPNODE_OPS, sizeof(expnode_ops_info), Answer::kAppendCalls},
    {DISK_DEV_DAMCTL, DAMCTL_IOCTL_DISK_OPS, sizeof(glesk_disk_ops_info), Answer::kAppendCalls},
    {DISK_DEV_DAMCTL, DAMCTL_IOCTL_DISK_LIGHT, sizeof(DiskLightCtrl), Answer::kLight},
    {DISK_DEV_BOARD, MGT_IOCTRL_CMD_SAS_GET_EXP_PRESENT, sizeof(DmiExpBoardQueryInfo), Answer::kReply},
};

std::vector<char> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Append(const std::string &path, const void *data, size_t len) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(len));
  return static_cast<bool>(out);
}

int Fail(int err) {
  errno = err;
  return -1;
}

}  // namespace

DiskDevice::DiskDevice(const char *name, int flags) : name_(name) {
  path_ = nrv_rooted(std::string("/dev/") + name);
  fd_ = open(path_.c_str(), flags | O_CLOEXEC);
}

DiskDevice::~DiskDevice() { (void)Close(); }

int DiskDevice::Close() {
  if (fd_ < 0) return 0;
  int rc = close(fd_);
  fd_ = -1;
  return rc;
}

int DiskDevice::Request(unsigned long request, void *record) {
  if (fd_ < 0 || record == nullptr) return Fail(EBADF);
  if (nrv_root()[0] != '\0') return Fixture(request, record);
  return ioctl(fd_, request, record);
}

int DiskDevice::Fixture(unsigned long request, void *record) {
  // Each request takes the first line of the errno file: a non-zero errno fails it.
  const std::string errno_path = path_ + ".errno";
  std::vector<char> err = ReadAll(errno_path);
  if (!err.empty()) {
    std::string lines(err.begin(), err.end());
    size_t nl = lines.find('\n');
    std::string first = lines.substr(0, nl);
    std::string rest = nl == std::string::npos ? std::string() : lines.substr(nl + 1);
    if (rest.empty()) {
      (void)unlink(errno_path.c_str());
    } else {
      std::ofstream(errno_path, std::ios::binary | std::ios::trunc) << rest;
    }
    int code = atoi(first.c_str());
    if (code != 0) return Fail(code);
  }
  const FixtureRow *row = nullptr;
  for (const FixtureRow &r : kFixtureRows) {
    if (name_ == r.device && request == r.request) row = &r;
  }
  if (row == nullptr) return Fail(ENOTTY);
  switch (row->answer) {
    case Answer::kScan: {
      auto *req = static_cast<dido_media_query_all_req_t *>(record);
      std::vector<char> media = ReadAll(path_ + ".media");
      size_t have = media.size() / sizeof(dido_media_intf_t);
      size_t room = req->num > 0 ? static_cast<size_t>(req->num) : 0;
      if (room > DIDO_MAX_MEDIA_NUM) room = DIDO_MAX_MEDIA_NUM;
      size_t n = have < room ? have : room;
      if (n > 0) memcpy(req->m, media.data(), n * sizeof(dido_media_intf_t));
      req->num = static_cast<int32_t>(n);
      return 0;
    }
    case Answer::kQuery: {
      auto *req = static_cast<dido_media_intf_t *>(record);
      std::vector<char> media = ReadAll(path_ + ".media");
      for (size_t off = 0; off + sizeof(dido_media_intf_t) <= media.size(); off += sizeof(dido_media_intf_t)) {
        const auto *m = reinterpret_cast<const dido_media_intf_t *>(media.data() + off);
        if (strncmp(m->esn, req->esn, DIDO_ESN_LEN) == 0) {
          memcpy(req, m, sizeof *req);
          return 0;
        }
      }
      return Fail(ENXIO);
    }
    case Answer::kAppendFlags:
      return Append(path_ + ".flags", record, row->size) ? 0 : Fail(EIO);
    case Answer::kAppendCalls:
      return Append(path_ + ".calls", record, row->size) ? 0 : Fail(EIO);
    case Answer::kLight: {
      if (!Append(path_ + ".calls", record, row->size)) return Fail(EIO);
      auto *ctrl = static_cast<DiskLightCtrl *>(record);
      if (ctrl->op != DISK_LIGHT_OP_QUERY) return 0;
      std::ifstream lights(path_ + ".lights");
      for (unsigned slot = 0, sub = 0; lights >> slot >> sub;) {
        int state = 0;
        if (!(lights >> state)) break;
        if (slot == ctrl->slot && sub == ctrl->subslot) {
          ctrl->lightState = state;
          return 0;
        }
      }
      return Fail(ENXIO);
    }
    case Answer::kReply: {
      std::vector<char> reply = ReadAll(path_ + ".reply");
      if (reply.empty()) return Fail(ENXIO);
      memcpy(record, reply.data(), reply.size() < row->size ? reply.size() : row->size);
      return 0;
    }
    case Answer::kNvdimm: {
      auto *cmd = static_cast<smb_command *>(record);
      const std::string reg_path = path_ + ".reg";
      if (cmd->reg != 8) return Fail(EINVAL);
      if (cmd->rw == 1) {
        std::ofstream out(reg_path, std::ios::binary | std::ios::trunc);
        out.put(static_cast<char>(cmd->data[0]));
        return out ? 0 : Fail(EIO);
      }
      std::vector<char> reg = ReadAll(reg_path);
      cmd->data[0] = reg.empty() ? 0 : static_cast<uint8_t>(reg[0]);
      return 0;
    }
  }
  return Fail(ENOTTY);
}
