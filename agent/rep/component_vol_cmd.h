// The management commands on component metadata volumes: resolve and check candidate devices
// (0xF52), store them for a component cluster (0xF48), change them (0xF63) and drop them (0xF4A).
// All four run on the synchronous request thread and answer with the response status (and, for
// 0xF52, a body of a u32 count and 372-byte rsp_vol_parameter records in request order).
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "rep/component_vol.h"
#include "rep/vol_resolve.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
// 0xF48: head, then vol_num resolved records.
struct component_deploy_param {
  char component_name[64];
  char section[64];
  char type_key[64];
  char reserved[64];
  nrv_u32 clusterId;
  char type[64];
  nrv_u16 vol_num;
  rsp_vol_parameter vol[];
};
// 0xF63: head, then vol_num resolved records.
struct component_update_param {
  char component_name[64];
  char reserved[64];
  nrv_u32 clusterId;
  char type[64];
  nrv_u16 vol_num;
  rsp_vol_parameter vol[];
};
// 0xF4A; clusterId 0xFFFFFFFF: every cluster of the type.
struct component_delete_vol_req {
  char component_type[64];
  nrv_u32 clusterId;
  char reserved[64];
};
#pragma pack(pop)
static_assert(sizeof(component_deploy_param) == 326, "0xF48 head is 326 bytes");
static_assert(sizeof(component_update_param) == 198, "0xF63 head is 198 bytes");
static_assert(sizeof(component_delete_vol_req) == 132, "0xF4A body is 132 bytes");
static_assert(BodyLayoutSize(kSetComponentVolBody, 0) == sizeof(component_deploy_param) &&
              BodyFieldSize(kSetComponentVolFields[0], 0) == sizeof(component_deploy_param::component_name) &&
              BodyFieldOffset(kSetComponentVolBody, 1, 0) == offsetof(component_deploy_param, section) &&
              BodyFieldSize(kSetComponentVolFields[1], 0) == sizeof(component_deploy_param::section) &&
              BodyFieldOffset(kSetComponentVolBody, 2, 0) == offsetof(component_deploy_param, type_key) &&
              BodyFieldSize(kSetComponentVolFields[2], 0) == sizeof(component_deploy_param::type_key) &&
              BodyFieldOffset(kSetComponentVolBody, 3, 0) == offsetof(component_deploy_param, reserved) &&
              BodyFieldSize(kSetComponentVolFields[3], 0) == sizeof(component_deploy_param::reserved) &&
              BodyFieldOffset(kSetComponentVolBody, 4, 0) == offsetof(component_deploy_param, clusterId) &&
              BodyFieldSize(kSetComponentVolFields[4], 0) == sizeof(component_deploy_param::clusterId) &&
              BodyFieldOffset(kSetComponentVolBody, 5, 0) == offsetof(component_deploy_param, type) &&
              BodyFieldSize(kSetComponentVolFields[5], 0) == sizeof(component_deploy_param::type) &&
              BodyFieldOffset(kSetComponentVolBody, 6, 0) == offsetof(component_deploy_param, vol_num) &&
              BodyFieldSize(kSetComponentVolFields[6], 0) == sizeof(component_deploy_param::vol_num));
static_assert(BodyLayoutSize(kUpdateComponentVolBody, 0) == sizeof(component_update_param) &&
              BodyFieldSize(kUpdateComponentVolFields[0], 0) == sizeof(component_update_param::component_name) &&
              BodyFieldOffset(kUpdateComponentVolBody, 1, 0) == offsetof(component_update_param, reserved) &&
              BodyFieldSize(kUpdateComponentVolFields[1], 0) == sizeof(component_update_param::reserved) &&
              BodyFieldOffset(kUpdateComponentVolBody, 2, 0) == offsetof(component_update_param, clusterId) &&
              BodyFieldSize(kUpdateComponentVolFields[2], 0) == sizeof(component_update_param::clusterId) &&
              BodyFieldOffset(kUpdateComponentVolBody, 3, 0) == offsetof(component_update_param, type) &&
              BodyFieldSize(kUpdateComponentVolFields[3], 0) == sizeof(component_update_param::type) &&
              BodyFieldOffset(kUpdateComponentVolBody, 4, 0) == offsetof(component_update_param, vol_num) &&
              BodyFieldSize(kUpdateComponentVolFields[4], 0) == sizeof(component_update_param::vol_num));
// The records' fields, offsets taken over the record alone.
static_assert([] {
  constexpr const BodyLayout &l = kSetComponentVolBody;
  constexpr BodyLayout r = {l.code, l.record, l.record_count, false};
  return BodyRecordSize(kSetComponentVolBody, 0) == sizeof(rsp_vol_parameter) &&
         BodyFieldSize(r.fields[0], 0) == sizeof(rsp_vol_parameter::key) &&
         BodyFieldOffset(r, 1, 0) == offsetof(rsp_vol_parameter, value) &&
         BodyFieldSize(r.fields[1], 0) == sizeof(rsp_vol_parameter::value) &&
         BodyFieldOffset(r, 2, 0) == offsetof(rsp_vol_parameter, disk_name) &&
         BodyFieldSize(r.fields[2], 0) == sizeof(rsp_vol_parameter::disk_name) &&
         BodyFieldOffset(r, 3, 0) == offsetof(rsp_vol_parameter, vol_type) &&
         BodyFieldSize(r.fields[3], 0) == sizeof(rsp_vol_parameter::vol_type) &&
         BodyFieldOffset(r, 4, 0) == offsetof(rsp_vol_parameter, slot) &&
         BodyFieldSize(r.fields[4], 0) == sizeof(rsp_vol_parameter::slot);
}());
static_assert(BodyRecordSize(kUpdateComponentVolBody, 0) == sizeof(rsp_vol_parameter));
static_assert(BodyLayoutSize(kClearComponentVolBody, 0) == sizeof(component_delete_vol_req) &&
              BodyFieldSize(kClearComponentVolFields[0], 0) == sizeof(component_delete_vol_req::component_type) &&
              BodyFieldOffset(kClearComponentVolBody, 1, 0) == offsetof(component_delete_vol_req, clusterId) &&
              BodyFieldSize(kClearComponentVolFields[1], 0) == sizeof(component_delete_vol_req::clusterId) &&
              BodyFieldOffset(kClearComponentVolBody, 2, 0) == offsetof(component_delete_vol_req, reserved) &&
              BodyFieldSize(kClearComponentVolFields[2], 0) == sizeof(component_delete_vol_req::reserved));

int norvane_agent_query_component_vol_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_set_component_vol_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_update_component_vol_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_del_component_vol_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The record area of 0xF52 (tlv_len bytes at records, changed in place: each key's byte 47 and each
// value's last byte set to NUL). 0 when it holds one or more whole records and nothing else; 1 for an
// area of 51 bytes or less, a value_len of 0, a value past the area or a tail shorter than a record
// head. Never reads beyond tlv_len bytes.
int norvane_agent_check_vol_parameter(nrv_u32 tlv_len, uint8_t *records);

// 0 when no component record of the type holds volumes and the monitor script's check_metadata_cluster
// answers 0; 1 when a record holds volumes; DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED when the script does
// not answer 0.
int check_metadate_info_by_cluster(const char *component_type);

// Writes the stored device of volume key into the process configuration of every monitored process of
// the component cluster (registry lock held around the walk). 0 (also without a group for the type)
// or 1 at the first failing process.
int update_service_config_file(const char *component_type, nrv_u32 clusterId, const char *key);
