// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) as the framework seals its records with it:
// the running value is passed in and out through *p_crc, with no inversion at the start or the end, so
// a checksum can be continued over several buffers ("123456789" from 0 gives 0x58E3FA20). The
// processor's CRC32 instruction does the work where the processor has it (SSE4.2); elsewhere the agent's
// table form gives bit-identical results. Also the two process-wide network CRC switches.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

// 0; -1 (logged, *p_crc untouched) when p or p_crc is null.
nrv_int nrv_crc32(const void *p, nrv_u32 len, nrv_u32 *p_crc);
// *p_crc = high 16 bits xor low 16 bits of the CRC-32C of the buffer from 0 ("123456789": 0xA2C3).
// 0; -1 (logged) for a null pointer.
nrv_int nrv_crc16(const void *buffer, unsigned int len, nrv_u16 *p_crc);
// An empty entry point: -1, *p_crc untouched.
nrv_int nrv_crc64(const void *buffer, nrv_u64 length, nrv_u64 *p_crc);

extern nrv_bool g_nrv_net_crc_status_single;
extern nrv_bool g_nrv_net_part_crc_status_single;
void nrv_set_crc_status(nrv_bool status);  // the switch becomes 1 for any non-zero status
void nrv_set_part_crc_status(nrv_bool status);
nrv_bool nrv_get_crc_status(void);
nrv_bool nrv_get_part_crc_status(void);

// The two ways of computing it, for tests and benchmarks: the instruction form (call it only where
// nrv_crc32_has_sse42() is true) and the table form. Same arguments as the running value above.
bool nrv_crc32_has_sse42(void);
nrv_u32 nrv_crc32c_sse42(nrv_u32 crc, const void *p, nrv_u32 len);
nrv_u32 nrv_crc32c_table(nrv_u32 crc, const void *p, nrv_u32 len);

}  // namespace nrv_frm
