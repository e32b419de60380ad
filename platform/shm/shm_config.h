// The two persistent tables under /var/run/shm, each kept in two files (0 and 1) of the same content so
// that a writer killed while rewriting one leaves the other whole:
// - the segment configuration: which address slot each segment key maps at (text, flock-guarded);
// - the instance ids: the wrapper's instance id and index of each key (a checksummed byte image).
#pragma once

#include <stdint.h>

#include "shm_layout.h"

inline constexpr int SHM_CONFIG_MAX_KEYS = 128;
inline constexpr int SHM_INS_ID_LEN = 36;

struct key_map_s {
  shm_key_t key;
  uint64_t addr;
};
static_assert(sizeof(key_map_s) == 528);

struct shm_cfg_entry_s {
  uint32_t index;
  shm_key_t key;
  char ins_id[SHM_INS_ID_LEN + 1];
  uint8_t pad[3];
};
static_assert(offsetof(shm_cfg_entry_s, key) == 4);
static_assert(offsetof(shm_cfg_entry_s, ins_id) == 520);
static_assert(sizeof(shm_cfg_entry_s) == 560);

struct shm_id_cfg_s {
  uint64_t version;
  int32_t cfg_num;
  shm_cfg_entry_s cfg_table[SHM_CONFIG_MAX_KEYS];
  uint32_t crc;
};
static_assert(offsetof(shm_id_cfg_s, cfg_num) == 8);
static_assert(offsetof(shm_id_cfg_s, cfg_table) == 12);
static_assert(offsetof(shm_id_cfg_s, crc) == 71692);
static_assert(sizeof(shm_id_cfg_s) == 71696);

// Where a segment is. Master: its slot address from the configuration table, a new key getting the
// lowest free slot (total_size is not set). Client: addr and total_size from the segment's own header.
// 0 or -1.
int shm_get_seg_config(shm_key_t *key, int is_master, int is_server, void **addr, uint64_t *total_size);
// Copies entries from *pos on into key_list (at most nr_key_list), advances *pos; the number copied,
// 0 past the end, -1 on error.
int shm_get_all_keys(int *pos, shm_key_s *key_list, int nr_key_list);
// Re-reads file 0 into the cached table (after shm_get_all_keys); the number of live entries or -1.
int shm_get_all_keys_reload_config(int *pos, shm_key_s *key_list, int nr_key_list);
// Removes the key from the cached table and rewrites both files. The caller holds its own lock.
int shm_delete_seg_key_item(shm_key_t key);
// 0 when both keys name the same segment.
int cmp_key(const shm_key_t *k1, const shm_key_t *k2);
// "0x" + hexadecimal digits (at most 16) into *n. 0 or -1.
int hex2n(const char *s, uint64_t *n);

// Instance-id table.
int shm_save_key_ins_id(shm_key_t *shm_key, char *ins_id, uint32_t index);
char *shm_get_key_ins_id(shm_key_t *shm_key, uint32_t *index);
int shm_get_all_ins_key(shm_key_t *key_list, int count);
int shm_get_all_ins_key_reload_config(shm_key_t *key_list, int count);
int shm_del_key_ins_id(shm_key_t *shm_key);

// CRC-32C (reflected Castagnoli, initial 0, no final inversion) as the processor's CRC32 instruction
// computes it.
uint32_t shm_crc32c(uint32_t crc, const void *data, size_t len);

// Test-only: forgets this process's cached tables, as a fresh process would start.
void shm_config_test_reset(void);
