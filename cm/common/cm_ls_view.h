// LS views: the view of one data service (DS) as its logical services (LS), each with static and dynamic
// key-value pairs (KV); the operations on views, LS entries and KV arrays; and the memory of views and
// their LS arrays.
//
// Nothing here locks; the caller owns every view, array and buffer it passes. A KV array holds at most
// CM_LS_KV_NUM entries, the first kvNum in use. A view's version holds the serial number in bits 8-63
// and a force-publish counter in bits 0-7; views equal but for the serial number are the same view.
//
// LS arrays carry a hidden header in front of their first entry that records where they came from (a
// registered slab pool, or dynamic memory), so that one free releases either kind and refuses anything
// else: a freed array's magic is cleared first, so a second free is refused.
#pragma once

#include <stddef.h>

#include "cm_ls_view_types.h"
#include "cm_mem.h"
#include "cm_types.h"

typedef enum tagCM_LS_MANAGEMENT_STATE_E {
  CM_LS_MANAGEMENT_STATE_WORKING = 0,
  CM_LS_MANAGEMENT_STATE_DELETING = 1,
  CM_LS_MANAGEMENT_STATE_DELETED = 2,
  CM_LS_MANAGEMENT_STATE_BUTT = 3,
} CM_LS_MANAGEMENT_STATE_E;

typedef enum tagCM_LS_RUN_STATE_E {
  CM_LS_RUN_STATE_NORMAL = 0,
  CM_LS_RUN_STATE_ABNORMAL = 1,
  CM_LS_RUN_STATE_BUTT = 2,
} CM_LS_RUN_STATE_E;

typedef enum tagCM_LS_BUSINESS_STATE_E {
  CM_LS_BUSINESS_STATE_NORMAL = 0,
  CM_LS_BUSINESS_STATE_ABNORMAL = 1,
  CM_LS_BUSINESS_STATE_BUTT = 2,
} CM_LS_BUSINESS_STATE_E;

typedef enum tagCM_LS_ROLE_E {
  CM_LS_ROLE_IDLE = 0,
  CM_LS_ROLE_MASTER = 1,
  CM_LS_ROLE_SLAVE = 2,
  CM_LS_ROLE_BUTT = 3,
} CM_LS_ROLE_E;

typedef enum tagCM_DS_MANAGEMENT_STATE_E {
  CM_DS_MANAGEMENT_STATE_WORKING = 0,
  CM_DS_MANAGEMENT_STATE_DELETING = 1,
  CM_DS_MANAGEMENT_STATE_UPGRADING = 2,
  CM_DS_MANAGEMENT_STATE_DELETED = 3,
  CM_DS_MANAGEMENT_STATE_BUTT = 4,
} CM_DS_MANAGEMENT_STATE_E;

typedef enum tagCM_LS_FAULT_REASON_E {
  CM_LS_NORMAL = 0,
  CM_LS_NODE_FAULT = 1,
  CM_LS_PROCESS_FAULT = 2,
  CM_LS_HEARTBEAT_FAULT = 3,
  CM_LS_STOP_FAULT = 4,
  CM_LS_RESTART_FAULT = 5,
  CM_LS_FAULT_BUTT = 6,
} CM_LS_FAULT_REASON_E;

#define CM_LSK_ADDR "lsk_addr"
#define CM_LSK_FAULT_REASON "lsk_fault_reason"
#define CM_LSK_SUBHEALTH "lsk_subhealth"
#define CM_LSK_DS_NET_LINK_STATE "lsk_ds_net_link_state"
#define CM_LSV_ABNORMAL "lsv_abnormal"
#define CM_MAIN_VIRTUAL_DS_NAME "cm_main_virtual_ds"

// The server's per-DS record, as far as this library uses it.
typedef struct tagCM_DS_CFG_S CM_DS_CFG_S;
typedef struct tagCM_SRV_VIEW_S {
  CM_DS_CFG_S *cacheDsCfg;  // from CM_MPOOL_dscfg, owned by the server view
} CM_SRV_VIEW_S;

// A printf-style output (a debug-shell printer); its result is ignored.
typedef void (*CM_LS_PRINT_FUNC)(const char *fmt, ...);

// Views. The destination array of a merge or copy must hold the entries copied into it.
void mergeLsView(CM_LS_VIEW_S *pDstLsView, const CM_LS_VIEW_S *pSrcLsView);
void copyLsView(CM_LS_VIEW_S *pDstLsView, const CM_LS_VIEW_S *pSrcLsView);
uint64 cm_getForcePublishCounter(uint64 version);
uint64 cm_composeVersion(uint64 serialNum, uint64 forcePublishCounter);
int32 cm_isSameLsViewExcludeVersion(const CM_LS_VIEW_S *lsView1, const CM_LS_VIEW_S *lsView2);
int32 cm_isMainVirtualDsName(const char *dsName);
int32 cm_isSimpleDsName(const char *virtualDsName, const char *dsType);
uint32 cm_getNormalLsNum(const CM_LS_VIEW_S *lsView);
void cm_freeDscfg(CM_SRV_VIEW_S *srvView);

// KV arrays.
CM_KV_S *cm_getKvByKey(CM_KV_S *kvArray, uint32 kvNum, const char *key);
CM_KV_S *cm_getTargetKvFromKvArray(CM_KV_S *kvArray, uint32 kvNum, const char *key);
void cm_updateOneKv(CM_KV_S *kv, const char *key, const void *value, uint32 valueLen);
int32 cm_putKv(CM_KV_S *kvArray, uint32 maxKvNum, uint32 *actKvNum, const char *key, const void *value,
               uint32 valueLen);
int32 cm_addKeyValueToKv(const char *key, const char *value, uint32 index, CM_KV_S *kv);
CM_KV_S *find_original_kv_info_with_key(const char *key, CM_LS_S *ls_info);
CM_KV_S *find_original_kv_info(const CM_KV_S *kv, CM_LS_S *ls_info);
void cm_removeKvFromDynamicInfo(CM_LS_S *ls_info, const char *key);

// LS entries.
CM_LS_FAULT_REASON_E cm_getLsFaultReason(const CM_LS_S *ls);
bool cm_isLsSubHealth(const CM_LS_S *ls_info);
int32 cm_getIpFromLs(const CM_LS_S *ls, char *ls_ip, uint32 length);
int32 cm_is_report_net_link_state(const CM_KV_S *statusArray, uint32 statusNum);
// addr: CM_LS_ADDR_LEN bytes.
void cm_generateLsAddr(char *addr, uint32 nodeId, uint16 processId);

// Printing.
void cm_printLsView(const CM_LS_VIEW_S *lsView, CM_LS_PRINT_FUNC print);
void cm_printLsViewKv(const CM_KV_S *kv_array, uint32 kv_num, CM_LS_PRINT_FUNC print);
void cm_printLsViewInfo(const CM_LS_VIEW_S *lsView, CM_LS_PRINT_FUNC print);
void cm_printLsInfo(const CM_LS_S *ls, CM_LS_PRINT_FUNC print);
size_t cm_merge_lskv(char *buf, size_t max_len, const CM_KV_S *kv);
void cm_printLsViewKvInLog(const CM_KV_S *kv_array, uint32 kv_num, char *buf, size_t buf_len);
void cm_printLsViewInLog(const char *dsName, const CM_LS_VIEW_S *lsView, int32 isDuplicate);

// LS-view memory.
#define CM_LS_ARRAY_MAGIC 0x434D4C53u
#define CM_LS_SLAB_DYNAMIC (~0ull)

// A fixed width: the header is checked against whatever memory it is handed.
typedef enum tagCM_LS_MEM_TYPE_E : uint32 {
  CM_LS_MEM_TYPE_RESERVED = 0,  // a registered slab pool
  CM_LS_MEM_TYPE_DYNAMIC = 1,   // general CM memory
} CM_LS_MEM_TYPE_E;

typedef struct tagCM_LS_ARRAY_WRAPPER_S {
  uint32 magic;  // CM_LS_ARRAY_MAGIC while allocated, 0 once freed
  CM_LS_MEM_TYPE_E memType;
  uint32 arrayLen;  // capacity in LS entries
  uint64 slabId;    // the slab of a reserved array; all ones for a dynamic one
  CM_LS_S lsArray[];
} CM_LS_ARRAY_WRAPPER_S;

typedef struct tagCM_MEM_SLABS_MGR_S {
  CM_UMM_MEM_INFO_S *slabsInfo;  // the caller's table, held by reference; null while none
  uint32 slabsNum;
} CM_MEM_SLABS_MGR_S;

#define CM_MAX_LS_NUM_PER_DS 640u
#define CM_MAX_LS_NUM_PER_DS_SURVEILLANCE 32u

CM_LS_ARRAY_WRAPPER_S *CmLsArrayToWrapper(CM_LS_S *lsArray);
CM_MEM_SLABS_MGR_S *CmGetLsArraySlabMgr(void);
int32 CmInitLsViewMem(CM_UMM_MEM_INFO_S *slabsInfo, uint32 slabNum);
int32 CmFiniLsViewMem(void);
CM_LS_VIEW_S *CmMallocReservedLsViewImpl(uint32 maxLsNum, const char *func_name);
CM_LS_VIEW_S *CmMallocDynamicLsViewImpl(uint32 lsNum, const char *func_name);
CM_LS_S *CmMallocReservedLsArrayImpl(uint32 maxLsNum, const char *func_name);
CM_LS_S *CmMallocDynamicLsArrayImpl(uint32 lsNum, const char *func_name);
void CmFreeLsView(CM_LS_VIEW_S *view);
void CmFreeLsArray(CM_LS_S *cmLsArray);
int32 CmFreeLsArrayWrapper(CM_LS_ARRAY_WRAPPER_S *wraper);
bool CmLsArrayMemIsValid(const CM_LS_ARRAY_WRAPPER_S *wrapper);
void CmInitLs(CM_LS_S *ls);
void CmInitLsArray(CM_LS_S *lsArray);
uint32 CmGetMaxLsNumPerDs(void);

#define CmMallocReservedLsView(maxLsNum) CmMallocReservedLsViewImpl((maxLsNum), __func__)
#define CmMallocDynamicLsView(lsNum) CmMallocDynamicLsViewImpl((lsNum), __func__)
#define CmMallocReservedLsArray(maxLsNum) CmMallocReservedLsArrayImpl((maxLsNum), __func__)
#define CmMallocDynamicLsArray(lsNum) CmMallocDynamicLsArrayImpl((lsNum), __func__)
