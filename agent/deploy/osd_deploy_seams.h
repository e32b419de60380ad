// The OSD deployment the versioned add-OSD commands hand their parsed request to: the add and start of
// the requested OSDs under monitoring, and the take-over of the opposite controller's OSDs
// (deploy/osd_monitor_add.h). Tests of the commands put a double in their place.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"

// 0 or the deployment's status; the request stays the caller's.
int start_add_osd_to_monitor_v52(add_osd_req_v52 *req, uint8_t version);
// 0 or the switch's status.
int tavirn_start_switch_osd_to_monitor_v51();

// A double in place of each (null puts the deployment back).
void TEST_set_start_add_osd_to_monitor_v52(int (*fn)(add_osd_req_v52 *req, uint8_t version));
void TEST_set_tavirn_start_switch_osd_to_monitor_v51(int (*fn)());
