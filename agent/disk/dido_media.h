// The agent's only access to the DIDO driver's view of the media: the device /dev/dido-dm, or the
// user-mode DIDO service (dido_usr.h) when the persistence layer's nvme.conf.in exists. Every full scan
// passes the 4K logical-sector filter and the ownership test of board_identity.h.
//
// All operations return dido_result codes (0 success, 16 DIDO busy, 3 medium not found, 1 any other
// failure) unless said otherwise. No state: each call opens the device or a connection of its own, so
// any thread may call at any time; buffers passed in belong to the caller for the call.
#pragma once

#include "core/agent_start.h"
#include "disk/dido_types.h"
#include "utility/oru_shell.h"

// dido_is_enable_libstorage() (core/agent_start.h): 1 when <persistence layer>/conf/nvme.conf.in
// exists, tested on every call; its truth sends scans and queries to the user-mode service.

// Full filtered scan into p_req (capacity 512). The user-mode service when libstorage is on or
// ds_flag is set (ds_flag: the detailed scan, hw_status as a bit mask), else the device.
int ioctl_scan_media(dido_media_query_all_req_t *p_req, bool ds_flag);
// Full filtered scan copied into a zeroed 512-entry result, in order.
int ds_ioctl_scan_media_new(dido_media_intf_req_t *p_req, bool ds_flag);
// ds_ioctl_scan_media_new(p_req, false): the scan of the inventory and lookup code.
int ioctl_scan_media_new(dido_media_intf_req_t *p_req);
// The record of the medium whose ESN is in p_req->esn (the rest zeroed): 0 or 1.
int ioctl_query_media(dido_media_intf_t *p_req);
// The same, the driver's current state: 0, 3 (ENXIO: unknown medium) or 1.
int ioctl_query_media_real_time(dido_media_intf_t *p_req);
// The media flags, always through the device: 0 or 1.
int ioctl_write_media(dido_write_flag_req_t *req);
int ioctl_clear_media(dido_clear_flag_req_t *req);
// Writes 0xBF to NVDIMM register 8 and reads it back: 0 when it reads 0xBF, else 1.
int ioctl_enable_nvdimm_back_up_flag();

// The 4K check of one disk: value[index] = '1' when /sys/block/<name>/queue/logical_block_size reads
// 4096, else '0' (also for a missing or unreadable file). 0, or 1 when the path can't be formatted.
int CheckDiskLogicSectorIs4k(const char *diskName, shell_rsp *cmdRspOut, int index);
// The check over blank-separated names: status 0 and one character per name, NUL after them. 1 (status
// 1) for an empty text, a text of 4096 characters or more, or a failed single check.
int BatchCheckDiskLogicSectorIs4k(const char *diskNameAll, shell_rsp *cmdRspOut);
// The post-scan filter over the first num records of `media` into p_req: 4K non-HDD media dropped, 4K
// HDDs marked 4096, others 512, the peer node's HDDs dropped; kept records copied whole, in order, and
// counted in p_req->num. 0, or 1 when the names together pass 4096 bytes.
int dido_filter_media(const dido_media_intf_t *media, int num, dido_media_query_all_req_t *p_req);
// The filter of the device path over the driver's scan record.
int remove_logic_4k_sector_disk(dido_media_query_all_req_t *p_req, const dido_media_query_all_req_t *p_query_all);
