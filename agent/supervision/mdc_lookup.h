// What the MDC knows of an OSD's disk, asked through the agent handle script, and the decisions built
// on it: why an SSD OSD's disk was not found, and the release of an SSD card's slot numbers once the
// MDC has removed all of its OSDs.
#pragma once

#include "process_monitor.h"

struct osd_info_v52;  // handlers/deploy_records.h

// The script's status: 0 found (entry filled), 1 no link with the MDC, 2 the MDC removed ("kicked")
// the OSD, any other value passed through; 1 also for a null argument or a found answer that does not
// give all eight fields.
int get_disk_info_by_sn_from_mdc(nrv_u16 poolId, const char *disk_sn, osd_info_v52 *p_osd_res);
// 0 when the MDC has kicked the OSD (its start may go on), 1 in every other case: the SSD card's
// battery has failed (the MDC not asked), or the MDC cannot be reached, or it still knows the OSD (the
// OSD disk alarm raised).
int check_get_esn_fail_reason(process_node_s *p_process, int phy_no);
// Every 600 s after the alarm refresh: releases the slot numbers of an SSD card that the cluster
// information no longer holds once the MDC has kicked all of its OSDs.
void check_and_release_ssd_no();
