// The liveness of the node's block clients (VBS), kept as a status byte per VBS in the client table:
// asked of each VBS at the end of every monitor cycle, outside the table's mutex.
#pragma once

#include <stdint.h>

#define NRV_CMD_VBS_QUERY_VBS_STATUS 0x29A00528

// 0 when the VBS answers normally (or does not know the query), else 1.
int get_vbs_status(uint32_t vbs_nid, uint16_t vbs_port);
// Asks every VBS of the table (up to three tries with a pause between) and writes the answers back by
// manager address and node id. 0.
int update_vbs_process_status();

// The pause after a failed try (1,000 ms on a node); tests shorten it.
void TEST_set_vbs_retry_pause_ms(int ms);
