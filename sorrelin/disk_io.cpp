/*
 * Fetches two 512-byte records from a disk, its ATA identity and its SMART data, and reports a
 * failed open and a failed request as different codes. A device is opened only through
 * RootOpenDevice, which lets RootDevicePath judge the name first, so a refused name never reaches
 * open. In a sandbox both readers hand over to ReadFixture and issue no ioctl.
 */
#include "disk_io.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "disk_answer.h"
#include "root_path.h"
#include "safemem.h"

const unsigned char g_smartReadCdbRef[12] = {0xA1, 0x0C, 0x0E, 0xD0, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00};

// RootReadAtaIdentity copies 512 bytes straight out of this struct, so a smaller one would be read
// past its end.
static_assert(sizeof(struct hd_driveid) == ROOT_ATA_SECTOR, "the identity record is one sector");
static_assert(offsetof(struct hd_driveid, model) == ROOT_ATA_MODEL_OFFSET, "model field of the identity record");

void RootDevicePath(const char *devicePath, char *buf, size_t size) {
  // With no room even for the terminating zero, nothing may be written.
  if (size == 0) return;
  // The root goes in front by plain joining: only a device directly under /dev stays inside it.
  if (!RootIsDiskName(devicePath) || RootPathJoin(devicePath, buf, size) != 0) buf[0] = '\0';
}

int RootOpenDevice(const char *devicePath, int flags) {
  char path[ROOT_PATH_LEN] = {0};
  RootDevicePath(devicePath, path, sizeof(path));
  if (path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  return open(path, flags | O_CLOEXEC);
}

namespace {

// A sandboxed answer: the fixture file beside the (rooted) device, which must itself exist.
int ReadFixture(const char *devicePath, const char *suffix, unsigned char out[ROOT_ATA_SECTOR]) {
  // Opening the device first applies the name check to the fixture path too, which is built from
  // the same name.
  int dev = RootOpenDevice(devicePath, O_RDONLY | O_NONBLOCK);
  if (dev < 0) return ROOT_DISK_OPEN_FAILED;
  close(dev);
  std::string path = RootRooted(devicePath) + suffix;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ROOT_DISK_REQUEST_FAILED;
  ssize_t n = read(fd, out, ROOT_ATA_SECTOR);
  close(fd);
  // A short file counts as a failure: 100 bytes give ROOT_DISK_REQUEST_FAILED.
  return n == ROOT_ATA_SECTOR ? ROOT_DISK_OK : ROOT_DISK_REQUEST_FAILED;
}

}  // namespace

int RootReadAtaIdentity(const char *devicePath, unsigned char identity[ROOT_ATA_SECTOR]) {
  if (RootIsSandboxed()) return ReadFixture(devicePath, ".identify", identity);
  int fd = RootOpenDevice(devicePath, O_RDONLY);
  if (fd < 0) return ROOT_DISK_OPEN_FAILED;
  struct hd_driveid id;
  int rc = ioctl(fd, HDIO_GET_IDENTITY, &id);
  close(fd);
  if (rc != 0) return ROOT_DISK_REQUEST_FAILED;
  memcpy(identity, &id, ROOT_ATA_SECTOR);
  return ROOT_DISK_OK;
}

void BuildSmartReadRequest(sg_io_hdr_t *hdr, unsigned char cdb[12], unsigned char *data, unsigned char *sense) {
  memset(hdr, 0, sizeof(*hdr));
  memcpy(cdb, g_smartReadCdbRef, sizeof(g_smartReadCdbRef));
  hdr->interface_id = 'S';
  hdr->cmd_len = sizeof(g_smartReadCdbRef);
  hdr->mx_sb_len = ROOT_SMART_SENSE_LEN;
  hdr->dxfer_direction = SG_DXFER_FROM_DEV;
  hdr->dxfer_len = ROOT_ATA_SECTOR;
  // The header keeps pointers, not copies: data, cdb and sense must stay alive until the ioctl
  // returns.
  hdr->dxferp = data;
  hdr->cmdp = cdb;
  hdr->sbp = sense;
  hdr->timeout = ROOT_SMART_TIMEOUT_MS;
}

int RootReadSmartData(const char *devicePath, unsigned char data[ROOT_ATA_SECTOR]) {
  if (RootIsSandboxed()) return ReadFixture(devicePath, ".smart", data);
  int fd = RootOpenDevice(devicePath, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return ROOT_DISK_OPEN_FAILED;
  unsigned char cdb[12];
  unsigned char sense[ROOT_SMART_SENSE_LEN] = {0};
  sg_io_hdr_t hdr;
  // Bytes the device does not deliver then read as 0 instead of leftovers.
  memset(data, 0, ROOT_ATA_SECTOR);
  BuildSmartReadRequest(&hdr, cdb, data, sense);
  // Only the call's own result counts; the command's status and sense data are not consulted.
  int rc = ioctl(fd, SG_IO, &hdr);
  close(fd);
  return rc < 0 ? ROOT_DISK_REQUEST_FAILED : ROOT_DISK_OK;
}
