// Readers of the data-service request bodies that come from the manager: the delete request's
// parameter records and the 0xb24 parameter block. Each reads strictly within the bytes it is given.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "utility/nrv_types.h"
#include "utility/oru_util.h"

// The value of the delete request's record `name` (records after the 167-byte head, tlv_num of them):
// 0 with the text, 1 when the count is negative, the records do not fit, the record is missing or its
// value does not end within its length.
int daz_find_delete_param(const uint8_t *body, nrv_u32 length, const char *name, std::string *out);

// One checked 0xb24 parameter block: the records (a copy, ended in place) and their byte count.
struct DazParamBlock {
  std::vector<uint8_t> bytes;
  nrv_u32 len = 0;
  const parameter *records() const { return reinterpret_cast<const parameter *>(bytes.data()); }
};
// Reads the block {u16 count, records} at rest: 0; 0x3000003 when it does not fit in rest_len; 1 when
// the count is below one record or the records fail norvane_agent_check_parameter.
int daz_read_param_block(const uint8_t *rest, nrv_u32 rest_len, DazParamBlock *out);

// Calls f(key, value) for each record of len bytes, in order; a trailing piece shorter than a record
// head is ignored (as the check does). Stops at the first non-zero result of f, which it returns; 1 for
// a record that runs past len.
template <typename F>
int daz_for_each_record(const parameter *params, nrv_u32 len, F f) {
  const uint8_t *base = reinterpret_cast<const uint8_t *>(params);
  nrv_u32 at = 0;
  while (at + PARAMETER_HEAD_LEN <= len) {
    const parameter *p = reinterpret_cast<const parameter *>(base + at);
    nrv_u16 value_len = 0;
    memcpy(&value_len, base + at + PARAMETER_KEY_LEN, sizeof(value_len));
    if (value_len == 0 || at + PARAMETER_HEAD_LEN + value_len > len) return 1;
    int ret = f(p->key, p->value);
    if (ret != 0) return ret;
    at += PARAMETER_HEAD_LEN + value_len;
  }
  return 0;
}

// "key=value@key=value" of the records for the check script: items of at most 255 characters, appended
// while the text stays within 1023 characters (an item that does not fit is left out). 0 or 1.
int GetParamStr(const parameter *params, nrv_u32 params_len, char *out, size_t out_size);
