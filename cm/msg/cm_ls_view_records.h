// The LS-view records the codecs copy field for field: the CM base's own (common/cm_ls_view.h).
#pragma once

#include "common/cm_ls_view.h"

#define CM_LS_KV_MAX CM_LS_KV_NUM  // KVs of one list
