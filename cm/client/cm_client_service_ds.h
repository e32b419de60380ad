// The data services that the cluster manager's white list holds, as one text for operation and
// maintenance tools, and the "cmc show cmDsListForOm" printer of it.
#pragma once

#include "cm_client_types.h"

// Writes the 15 DS names joined by "," (no trailing comma) into buffer; 0, or
// CM_ERROR_CODE_PARAM_ERROR (logged) for a null buffer, a zero length or too little room, when the
// buffer may hold the first part of the list.
int32 CM_getServiceDsList(char *service_ds_list, u32 length);
// The white list itself, for callers that walk the names: its first entry, and its length (15).
const char *const *cmc_get_ds_name_array();
u32 cmc_get_ds_name_array_len();
// Prints "dslist:%s" with the list, or "CM_getServiceDsList failed".
void cmc_dbgShowDsListForOm(s32 argc, char **argv);
