// The records of an md-group view and of the view helper's allocation functions, on their own: the
// client core hands views to its users and reaches the helper (in the name-service client) through its
// up-call table, so it needs the records without the helper.
#pragma once

#include "cm_ls_view_types.h"

typedef struct tagCM_MDGROUP_VIEW_S {
  uint64 version;             // 0 when made by the helper, copied by a clone, never changed otherwise
  int32 domainNum;            // domain views in domainViews
  CM_LS_VIEW_S *domainViews;  // null when there is none; keyed by dsName
} CM_MDGROUP_VIEW_S;

typedef void *(*viewMemMallocFn)(uint64 size);
typedef void (*viewMemFreeFn)(void *p);  // must accept null

typedef struct tagCM_MDGROUPVIEW_HELPER_PARAM {
  uint32 clientId;
  viewMemMallocFn mallocFunc;
  viewMemFreeFn freeFunc;
} CM_MDGROUPVIEW_HELPER_PARAM;
