// The media scans of the management service: scan media (0x300), scan media advance (0xB300) and scan
// media for metadata (0x305), the same scan as a function for the OSD deployment, the preparation every
// scan runs first (DIDO check and driver load, full scan, system-disk list, ZooKeeper partition disk),
// the legality tests and the conversion of a DIDO record into a media entry.
//
// Handlers report only through the response header; the body is theirs to allocate and the
// transport's to free. Threads: each call owns its buffers; g_smartdata_ko_path_exist (agent_dido.h)
// is the only shared state besides the system-disk caches.
#pragma once

#include <stdint.h>

#include <memory>
#include <new>

#include "disk/agent_dido.h"
#include "disk/media_types.h"
#include "utility/nrv_req.h"

// The three buffers of a scan preparation, zeroed; a null member when memory is short.
struct MediaScanWorkSet {
  std::unique_ptr<dido_media_intf_req_t> scan{new (std::nothrow) dido_media_intf_req_t()};
  std::unique_ptr<uvo_disk_info_t> sys{new (std::nothrow) uvo_disk_info_t()};
  std::unique_ptr<_uvo_disk_info_t> zk{new (std::nothrow) _uvo_disk_info_t()};
  bool ok() const { return scan && sys && zk; }
};

// The scan preparation into the caller's three buffers: ds_flag 1 takes the new system-disk listing,
// any other the old one. 0, DA_ERR_KO_LOAD or DA_ERR_IOCTL_FAIL. With DIDO unusable and the smart-data
// path missing no scan is made and dido_req stays zero: not a failure.
int check_and_load_smartko_new(dido_media_intf_req_t *dido_req, uvo_disk_info_t *sys_disk,
                               _uvo_disk_info_t *zk_partition_disk, uint32_t ds_flag);
int check_and_load_smartko(dido_media_intf_req_t *dido_req, uvo_disk_info_t *sys_disk,
                           _uvo_disk_info_t *zk_partition_disk);

// 0 legal, 1 not: empty name, system disk, local ZooKeeper partition disk, component ZooKeeper disk, or
// (in the virtualisation-platform scenario) a disk the platform uses.
int check_disk_is_legal(const char *disk_name, const uvo_disk_info_t *sys_disk, const _uvo_disk_info_t *zk_partition_disk);
// 0 legal, 1 for an empty name or a system disk.
int check_disk_is_legal_for_metadata(const char *disk_name, const uvo_disk_info_t *sys_disk);
// 1 when a component ZooKeeper volume uses the disk, else 0.
int check_media_use_for_zk(const char *dev_name);

// Conversions into a zeroed entry.
void HandleAndPrintScanMediaInfo(uvo_media_info_t *out, const dido_media_intf_t *in);
void HandleAndPrintScanMediaInfoAdvance(uvo_media_advance_info_t *out, const dido_media_intf_t *in);
void ConvertScanResultDido2Uvo(uvo_media_info_t *out, const dido_media_intf_t *in);
void PrintMediaInfo(const uvo_media_info_t *m);
// The fields every answer takes from the record: name, id, ESN, model, slot, size, type, vendor,
// health, byte size and sem_flag.
void uvo_media_fill_common(uvo_media_info_t *out, const dido_media_intf_t *in);

int uvo_api_scan_media(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int uvo_api_scan_media_advance(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int uvo_api_scan_media_for_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// The 0x300 scan as an exact-size answer (free() it), or null on any failure.
scan_media_rsp_t *scan_media_info();
