// Temporary out-reasons of OSDs: an OSD that takes itself out for one of six detail codes leaves the
// monitor file and supervision (its alarm raised), and is put back once the condition passed: after a
// waiting time from the agent configuration, or for a level-2 high temperature after more than 1200 s
// of ready media checked at most once a minute. Times come from the gate clock (utility/nrv_clock.h).
#pragma once

#include "process_monitor.h"

#define OSD_HIGH_TMP_L2 (-160024)
#define OSD_BLOCK_IO_LEVEL1 (-160025)
#define OSD_CACHE_TEMP_SLOW (-160029)
#define OSD_MULTI_DISK_SLOW (-160030)
#define OSD_DM_NOT_READY (-160014)
#define OSD_DM_BLOCK_IO (-160017)
#define OSD_HIGH_TMP_READY_WINDOW_S 1200
#define OSD_HIGH_TMP_CHECK_INTERVAL_S 59

// 0 for one of the six codes, else 1.
int detail_code_is_out_specail(int code);
// Takes an OSD out for a special out-reason (called once the code is stored). type must begin with
// "out_reason".
void modify_process_for_out_specail(const char *p_process, const char *p_para, const char *type, int value);
// The recovery of the record's out-reason, if it has one of the six; caller holds the OSD list mutex.
void agent_process_specail_out_reason_handler(process_node_s *p_process);
void check_hight_temp_level2_recover(process_node_s *p_process);
void check_osd_delay_recover(process_node_s *p_process);
// 0 when the media layer reports the OSD's disk and cache ready, 1 otherwise.
int osd_mainstorage_cache_check(process_node_s *p_process, int err_code);
// Test knob: replaces the media re-check (null restores it).
void TEST_set_media_ready_check(int (*check)(process_node_s *p_process, int err_code));
