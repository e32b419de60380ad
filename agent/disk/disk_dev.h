// The one place where the agent opens a disk or board driver device: /dev/dido-dm, /dev/agigaram,
// /dev/damctl and /dev/board_ioctl_op.
//
// Without a sandbox root every request is the real ioctl on the device. With NORVANE_ROOT set the
// device is opened under the root (a missing file is the real open failure) and the requests are
// answered from fixture files beside it:
//   dido-dm.media   the scan answer: 458-byte media records back to back; the queries answer the
//                   record of the asked ESN, or fail with ENXIO
//   dido-dm.flags   receives every write and clear flag record
//   agigaram.reg    register 8 of the NVDIMM (one byte)
//   damctl.calls    receives every request record
//   damctl.lights   the light query's answers, lines "<slot> <sub-slot> <state>"; a slot not listed
//                   fails with ENXIO
//   board_ioctl_op.reply  the board presence answer: the 392-byte record copied over the caller's (a
//                   missing file fails with ENXIO)
//   <device>.errno  decimal errnos, one a line: each request takes the first line and fails with it
//                   (0: goes on as usual); the file goes when its last line is taken
#pragma once

#include <stddef.h>

#include <string>

#define DISK_DEV_DIDO "dido-dm"
#define DISK_DEV_NVDIMM "agigaram"
#define DISK_DEV_DAMCTL "damctl"
#define DISK_DEV_BOARD "board_ioctl_op"

// One open device. Not copyable; closes on destruction.
class DiskDevice {
 public:
  // Opens /dev/<name> (rooted) with flags | O_CLOEXEC.
  DiskDevice(const char *name, int flags);
  ~DiskDevice();
  DiskDevice(const DiskDevice &) = delete;
  DiskDevice &operator=(const DiskDevice &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The device's path as opened.
  const std::string &path() const { return path_; }
  // One request on the record. The ioctl's result: 0 (or the driver's non-negative answer), or -1 with
  // errno set. A request the device does not know fails with ENOTTY.
  int Request(unsigned long request, void *record);
  // Closes now; the result of close(2) (0 when already closed).
  int Close();

 private:
  int Fixture(unsigned long request, void *record);
  std::string name_;
  std::string path_;
  int fd_ = -1;
};
