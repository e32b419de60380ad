// The liveness the supervision finds, copied into the VFS and KVS client tables, and the status
// script's word on whether an OSD process is dead. Run on the monitor thread under the record's list
// mutex.
#pragma once

#include "process_monitor.h"

// Status byte of the VFS / KVS with the decimal id para: 0 alive, 1 a failed cycle. Written as one
// atomic byte: the client tables take no lock for it.
void set_vfs_status(const char *p_para, nrv_u8 status);
void set_kvs_status(const char *p_para, nrv_u8 status);
// 1 when the status script answers exactly "dead", else 0 (also when it fails).
int isOsdProcessInTstate(process_node_s *p_process);
