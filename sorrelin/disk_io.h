// The one place where sorrelin touches a disk: opening a device, its ATA identity and its SMART data.
//
// With a sandbox root (NORVANE_ROOT) the device path is taken under the root and the two ATA requests
// are answered from fixture files beside the device: <device>.identify (the 512-byte identity record,
// model at byte 54) and <device>.smart (the 512-byte SMART READ DATA answer). Without one, the real
// HDIO_GET_IDENTITY and SG_IO requests go to the device.
#pragma once

#include <scsi/sg.h>
#include <stddef.h>
#include <stdint.h>

#define ROOT_ATA_SECTOR 512
#define ROOT_ATA_MODEL_OFFSET 54
#define ROOT_ATA_MODEL_LEN 40
#define ROOT_SMART_SENSE_LEN 32
#define ROOT_SMART_TIMEOUT_MS 20000

// ATA PASS-THROUGH (12): PIO data-in, SMART READ DATA, one sector.
extern const unsigned char g_smartReadCdbRef[12];

enum RootDiskIoResult {
  ROOT_DISK_OK = 0,
  ROOT_DISK_OPEN_FAILED = -1,
  ROOT_DISK_REQUEST_FAILED = -2,
};

// The path the device is opened under (rooted in a sandbox); empty for a name that is not a disk name
// (RootIsDiskName) or does not fit.
void RootDevicePath(const char *devicePath, char *buf, size_t size);
// open(2) of the device (rooted); the descriptor or -1 with errno (EINVAL: not a disk name).
int RootOpenDevice(const char *devicePath, int flags);

// The 512-byte ATA identity record of the device.
int RootReadAtaIdentity(const char *devicePath, unsigned char identity[ROOT_ATA_SECTOR]);
// The 512-byte SMART READ DATA answer of the device.
int RootReadSmartData(const char *devicePath, unsigned char data[ROOT_ATA_SECTOR]);

// Fills the SG_IO request of SMART READ DATA around the caller's buffers.
void BuildSmartReadRequest(sg_io_hdr_t *hdr, unsigned char cdb[12], unsigned char *data, unsigned char *sense);
