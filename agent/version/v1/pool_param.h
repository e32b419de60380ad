// Command 0x450 "set storage pool parameter": the parameters of a pool (side, card and OSD sizes, media
// type, card serials, service type) stored in the pool list and the cluster information file.
#pragma once

#include <stdint.h>

#include "supervision/storage_pool.h"
#include "version/v1/pool_param_body.h"
#include "utility/nrv_req.h"

// The handler: the status only, no answer body.
int norvane_agent_set_storage_pool_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// Applies an own-side record (the old slot bookkeeping kept). 0 or the command's status.
int norvane_agent_set_para_owner_side(storage_param *s_params);
// 0; 1 for no OSD size or more than 512 OSDs per card; DA_ERR_PARA when a card is too small or the
// cards cannot be scanned. HDD and SAS/SATA SSD pools are not verified.
int check_storage_pool_param_verify(const storage_param *p_storage_param);
int check_storage_pool_ssd_size_legal(const storage_param *p_stoareg_param);
// Gives back the logical slots of old cards missing from the new parameters once the MDC knows none
// of their OSDs.
void check_release_old_ssd_no(const storage_param *new_params, const storage_param *old_params);
// 0 when the MDC knows no OSD piece of the card (or it has none), 1 otherwise or for a null serial.
int check_ssd_osd_is_kicked(nrv_u16 pool_id, const char *card_sn);
