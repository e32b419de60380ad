// Links: one record per probed pair (local and remote address, or local and remote InfiniBand LID) with
// the trip times and packet flags of its probes, kept in the link map; and the smaller connection-detect
// records, kept in their own map. g_link_mgr_lock guards the link map and every link in it,
// g_link_conn_detect_lock the connection-detect map; where both are held the link lock comes first. The
// map functions take no lock: their callers hold the map's lock.
#pragma once

#include <stddef.h>

#include "devmon/devmon_ctrl.h"
#include "utility/nrv_types.h"

#define DEVMON_WIN_NUM 4
#define DEVMON_PKT_NUM 20
#define DEVMON_UDP_PORT_NUM 8
#define DEVMON_UDP_ECHO_PORT 10901
#define DEVMON_UDP_PORT_BASE 10902
#define DEVMON_UDP_CONN_DETECT_PORT 10910
#define DEVMON_TRIP_IDLE 0xFFFFFFFFu
#define DEVMON_LINK_MAP_CAPACITY 0x4000u

// Requesters of a link (bits of req_source).
#define LINK_FROM_LOOP_SUB 1u
#define LINK_FROM_INNER_SUB 2u
#define LINK_FROM_CHECK_LIST 4u

union nrv_id_t {
  char ip[64];
  char lid[64];
};

struct nrv_link_id_t {
  nrv_id_t local;
  nrv_id_t remote;
  nrv_u8 storage_net_type;
  nrv_u8 plane_idx;
};

struct nrv_link_t {
  devmon_event_source_t des;
  nrv_id_t local;
  nrv_id_t remote;
  nrv_u8 storage_net_type;
  nrv_u8 plane_idx;
  int bond_mode;
  nrv_u32 seq_num;
  nrv_u32 trip_time[DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  nrv_u32 pkt_flag[DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  nrv_u32 trip_time_for_udp[DEVMON_UDP_PORT_NUM][DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  nrv_u32 pkt_flag_for_udp[DEVMON_UDP_PORT_NUM][DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  int pkt_seq_for_udp[DEVMON_UDP_PORT_NUM][DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  nrv_u32 trip_time_for_roce[DEVMON_UDP_PORT_NUM][DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  nrv_u32 pkt_flag_for_roce[DEVMON_UDP_PORT_NUM][DEVMON_WIN_NUM][DEVMON_PKT_NUM];
  nrv_u64 send_count;
  nrv_u16 send_seq;
  int big_pkt_shoot;
  int big_pkg_add_weight;
  nrv_u32 distri_flag;
  nrv_u32 lasting_win;
  nrv_u32 req_source;
  int is_conn_detect;
};

enum conn_detect_pkt_flag_t {
  CONN_DETECT_PKT_INIT = 0,
  CONN_DETECT_PKT_UNKNOWN = 1,
  CONN_DETECT_PKT_SEND = 2,
  CONN_DETECT_PKT_RECV = 3,
};

struct nrv_conn_detect_link_t {
  nrv_link_id_t link;  // also the record's key
  int bond_mode;
  nrv_u32 seq_num;
  nrv_u16 send_seq;
  nrv_u16 cur_req;
  conn_detect_pkt_flag_t pkt_flag;
  int is_init_detect;
  int client_port;
  int server_port;
};

// Common head of the map entries, walked by the iteration.
struct nrv_map_entry_t {
  nrv_map_entry_t *next;
  int hash;
};
struct nrv_map_ipv4_link_entry_t {
  nrv_map_entry_t head;
  nrv_link_id_t key;
  nrv_link_t *value;
};
struct nrv_map_conn_detect_link_entry_t {
  nrv_map_entry_t head;
  nrv_link_id_t key;
  nrv_conn_detect_link_t *value;
};

typedef int (*nrv_link_hash_fn_t)(const nrv_link_id_t *key);
typedef bool (*nrv_link_equal_fn_t)(const nrv_link_id_t *a, const nrv_link_id_t *b);

// Fixed-size chained tables: the capacity never changes and the number of entries has no limit.
struct nrv_link_map_head_t {
  nrv_map_entry_t **table;
  int size;
  int threshold;
  int capacity;
  float factor;
  nrv_link_hash_fn_t hashf;
  nrv_link_equal_fn_t equalf;
  nrv_map_entry_t *current;
  nrv_map_entry_t *next;
  int index;
};
struct nrv_map_ipv4_link_t : nrv_link_map_head_t {};
struct nrv_map_conn_detect_link_t : nrv_link_map_head_t {};

int hash_ipv4_link_f(const nrv_link_id_t *key);
bool equal_ipv4_link_f(const nrv_link_id_t *a, const nrv_link_id_t *b);
// The bucket of a hash: its absolute value (unsigned, so INT32_MIN has one) modulo the capacity.
int nrv_link_bucket(int hash, int capacity);

nrv_map_ipv4_link_t *nrv_create_ipv4_link_map(nrv_u32 capacity);
nrv_map_conn_detect_link_t *nrv_create_conn_detect_link_map(nrv_u32 capacity);
// Frees the map's entries and the map; the records stay their owners'.
void nrv_free_ipv4_link_map(nrv_map_ipv4_link_t *map);
void nrv_free_conn_detect_link_map(nrv_map_conn_detect_link_t *map);
nrv_link_t *nrv_map_ipv4_link_get(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key);
int nrv_map_ipv4_link_put(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key, nrv_link_t *link);
nrv_link_t *nrv_map_ipv4_link_del(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key);
int nrv_map_ipv4_del_link(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key);
nrv_conn_detect_link_t *nrv_map_conn_detect_link_get(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key);
int nrv_map_conn_detect_link_put(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key,
                                 nrv_conn_detect_link_t *link);
nrv_conn_detect_link_t *nrv_map_conn_detect_link_del(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key);
int nrv_map_conn_detect_del_link(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key);
void nrv_show_conn_detect_link_map(nrv_map_conn_detect_link_t *map);
// One iteration step: the successor of entry in its chain, else the head of the first non-empty
// bucket from *index on (advancing *index past it); null at the end.
nrv_map_entry_t *next_collision_list(nrv_map_entry_t **table, int *index, int capacity, nrv_map_entry_t *entry);

// The device monitor's maps (created by its control block).
nrv_map_ipv4_link_t *nrv_get_sub_health_ipv4_link_mgr();
nrv_map_conn_detect_link_t *nrv_get_sub_health_conn_detect_link_mgr();

nrv_link_t *nrv_create_link();
int nrv_init_ipv4_link(nrv_link_t *link, const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx,
                       int bond_mode);
int nrv_init_ib_link(nrv_link_t *link, const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx);
void nrv_destroy_ipv4_link(nrv_link_t *link);
void nrv_destory_link(nrv_link_t *link);
int nrv_dec_link_watcher_ref(nrv_link_t *link);
nrv_conn_detect_link_t *nrv_create_conn_detect_link();
int nrv_init_conn_detect_link(nrv_link_t *link, nrv_link_id_t key, int is_init_detect,
                              conn_detect_pkt_flag_t pkt_flag);
void nrv_destroy_conn_detect_link(nrv_conn_detect_link_t *link);
// The key of a link rebuilt from its own fields.
void nrv_link_key_of(const nrv_link_t *link, nrv_link_id_t *key);

// Trip times and flags: the caller holds g_link_mgr_lock. 0, or -1 with the record unchanged.
int nrv_check_trip_time(nrv_link_t *link, int win_idx, int pkt_idx);
int nrv_check_trip_time_for_udp(nrv_link_t *link, int win_idx, int pkt_idx, int port);
int nrv_set_link_trip_time(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 trip_time);
int nrv_set_link_trip_time_for_udp(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 trip_time, int port,
                                   int direct, int seq);
void nrv_set_conn_detect_link_trip_time(nrv_link_t *link, nrv_u32 trip_time);
int nrv_set_link_pkt_flag(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 flag);
int nrv_set_link_pkt_flag_for_udp(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 flag, int port);

// ---- Adding and refreshing ----
struct link_msg_flag_t {
  nrv_u32 msg_from;
  nrv_u32 seq_num;
};
struct nrv_eth_ip_pair_s {
  nrv_u32 local_ip;  // network byte order
  nrv_u32 remote_ip;
};
struct nrv_eth_ip_pair_ipv6_s {
  struct {
    nrv_u32 ip_family;
    char ip_addr[60];
  } local_ip, remote_ip;
};
static_assert(sizeof(nrv_eth_ip_pair_s) == 8, "wire pair");
static_assert(sizeof(nrv_eth_ip_pair_ipv6_s) == 128, "wire pair");

int add_ipv4_link_vector(const void *pairs, nrv_u32 cnt, nrv_u8 storage_net_type);
int add_ipv6_link_vector(const void *pairs, nrv_u32 cnt, nrv_u8 storage_net_type);
int add_one_ipv4_link(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx, link_msg_flag_t role,
                      int bond_mode);
int create_link_key(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx, nrv_link_id_t *key);
int add_one_link(const nrv_link_id_t *key, link_msg_flag_t role, int bond_mode);
nrv_link_t *create_one_new_link(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx,
                                link_msg_flag_t role, int bond_mode);
void UpdateConnLinkSeqNum(const nrv_link_id_t *key, nrv_u32 seq_num);
int ConstructIbLinkId(nrv_link_id_t *key, const char *local, const char *remote);
int add_one_ib_link(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx, link_msg_flag_t role);
int nrv_refresh_net_link_map(nrv_u32 version);
int nrv_refresh_conn_detect_link_map(nrv_u32 version);
nrv_watcher_t *nrv_get_watcher(list_head_t *chain, nrv_u32 nid, nrv_u8 mid);
int nrv_dereg_watcher(nrv_link_t *link);
int nrv_del_link_watcher(nrv_link_t *link, nrv_u32 nid, nrv_u8 mid);
