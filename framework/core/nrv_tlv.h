// The framework's name-length-value records, with which the configuration reload hands attribute texts
// to the modules. One process-wide map holds the parameters of one exchange: open, then either write
// and encode (sender) or register, parse and read (receiver), then close. The map's mutex is held from
// open to close; everything in between runs on the opener's thread without a lock of its own.
//
// The map never owns value bytes: a written value stays in the writer's buffer and a parsed one in the
// source buffer, and both must stay valid and unchanged until close.
#pragma once

#include <pthread.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

#define MAX_PARAM_NAME_LEN 48u
#define NRV_TLV_MAP_CAPACITY 999
#define NRV_TLV_MAP_FACTOR 0.75f

// The wire form of one record: the NUL-padded name, the value length in host order, then the value.
#pragma pack(push, 1)
typedef struct param_tlv {
  char para_name[MAX_PARAM_NAME_LEN];
  nrv_u16 value_len;
  // value_len bytes of para_value follow.
} param_tlv_t;
#pragma pack(pop)
static_assert(sizeof(param_tlv_t) == 50, "a record's head is 50 bytes");

typedef struct map_tlv_string_key {
  char name[MAX_PARAM_NAME_LEN];
} map_tlv_string_key_t;

typedef struct map_tlv_value {
  nrv_u16 length;
  void *pValue;  // the writer's or the source buffer; null for a registered name without value
} map_tlv_value_t;

typedef struct map_tlv_entry {
  struct map_tlv_entry *next;
  int hash;
  map_tlv_string_key_t key;
  map_tlv_value_t value;
  bool from_framework;  // taken from the OM module's memory (else the general allocator)
} map_tlv_entry_t;

typedef int (*map_tlv_hash_t)(const void *key);
typedef bool (*map_tlv_equal_t)(const void *a, const void *b);
typedef int (*map_tlv_free_t)(void *unit);

typedef struct map_tlv {
  map_tlv_entry_t **table;
  int size;
  int threshold;
  int capacity;
  float factor;
  map_tlv_hash_t hashf;
  map_tlv_equal_t equalf;
  map_tlv_entry_t *current;
  map_tlv_entry_t *next;
  map_tlv_free_t freef;
  int index;
} map_tlv_t;

// True when the entry's value is acceptable.
typedef bool (*check_param_validity)(map_tlv_entry_t *entry);

extern map_tlv_t *p_map_tlv_single;
extern pthread_mutex_t tlv_lock_single;
extern nrv_u32 tlv_length_single;
extern bool b_mem_alloced_from_framework;

// FNV-1a over the name up to its NUL or 48 bytes, made non-negative; null gives 0.
int hash_str_f(const char *name);
int hash_tlv_str(const void *key);
bool equal_str_f(const char *a, const char *b);
bool equal_tlv_str(const void *a, const void *b);
bool check_param_valid(map_tlv_entry_t *entry);  // accepts every entry

// Creates the map once; 0, or -1 when no memory.
nrv_int nrv_tlv_init(void);
nrv_int nrv_tlv_open(void);
void nrv_tlv_close(void);
void tlv_register(const char *name);
// True when a new entry was added; false on failure and when the name was present (it is replaced).
bool tlv_write(const char *name, nrv_u16 length, const void *pValue);
map_tlv_entry_t *tlv_read(const char *name);
nrv_u32 nrv_get_tlv_length(void);
bool nrv_tlv_encode(void *pDst, nrv_u32 buflen);
bool nrv_tlv_encode_and_check(void *pDst, nrv_u32 buflen, check_param_validity check_param);
bool nrv_tlv_parse(void *pSrc, nrv_u32 buflen);
bool nrv_tlv_parse_and_check(void *pSrc, nrv_u32 buflen, check_param_validity check_param);
bool nrv_tlv_get_int32_value_from_string(const char *name, nrv_s32 *value);
bool nrv_tlv_get_int64_value_from_string(const char *name, nrv_s64 *value);
// At most len - 1 characters and a terminator; never reads past the value's length.
bool nrv_tlv_get_string_value_from_string(const char *name, char *value, int len);
int tlv_free(void *unit);

}  // namespace nrv_frm
