// The process's identity (node type, disk ESN, node id), the bit layout of node ids, the process's error
// state and the exit code it turns into for the node agent. Plain process-wide values without locking:
// written during the boot and by the application, read for the rest of the process's life.
#pragma once

#include "utility/nrv_agent_retcode.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

// Node types of framework processes (the header checks know further ones).
#define NRV_NODE_TYPE_NOT_SET 255u
#define NRV_NID_NOT_SET 0xFFFFFFFFu
#define NRV_ESN_LEN 128u

extern nrv_u8 g_current_node_type_single;
extern char g_current_disk_esn_single[NRV_ESN_LEN];
extern nrv_u32 g_current_nid_single;
extern nrv_int g_io_performance_switch;
extern nrv_int g_mem_self_manage_switch;
extern nrv_s32 g_nrv_error_single;

void nrv_node_set_node_type(nrv_u8 node_type);
nrv_u8 nrv_node_get_node_type(void);
// At most 127 characters (a longer ESN is cut), always terminated; null: nothing.
void nrv_node_set_esn(const char *esn);
char *nrv_node_get_esn(void);
void nrv_node_set_current_nid(nrv_u32 nid);
nrv_u32 nrv_node_get_current_nid(void);
// The global attribute cluster_id, its low 8 bits.
nrv_u8 nrv_node_get_current_cid(void);
void nrv_node_set_io_performance_switch(nrv_int value);
nrv_int nrv_node_get_io_performance_switch(void);
void nrv_node_set_mem_self_manage_switch(nrv_int value);
nrv_int nrv_node_get_mem_self_manage_switch(void);

// Node id: bits 0-15 node number, 16-19 node type, 20-23 cluster id, 24-31 pool id bits 0-7 (pool form;
// the pool id's bits 8-11 are OR-ed into the cluster field). The inputs are not masked: values outside
// their fields run into the next ones.
nrv_u32 nrv_node_generate_nid(nrv_u8 cid, nrv_u8 ntype, nrv_u16 nno);
nrv_u32 nrv_node_generate_nid_new(nrv_u16 pid, nrv_u8 cid, nrv_u8 ntype, nrv_u16 nno);
nrv_u8 nrv_node_get_cid_by_nid(nrv_u32 nid);
nrv_u16 nrv_node_get_pool_id_by_nid(nrv_u32 nid);  // 12 bits: the top byte, the cluster nibble above it
nrv_u8 nrv_node_get_ntype_by_nid(nrv_u32 nid);
nrv_u16 nrv_node_get_nno_by_nid(nrv_u32 nid);

// Error numbers the exit code rule names (values of the shared enumeration nrv_error_definition).
#define NRV_ERROR_NO_ERROR 0
#define NRV_ERROR_PARA_INVALID (-10000)
#define NRV_ERROR_MDC_NOT_IN_CLUSTER (-91010)
#define NRV_ERROR_RSM_OSD_NOT_IN_CLUSTER (-110001)
#define NRV_ERROR_VBS_NOT_IN_CLUSTER (-158000)
#define NRV_ERROR_VFS_NOT_IN_CLUSTER (-158010)
#define NRV_ERROR_KVS_NOT_IN_CLUSTER (-250100)
#define NRV_ERROR_AIO_DM_UNKNOW_FAULT (-160006)
#define NRV_ERROR_AIO_DM_BLOCK_IO_LEVEL1 (-160025)

void nrv_error_set(nrv_s32 error);
nrv_u32 nrv_error_get(void);  // the stored value; compare it as a signed number
// False for the 56 errors a restart does not help, true for every other value (0 included).
nrv_bool nrv_error_is_respawn_required(nrv_s32 error);
// True for -160025 .. -160006.
nrv_bool nrv_error_is_osd_subhealth(nrv_s32 error);

// The exit code of a safe exit; the same numbering as nrv_agent_init_retcode, plus 4, which the
// framework never produces.
enum nrv_agent_safe_exit_retcode {
  SAFE_EXIT_OK_AGENT_RESPAWN = INIT_OK_AGENT_RESPAWN,
  SAFE_EXIT_ERR_AGENT_NOT_RESPAWN = INIT_ERR_AGENT_NOT_RESPAWN,
  SAFE_EXIT_ERR_AGENT_RESPAWN = INIT_ERR_AGENT_RESPAWN,
  SAFE_EXIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN = INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN,
  SAFE_EXIT_ERR_AGENT_UNKNOWN = 4,
};

// Before the system initialisation has finished: 1 for the four not-in-cluster errors (OSD, VBS, VFS,
// KVS), else 2 when a restart helps (an error state of 0 too), 3 when it does not. After it: 1 for the
// MDC's not-in-cluster error, else 0.
nrv_int nrv_get_exit_code(void);

}  // namespace nrv_frm
