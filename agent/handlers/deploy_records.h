// Records of the deployment request bodies. The element records keep their wire layout (packed) so
// that a decoded list is the received bytes turned to host order in place.
#pragma once

#include <stddef.h>

#include "client_pool/vbs_info.h"
#include "utility/request_layouts.h"
#include "utility/nrv_types.h"
#include "utility/oru_util.h"

#pragma pack(push, 1)

// One ZooKeeper server.
struct zk_info {
  // Packing leaves no gaps, so the fields add up to 2 + 16 + 2 + 2 + 2 = 24 bytes, and a byte
  // length divided by 24 gives the number of servers.
  nrv_u16 zk_id;
  char zookeeper_ip[16];
  nrv_u16 client_port;
  nrv_u16 port1;
  nrv_u16 port2;
};
static_assert(sizeof(zk_info) == 24, "zk_info is 24 bytes on the wire");

// One VBS endpoint of an old-IP body.
struct vbs_info_v50_t {
  nrv_u32 vbs_nid;
  char manager_ip[16];
  char storage_ip[16];
  // The two 16-byte addresses put the port at 4 + 16 + 16 = 36, against 132 in the long form, so a
  // record must be read with the type that fits its body.
  nrv_u16 vbs_port;
  nrv_u8 vbs_type;
};
static_assert(sizeof(vbs_info_v50_t) == 39, "vbs_info_v50_t is 39 bytes on the wire");
// The add-VBS records at both address widths: the long form is vbs_info_t, the short vbs_info_v50_t.
static_assert(BodyRecordSize(kAddVbsBody, 0) == sizeof(vbs_info_v50_t) &&
              BodyRecordSize(kAddVbsBody, 42) == sizeof(vbs_info_t) &&
              BodyFieldSize(kAddVbsRecord[0], 0) == sizeof(vbs_info_t::vbs_nid) &&
              BodyFieldSize(kAddVbsRecord[1], 0) == sizeof(vbs_info_v50_t::manager_ip) &&
              BodyFieldSize(kAddVbsRecord[1], 42) == sizeof(vbs_info_t::manager_ip) &&
              BodyFieldSize(kAddVbsRecord[2], 0) == sizeof(vbs_info_v50_t::storage_ip) &&
              BodyFieldSize(kAddVbsRecord[2], 42) == sizeof(vbs_info_t::storage_ip) &&
              offsetof(vbs_info_v50_t, vbs_port) == 36 && offsetof(vbs_info_t, vbs_port) == 132 &&
              BodyFieldSize(kAddVbsRecord[3], 0) == sizeof(vbs_info_t::vbs_port) &&
              BodyFieldSize(kAddVbsRecord[4], 0) == sizeof(vbs_info_t::vbs_type));

// One SSD cache. cache_used_size stays in wire order after decoding.
struct agt_cache_info_t {
  char cache_esn[64];
  nrv_u16 pool_id;
  nrv_u8 cache_type;
  nrv_u16 rack_id;
  nrv_u16 chassis_id;
  nrv_u16 server_id;
  // Packing puts this field at offset 73 and the next at 77. Read them through the record; a plain
  // nrv_u32 pointer to either would be misaligned.
  nrv_u32 cache_physical_size;
  nrv_u32 cache_used_size;
  nrv_u8 cache_status;
  nrv_u8 reserve[8];
};
static_assert(sizeof(agt_cache_info_t) == 90, "agt_cache_info_t is 90 bytes on the wire");

// One SSD replacement pair.
struct ssd_card_esn {
  char old_ssd_esn[64];
  char new_ssd_esn[64];
};
static_assert(sizeof(ssd_card_esn) == 128, "ssd_card_esn is 128 bytes on the wire");

// These two limits shape the multi-IP record: 8 texts of 64 bytes make 512 bytes per address list.
// Changing either moves every later field, and the size and offset checks below then stop the
// build.
#define OSD_IP_TEXT_LEN 64
#define OSD_IP_LIST_MAX 8

// OSD record of old-IP bodies.
struct osd_info {
  char osd_sn[64];
  nrv_u16 pool_id;
  nrv_u16 osd_rack;
  nrv_u16 osd_chassis;
  nrv_u16 osd_server;
  nrv_u16 slot_no;
  char osd_storage_ip0[16];
  char osd_storage_ip1[16];
  nrv_u16 osd_port;
  nrv_u8 osd_status;
  nrv_u32 total_cap;
  nrv_u32 used_cap;
  nrv_u8 add_monitor_reason;
  nrv_u16 az_id;
  char osd_storage_be_ip0[16];
  char osd_storage_be_ip1[16];
  nrv_u8 reserverd[8];
};
static_assert(sizeof(osd_info) == 160, "osd_info is 160 bytes on the wire");

// OSD record of new-IP bodies.
struct osd_info_v51 {
  char osd_sn[64];
  nrv_u16 pool_id;
  nrv_u16 osd_rack;
  nrv_u16 osd_chassis;
  nrv_u16 osd_server;
  nrv_u16 slot_no;
  char osd_storage_ip0[64];
  char osd_storage_ip1[64];
  nrv_u16 osd_port;
  nrv_u8 osd_status;
  nrv_u32 total_cap;
  nrv_u32 used_cap;
  nrv_u8 add_monitor_reason;
  nrv_u16 az_id;
  char osd_storage_be_ip0[64];
  char osd_storage_be_ip1[64];
  // Together with the 6 reserved bytes this fills the 8 bytes that are wholly reserved in
  // osd_info, so the tail has the same length in both layouts.
  nrv_u16 vnode_id;
  nrv_u8 reserverd[6];
};
static_assert(sizeof(osd_info_v51) == 352, "osd_info_v51 is 352 bytes on the wire");

// OSD record of multi-IP bodies; the form every decoded list takes.
struct osd_info_v52 {
  char osd_sn[64];
  nrv_u16 pool_id;
  nrv_u16 osd_rack;
  nrv_u16 osd_chassis;
  nrv_u16 osd_server;
  nrv_u16 slot_no;
  // Counts the used entries of the array that follows. The array is present at full size whatever
  // the count, and a value above OSD_IP_LIST_MAX would lead a loop past its end.
  nrv_u8 osd_storage_ips_num;
  char osd_storage_ips[OSD_IP_LIST_MAX][OSD_IP_TEXT_LEN];
  nrv_u16 osd_port;
  nrv_u8 osd_status;
  nrv_u32 total_cap;
  nrv_u32 used_cap;
  nrv_u8 add_monitor_reason;
  nrv_u16 az_id;
  nrv_u8 osd_storage_be_ips_num;
  char osd_storage_be_ips[OSD_IP_LIST_MAX][OSD_IP_TEXT_LEN];
  nrv_u16 vnode_id;
  nrv_u8 reserverd[6];
};
static_assert(sizeof(osd_info_v52) == 1122, "osd_info_v52 is 1122 bytes on the wire");
// The port offset is 64 for the serial number, 10 for five 16-bit fields, 1 for the count and 512
// for the addresses, 587 in all.
static_assert(offsetof(osd_info_v52, osd_port) == 587 && offsetof(osd_info_v52, vnode_id) == 1114,
              "osd_info_v52 field offsets");
// The distance is the same in all three layouts: 160 - 152, 352 - 344 and 1122 - 1114 each give 8.
static_assert(offsetof(osd_info_v51, vnode_id) == 344 && offsetof(osd_info, reserverd) == 152,
              "the reason flag sits 8 bytes before the end of each layout");

#pragma pack(pop)

// ---- Decoded bodies (heap records; lists are separate blocks the record owns) ----

struct add_zk_req {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u16 zk_id;
  nrv_u16 zk_slot;
  char disk_sn[64];
  // A length in bytes, as are the two parameter lengths below. Parameter records vary in size with
  // their values, so their number is found by walking the list and not by division.
  nrv_u16 zk_info_len;
  ::zk_info *zk_info;
  nrv_u16 zk_parameter_len;
  parameter *zk_parameter;
  nrv_u16 global_parameter_len;
  parameter *global_parameter;
};

struct agt_add_vbs_to_mdc_req_t {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u16 vbs_num;
  // The elements are of the long form, so short records from an old-IP body have to be widened
  // before they fit this list.
  vbs_info_t *vbs_info;
  nrv_s8 client_type;
};

struct agt_del_vbs_from_mdc_req_t {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u16 vbs_num;
  nrv_u32 *vbs_id;
  nrv_s8 client_type;
};

struct agt_cache_req_t {
  nrv_u8 reserved[8];
  nrv_u16 cache_num;
  agt_cache_info_t *cache_info;
};

struct add_storage_pool_req_v52 {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u8 osd_reserved[8];
  nrv_u32 osd_info_len;
  osd_info_v52 *osd_info;
  nrv_u8 cache_reserved[8];
  nrv_u32 osd_cache_size;
  nrv_u32 cache_info_len;
  agt_cache_info_t *cache_info;
  nrv_u8 param_reserved[8];
  nrv_u16 pool_id;
  nrv_u32 internal_pool_id;
  nrv_u32 version;
  nrv_u16 belong_sp_id;
  nrv_u16 belong_main_dp_id;
  nrv_u16 belong_scm_dp_id;
  nrv_u8 current_dp_role;
  nrv_u8 current_dp_disk_type;
  nrv_u16 current_dp_id;
  nrv_u32 param_len;
  parameter *params;
};

// A list of 64-byte serial-number texts.
struct esn_list_t {
  nrv_u16 param_len;
  // A pointer to whole 64-byte arrays, so para[i] steps from one serial number to the next without
  // any arithmetic by the caller.
  char (*para)[64];
};

struct add_osd_req_v52 {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u16 poolId;
  nrv_u8 own_side;
  char ctrl_ip[64];
  nrv_u32 osd_info_len;
  osd_info_v52 *osd_info;
  nrv_u16 mdc_info_len;
  // Untyped because MDC entries are 36, 260 or 644 bytes long depending on the message version.
  // This record has no version field, so the version has to be passed along with it.
  void *mdc_info;
  nrv_u16 osd_parameter_len;
  parameter *osd_parameter;
  nrv_u16 global_parameter_len;
  parameter *global_parameter;
  nrv_u16 pool_parameter_len;
  parameter *pool_parameter;
  esn_list_t main_storage_esn;
  esn_list_t cache_esn;
  nrv_u32 pg_count;
  void *pg_info;
};

struct repair_ssd_req {
  nrv_u16 poolId;
  nrv_u8 own_side;
  nrv_u32 osd_info_len;
  osd_info_v52 *osd_info;
  nrv_u32 ssd_info_len;
  // Each element pairs an old serial number with its replacement, 128 bytes in all, so the two
  // texts cannot get out of step.
  ssd_card_esn *esn_info;
};

struct add_osd_to_mdc_req {
  nrv_s32 type;
  nrv_u32 length;
  nrv_u32 osd_info_len;
  osd_info_v52 *osd_info;
};
