// Named configuration attributes of a framework process: the table row that gives an attribute its
// member and set function, the typed set functions that turn a stored text into a member, and the row
// lookup by name. Every set function writes its own width at config + offset (16, 32 or 64 bits, a
// double or a pointer): a narrower member keeps the low part, and the tables place such members so that
// the extra bytes belong to no other member. No state, no lock.
#pragma once

#include "core/nrv_module.h"
#include "rivnet/nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_ATTRIB_NAME_MAX 64u

typedef nrv_int (*nrv_set_attrib_t)(void *config, nrv_s32 offset, char *text);
typedef nrv_int (*nrv_copy_str_attrib_t)(void *config, nrv_s32 offset, char *text, nrv_s32 len);
// A dynamic change's callback: 0 done, 128 completes later, anything else failed.
typedef nrv_int (*nrv_mod_attrib_t)(nrv_message_block_t *msg, nrv_s32 para_idx);

struct nrv_attrib_config_table_s {
  const char *name;  // null ends a table
  nrv_set_attrib_t set_func;
  nrv_mod_attrib_t mod_func;
  nrv_s32 offset;
};

// The set functions: 0, or -1 (logged, member unchanged) for a refused text or a null config or text.
// A number function takes only what its width holds for a signed or an unsigned member: -2^(w-1) ..
// 2^w - 1 for w bits; a number beyond that is refused, never wrapped.
nrv_int nrv_attrib_set_number_s32(void *config, nrv_s32 offset, char *text);
nrv_int nrv_attrib_set_number_s16(void *config, nrv_s32 offset, char *text);  // 16 bits
nrv_int nrv_attrib_set_number_s64(void *config, nrv_s32 offset, char *text);
nrv_int nrv_attrib_set_number_double(void *config, nrv_s32 offset, char *text);
nrv_int nrv_attrib_set_boolean(void *config, nrv_s32 offset, char *text);
// Stores the text's address: the member follows every later replacement of the stored text.
nrv_int nrv_attrib_set_string(void *config, nrv_s32 offset, char *text);
// Copies of at most 127, 63 (into the 64-byte buffer the member points to) and 511 characters.
nrv_int nrv_attrib_cpy_string(void *config, nrv_s32 offset, char *text);
nrv_int nrv_attrib_cpy_string_max_len_64(void *config, nrv_s32 offset, char *text);
nrv_int nrv_attrib_cpy_url_string(void *config, nrv_s32 offset, char *text);
// Copy functions of the mirrors: the s32 number, and a new copy of a text of at most len characters.
nrv_int nrv_attrib_set_s32_wrapper(void *config, nrv_s32 offset, char *text, nrv_s32 len);
nrv_int nrv_attrib_malloc_string(void *config, nrv_s32 offset, char *text, nrv_s32 len);

// The text tests, each logging what it refuses.
nrv_bool nrv_attrib_is_number(const char *text);  // a digit or '-', then digits only
// The value of a number text ('-' alone is 0), without a line: false for a text that is no number or
// lies below -2^63 or above 2^64 - 1.
bool nrv_attrib_number_value(const char *text, __int128 *value);
nrv_bool nrv_attrib_is_double(const char *text);  // digits, a point, digits
nrv_bool nrv_attrib_is_boolean(const char *text);  // "true" or "false"

// The row of module's table named name (shorter than 64 characters), or null.
nrv_attrib_config_table_t *nrv_attrib_config_table_reference_by_name(nrv_module_t *module, const char *name);

}  // namespace nrv_frm
