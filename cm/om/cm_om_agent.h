// The OM client as the agent's metadata LS-view query uses it, declared over the view records alone:
// agent code cannot include the CM headers, whose intrusive list clashes with the agent's. Results as
// in cm_client_for_om.h.
#pragma once

#include "common/cm_ls_view_types.h"

int32 CM_openClientForOMByTVUCX(uint32 lsId, const char *host, uint32 timeout, uint32 *clientId, const char *localIp);
int32 CM_closeClientForOM(uint32 clientId);
// On 0 *lsView is a copy to release with CM_freeLSViewForOM.
int32 CM_getMDLsviewForOM(uint32 clientId, const char *domainName, CM_LS_VIEW_S **lsView);
int32 CM_freeLSViewForOM(CM_LS_VIEW_S *lsView);
