// Source-file ids: every source file of the storage processes has a 16-bit id, its row in
// g_file_id_map. The buffered OM log keys its per-line flow control by (file id, line) and names a
// throttled line's file by the id. Lookups go through a fixed hash map built once at start, before other
// threads run, and only read afterwards.
#pragma once

#include <array>

#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_OM_FILE_ID_NUM 515u
#define NRV_OM_FILE_ID_MAP_CAPACITY 1030u
#define NRV_OM_FILE_ID_MAP_THRESHOLD 772u
#define NRV_OM_FILE_ID_KEY_LEN 128u  // a looked-up name is cut to 127 characters

typedef struct nrv_om_file_id {
  const char *file_name;
} nrv_om_file_id_t;

// Row 0 is "test"; every other row a relative source path "../src/<dirs>/<file>". No row is null and no
// two rows share the part after their "/src/" marker.
extern const std::array<nrv_om_file_id_t, NRV_OM_FILE_ID_NUM> g_file_id_map;

typedef int (*nrv_file_hash_f)(const char *key);
typedef bool (*nrv_file_equal_f)(const char *left, const char *right);

typedef struct filename_to_fileid_map_entry {
  struct filename_to_fileid_map_entry *next;  // chain in the bucket
  int hash;
  const char *key;  // the row's name in g_file_id_map (not copied)
  nrv_u16 value;    // the file id
} filename_to_fileid_map_entry_t;

// The framework's fixed hash map header; this map never grows (threshold and factor are recorded only).
typedef struct filename_to_fileid_map {
  filename_to_fileid_map_entry_t **table;
  nrv_u32 size;
  nrv_u32 threshold;
  nrv_u32 capacity;
  float factor;
  nrv_file_hash_f hashf;
  nrv_file_equal_f equalf;
  filename_to_fileid_map_entry_t *current;
  filename_to_fileid_map_entry_t *next;
  void (*freef)(void *);
  nrv_u32 index;
} filename_to_fileid_map_t;

// The one block (header, buckets, entries) and its header; null until the map is built.
extern void *g_filename_to_fileid_map_buf_single;
extern filename_to_fileid_map_t *g_filename_to_fileid_map_single;

// Builds the map from g_file_id_map. 0; -1 (logged) when the block cannot be had, a row is null or two
// rows are equal by equal_file_name_f.
nrv_int nrv_om_init_filename_to_fileid_map(void);
// The id of a name: a path ending in the part after a row's "/src/" marker (case ignored), or the whole
// row name. 0 when the map is not built, the name is null or no row matches (also for a bare file name).
nrv_u16 nrv_om_get_file_id(const char *file_name);
// The row's name, or null for an id of NRV_OM_FILE_ID_NUM or more.
const char *nrv_om_get_file_name(nrv_u16 file_id);

// The hash of the part of a name after its last "/src/" marker (the whole name when it has none), case
// ignored, top bit clear.
int hash_file_name_f(const char *key);
// left: a row name; right: the name looked up. Equal when right ends in the part of left after left's
// "/src/" marker (case ignored); a left without the marker is never equal.
bool equal_file_name_f(const char *left, const char *right);

}  // namespace nrv_frm
