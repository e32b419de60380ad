// Host lists of CM servers: "lsid:address:port" entries separated by commas, read into server records.
#pragma once

#include "cm_client_types.h"

// Reads at most 9 entries of host into server_ip_array (which has room for 9 and which callers hand in
// zeroed) and their count into *cm_num. 0, or -1 for an empty or over-long host (*cm_num unchanged).
// An entry that cannot be read is logged and counted, its element left as it was; one trailing comma
// is dropped; an entry longer than 255 characters is cut there and the rest of it skipped.
s32 cm_get_ip_info(const char *host, cm_server_ip_info_s *server_ip_array, u32 *cm_num);
// Reads one entry: the decimal LS id, then after a colon the address text up to white space.
void cm_parse_ip_info_from_str(const char *cm_url, cm_server_ip_info_s *cm_info);
