// Storage-pool queries of the management service (capacity, write protect, volume key-management use)
// as TLV message objects to the local block and file services, and the parsers of their TLV replies.
//
// Handlers (asynchronous table): 0 when the call was started (the reply callback answers and frees the
// context); otherwise the status the dispatcher answers, nothing sent and the context freed.
#pragma once

#include <stdint.h>

#include "cfgclient/cfgclient_service.h"
#include "utility/nrv_req.h"

#define CFG_POOL_QUERY_BODY_MAX 680u       // 0x701 and the write-protect queries
#define CFG_POOL_QUERY_ST_BODY_MAX 656u    // 0x711
#define CFG_POOL_QUERY_IDS_MAX 8u          // room of UVI2UVO_PoolID::poolIds
#define CFG_CMO_POOL_OBJECT_TYPE 216u      // item 0 of every pool record
#define CFG_KMS_BODY_MIN 4u

// Item ids of a pool record.
enum tagBLOCK_CMO_POOL_E : uint32_t {
  CMO_POOL_OBJECT_TYPE = 0,
  CMO_STORAGE_POOL_ID = 1,
  CMO_POOL_LOGIC_SPACE = 64,
  CMO_POOL_LOGIC_USED_SPACE = 65,
  CMO_POOL_LOGIC_USED_SPACE_AFTER_DEDUP = 66,
  CMO_POOL_PHYSIC_USED_SPACE = 67,
  CMO_POOL_META_DATA_SPACE = 68,
  CMO_POOL_WRITE_PROTECT_STATUS = 69,
  CMO_DISK_POOL_ID = 70,
  CMO_WRITABLE_CAPACITY = 75,
  CMO_POOL_FAST_GC_REMIND_TIME = 76,
};

#define CFG_OPCODE_POOL_CAPACITY_BLOCK 0xD00000000ull  // 0x701
#define CFG_OPCODE_VOLUME_KMS_BLOCK 0xD88B90003ull
#define CFG_OPCODE_VOLUME_KMS_OTHER 0xD88B90002ull

// Record opcodes by service type: 1 block, 2 file, any other the further services.
uint64_t getOpCodeFromServiceType(uint32_t serviceType);
uint64_t getWpStatusOpCodeFromServiceType(uint32_t serviceType);

int aysnc_norvane_agent_query_storage_pool_block(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int aysnc_norvane_agent_query_storage_pool(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncQueryBlockPoolWriteProtect(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncQueryFilePoolWriteProtect(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncQueryHdfsPoolWriteProtect(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncQueryPoolWriteProtectWithServiceType(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data,
                                              uint32_t serviceType);
int aysnc_norvane_agent_query_volume_kms(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);

// Builders: 0 with a malloc'ed message (one spare zero byte after msgLen) or 1.
int createStoragePoolTlvMsgBlock(const UVI2UVO_PoolID *req, void **msg, uint32_t *msgLen);
int createStoragePoolTlvMsg(const UVI2UVO_PoolID_ServiceType *req, void **msg, uint32_t *msgLen);
int createStoragePoolQueryWpTlvMsg(const UVI2UVO_PoolID *req, uint32_t serviceType, void **msg, uint32_t *msgLen);
int createVolumeKmsTlvMsg(uint32_t serviceType, void **msg, uint32_t *msgLen);

// Reply parsers (the reply callbacks reach them through the g_parse* seams).
int CheckCfgResult(const CfgClientConfigResult *result, const UVI2UVO_PoolID *req, const uvo2uviPoolCapacity *capacity);
int OruParseSinglePoolCapacity(void *obj, uint32_t index, poolCapacityDaz *entry);
int parseCapacityResultBlock(CfgClientConfigResult *result, const UVI2UVO_PoolID *req, uvo2uviPoolCapacity *capacity);
int parseCapacityResult(CfgClientConfigResult *result, const UVI2UVO_PoolID_ServiceType *req,
                        uvo2uviPoolCapacity *capacity);
int parseWriteProtectResult(CfgClientConfigResult *result, const UVI2UVO_PoolID *req, uvo2uviPoolCapacity *capacity);

// Points the reply callbacks' pool-parser seams at the parsers above.
void cfgPoolQueryInstallParsers();
