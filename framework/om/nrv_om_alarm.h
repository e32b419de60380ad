// Fault alarms of a framework process: the request and its location, the normalisation per alarm id,
// the pending queue and map (one alarm of an identity pending at a time, at most 10,800), the 2,000 ms
// scan that hands at most 20 records a pass to the unit's sink (all of them once the process ends), and
// debug sub-command 1. The record and the sink are this unit's own and never reach the agent's
// fault-management library.
#pragma once

#include <pthread.h>

#include "nrv_list_head.h"
#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_ALARM_ADDITION_INFO_LEN 256
#define NRV_ALARM_VOL_NAME_LEN 96
#define NRV_ALARM_MAP_CAPACITY 10800
#define NRV_ALARM_SCAN_PERIOD_MS 2000
#define NRV_ALARM_SCAN_BATCH 20

typedef struct alarm_loc_info {
  nrv_u16 vbs_id;
  nrv_u16 padding2;
  nrv_u32 server_ip;
  nrv_u8 nvdimm_part_id;
  nrv_u8 cluster_id;
  nrv_u16 slot_id;
  nrv_u32 osd_id[4];
  nrv_u8 locate_vol_name[NRV_ALARM_VOL_NAME_LEN];
  nrv_u8 remote_vol_name[NRV_ALARM_VOL_NAME_LEN];
  char ns_name[64];
  nrv_u16 vfs_id;
  nrv_u16 pool_id;
  char esn[65];
  nrv_u16 kvs_id;
  nrv_u8 az_id;
} alarm_loc_info_t;

typedef struct nrv_alarm_info {
  nrv_int internal_id;
  nrv_int alarm_type;
  nrv_int alarm_level;
  alarm_loc_info_t location_info;
  nrv_int alarm_cause;
  nrv_int dt_time;
  char additional_info[NRV_ALARM_ADDITION_INFO_LEN];
} nrv_alarm_info_t;

typedef struct nrv_alarm_map_key {
  nrv_int internal_id;
  nrv_int alarm_type;
  nrv_int alarm_level;
  alarm_loc_info_t location_info;
} nrv_alarm_map_key_t;

typedef struct nrv_alarm_map_value {
  nrv_int alarm_cause;
  nrv_int dt_time;
  char additional_info[NRV_ALARM_ADDITION_INFO_LEN];
  list_head_t list_node;
} nrv_alarm_map_value_t;

typedef struct nrv_alarm_map_entry {
  struct nrv_alarm_map_entry *next;
  int hash;
  nrv_alarm_map_key_t *key;
  nrv_alarm_map_value_t value;
} nrv_alarm_map_entry_t;

typedef struct nrv_alarm_map {
  nrv_alarm_map_entry_t **table;
  int size;
  int threshold;
  int capacity;
  float factor;
  nrv_s32 (*hashf)(nrv_alarm_map_key_t *key);
  bool (*equalf)(nrv_alarm_map_key_t *k1, nrv_alarm_map_key_t *k2);
  nrv_alarm_map_entry_t *current;
  nrv_alarm_map_entry_t *next;
  void (*freef)(nrv_alarm_map_entry_t *entry);
  int index;
} nrv_alarm_map_t;

typedef int FML_INT;
typedef long long FML_INT64;
typedef char FML_CHAR;

// The framework's own alarm record (narrower than the agent's record of the same name).
typedef struct FML_ALARM_STRU {
  FML_INT64 i_internal_id;
  FML_INT i_alarm_type;
  FML_INT i_alarm_level;
  FML_INT i_alarm_cause;
  FML_INT i_dt_time;
  FML_CHAR sv_moc[128];
  FML_CHAR sv_resourceID[20];
  FML_CHAR sv_location_info[256];
  FML_CHAR sv_additional_info[256];
} FML_ALARM_STRU;

typedef struct nrv_om_m_alarm {
  nrv_u16 nrv_fml_trace_level;
  volatile nrv_u16 nrv_fml_exit_flag;
  volatile nrv_u32 nrv_fml_node_num;
  list_head_t nrv_alarm_msg;
  nrv_alarm_map_t *nrv_alarm_map;
  pthread_mutex_t nrv_fml_lock;
} nrv_om_m_alarm_t;

#pragma pack(push, 1)
typedef struct nrv_om_fml_debug_query {
  nrv_u16 nrv_fml_trace_level;
  nrv_u16 nrv_fml_exit_flag;
  nrv_u32 nrv_fml_node_num;
} nrv_om_fml_debug_query_t;
#pragma pack(pop)
static_assert(sizeof(nrv_om_fml_debug_query_t) == 8, "sub-command 1 answers 8 bytes");

extern nrv_om_m_alarm_t g_om_fml_alarms_single;

// Location and record.
nrv_s32 om_fml_refillin_alarm_info(nrv_alarm_info_t *dst, nrv_alarm_info_t *src);
nrv_s32 om_fml_alarm_entry_fill(nrv_alarm_info_t *alarm_info, nrv_alarm_map_entry_t *alarm_entry);
// Key and value of entry from a normalised request; false (logged) when no key could be had.
bool om_fml_alarm_key_value_copy(const nrv_alarm_info_t *alarm_info, nrv_alarm_map_entry_t *entry);
nrv_int om_fml_alarm_loc_to_str(nrv_alarm_map_key_t *key, char *tmpstr);  // tmpstr: 512 bytes
void om_fml_construct_alarm(nrv_alarm_map_entry_t *e, FML_ALARM_STRU *fml_a);
void free_entry_key(nrv_alarm_map_key_t *key);
// The dotted text of an IPv4 address as it lies in memory; 0, or -1.
nrv_int nrv_tcp_inet_ntop(nrv_u32 ip, char *text);

// The unit.
nrv_int om_fml_init(void);
nrv_int nrv_om_send_alarm(nrv_alarm_info_t *alarm_info);
void om_fml_scan_alarm_msg(void *data);
nrv_s32 om_fml_alarm_hash(nrv_alarm_map_key_t *key);
bool om_fml_alarm_hash_key_equal(nrv_alarm_map_key_t *k1, nrv_alarm_map_key_t *k2);
nrv_alarm_map_entry_t *om_fml_alarm_map_get(nrv_alarm_map_t *alarm_map, nrv_int internal_id, nrv_int alarm_type,
                                            nrv_int alarm_level, alarm_loc_info_t *loc_info);
nrv_alarm_map_entry_t *om_fml_alarm_map_add(nrv_alarm_map_t *alarm_map, nrv_alarm_info_t *alarm_info,
                                            list_head_t **list_node);
nrv_alarm_map_entry_t *om_fml_alarm_map_del(nrv_alarm_map_t *alarm_map, nrv_int internal_id, nrv_int alarm_type,
                                            nrv_int alarm_level, alarm_loc_info_t *loc_info);
nrv_int om_fml_send_msg(nrv_message_block_t *msg, nrv_u8 net_host_mid);
void om_fml_query_info_ack(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid);

// The unit's sink; tests put a recording one in its place (null: the unit's own, which accepts each
// record and does nothing else).
typedef nrv_int (*nrv_om_alarm_sink_t)(FML_ALARM_STRU *record);
void om_fml_set_sink(nrv_om_alarm_sink_t sink);
// Back to the state before om_fml_init (tests): queue emptied and freed, no map.
void om_fml_reset(void);

}  // namespace nrv_frm
