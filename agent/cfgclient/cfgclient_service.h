// The service layer's addressing of local services: the endpoint text a request names its target
// with ("<LS id>:<port>", each number in C base notation), the server address on the loop-back
// address, the endpoint id and the RPC opcode formula.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DAZ_MODULE_ID 996u
#define CFG_LSID_PART_LEN 256
#define CFG_SERVER_ADDR_LEN 256
#define RPC_OPCODE_BLOCK_CFG 0x09F00000u
#define RPC_OPCODE_NAS_CFG 0x09880000u

// Splits dazInfo in place at colons (leading and repeated ones skipped): the first piece is the LS id,
// the second the port, each read with strtoul base 0 (a text that is no number reads 0). 0, or -1 for
// a null argument or a missing piece.
int getLsidAndPort(char *dazInfo, uint32_t *srvLsId, uint32_t *port);
// LS id of the endpoint text and "<loop-back>:<port>" in serverAddrInfo. 0 or -1.
int GetLsidAndSeverAddrInfo(char *cmServerIp, uint32_t *srvLsId, char *serverAddrInfo, uint32_t maxServerAddrInfo,
                            const char *moduleName);
// type | (pid << 19) | (seg << 16) | sub_code, the three parts each in 32 bits. Always 0.
int oru_build_rpc_opcode(int64_t type, int64_t pid, int64_t seg, int64_t sub_code, int64_t *op_code);
// 0x09F00000 for service type 1 (block), else 0x09880000.
uint32_t getDazRpcOpcode(uint32_t serviceType);
uint32_t getDazDefaultRpcOpcode();
// The module of an opcode's endpoint: 311 for 0x9B80003, 996 for 0xAC80000 and any other.
uint32_t getRpcOpcodePid(uint64_t rpcOpcode);
// The endpoint id of a data-service endpoint (module 996). Always 0.
int oru_make_eid_by_tvuc(uint32_t server_lsid, uint64_t *eid);
