// The attribute store: one section per module (and one each for NRV_GLOBAL and NRV_POOL) keeping every
// attribute's text exactly as read from the attribute file, with the table row that gives it meaning.
// Start-up: nrv_attrib_init, nrv_attrib_read_config, nrv_attrib_assign_to_module. Run time, on the OM
// task only: nrv_attrib_dyn_read_config (reload) and nrv_attrib_dyn_add_info (dynamic change). Sections
// and value buffers live for the process; no lock (the start-up and run-time paths never overlap).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "attrib/nrv_attrib.h"
#include "tvax_hash.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_ATTRIB_NUM_MAX 250u
#define NRV_ATTRIB_VALUE_LEN 3936u        // a value buffer: at most 3,935 characters
#define NRV_ATTRIB_LONG_VALUE_LEN 10752u  // the nine long-valued attributes: at most 10,751
#define NRV_ATTRIB_LINE_LEN 10816u        // a line piece: at most 10,815 characters
#define NRV_ATTRIB_SECTION_NAME_LEN 64u

struct nrv_attrib_s {
  nrv_module_t *module;
  nrv_attrib_config_table_t *attrib_config_table;
  char *value;  // the slot's buffer, NUL-terminated text
};

typedef struct nrv_attrib_section_s {
  char name[NRV_ATTRIB_SECTION_NAME_LEN];
  nrv_u32 mid;
  nrv_u32 items_num;
  list_head_t section_link;
  nrv_attrib_t attrib_items[NRV_ATTRIB_NUM_MAX];
} nrv_attrib_section_t;

typedef struct nrv_attrib_manager {
  uint64_t section_num;
  list_head_t sections_list;
} nrv_attrib_manager_t;

extern nrv_attrib_manager_t g_nrv_attrib_manager_single;
extern char g_nrv_attrib_line_single[NRV_ATTRIB_LINE_LEN];
extern char g_nrv_attrib_section_single[NRV_ATTRIB_SECTION_NAME_LEN];
extern char g_nrv_attrib_name_single[NRV_ATTRIB_NAME_MAX];
extern char g_nrv_attrib_value_single[NRV_ATTRIB_LONG_VALUE_LEN];
// Bit m: module m takes part in configuration reloads (modules 0..63 only).
extern nrv_u64 g_mid_reload_register_table_single;

// The cluster serial number: the first g_cluster_sn item of each read, at most 32 characters.
typedef struct nrv_global_cluster_sn_attrib {
  int read_flag;  // 1 once taken during the current read
  char cluster_sn[33];
} nrv_global_cluster_sn_attrib_t;
extern nrv_global_cluster_sn_attrib_t g_cluster_sn_attrib;

// The process mirrors' hash of mirrored names.
typedef struct nrv_global_config_hash_table {
  tvax_hash_s *table;
  pthread_mutex_t initLock;
  int inited;
} nrv_global_config_hash_table;

typedef struct nrv_global_config_hash_item {
  tvax_hash_data_s item;  // first: the hash links the record through it
  const char *name;
  nrv_copy_str_attrib_t set_func;
  nrv_s32 isRead;
  nrv_s32 offset;
} nrv_global_config_hash_item_t;

// The id of a module: a registry descriptor's is its index, the pseudo-modules carry theirs.
nrv_u8 nrv_attrib_module_mid(const nrv_module_t *module);

nrv_int nrv_attrib_init(void);
nrv_int nrv_attrib_manager_init(void);
// A null or empty path is success with nothing read.
nrv_int nrv_attrib_read_config(const char *file_path);
nrv_int nrv_attrib_assign_to_module(void);
// Writes text into module's member of row through the row's set function (0, or -1 logged with the
// member unchanged). A number the member cannot hold is refused, not wrapped: the row's set function
// refuses one beyond its width, and a global or pool row one beyond its member (nrv_attrib_row_number_range).
nrv_int nrv_attrib_row_set(nrv_module_t *module, const nrv_attrib_config_table_t *row, char *text);
nrv_int nrv_attrib_dyn_read_config(const char *file_path);
nrv_int nrv_attrib_add_info(nrv_attrib_section_t *section, nrv_module_t *module, char *name, char *value);
nrv_int nrv_attrib_dyn_add_info(nrv_attrib_section_t *section, nrv_module_t *module, char *name, char *value);
nrv_attrib_section_t *nrv_attrib_section_get(nrv_u8 mid);
nrv_attrib_section_t *nrv_attrib_section_create_and_get(nrv_u8 mid);
// Splits one line into the name and value parse buffers; false when no pattern yields both.
bool nrv_attrib_get_name_and_value(char *where);
nrv_bool nrv_is_string_invalid(const char *where);  // NUL, ';' or '#' first
nrv_int nrv_attrib_value_malloc(const char *config_name, nrv_attrib_section_t *section, nrv_u32 index);
void nrv_attrib_set_mid_default_register_table(void);
void nrv_attrib_insert_mid_register_table(nrv_u8 mid);
nrv_bool nrv_attrib_is_ignored_mid(nrv_u8 mid);
nrv_int nrv_proc_global_attrib_init(nrv_global_config_hash_table *map, nrv_global_config_hash_item_t *item,
                                    nrv_int len);
void nrv_attrib_set_config_to_global_attrib(void *config, nrv_global_config_hash_table *map, const char *name,
                                            char *value, nrv_s32 valueLen);
void nrv_global_cluster_sn_attrib_set(const char *name, const char *value);

}  // namespace nrv_frm
