// Readers of record 0 of a component request object. Each read starts and ends with the object's error
// flag clear, so that one failed item never taints the next read; each returns 0 or a non-zero code
// (the object's error, or DA_ERR_PARA for an item of another type or width, or a text without text).
#pragma once

#include "utility/nrv_types.h"

namespace component_req {

// An item of exactly this type (MSGOBJ_ITEM_TYPE_UNSIGNED or _SIGNED) and width, into out (width bytes).
int ReadScalar(void *obj, nrv_u32 item, nrv_u16 type, nrv_u32 width, void *out);
// A string item (type 2) with at least one character.
int ReadText(void *obj, nrv_u32 item, char **text);
// A blob item.
int ReadBlob(void *obj, nrv_u32 item, void **data, nrv_u32 *len);

// A result answer object for the opcode holding result in item 4095 (8 bytes); null when not created.
void *ResultObject(nrv_u64 result, nrv_u32 opcode);

}  // namespace component_req
