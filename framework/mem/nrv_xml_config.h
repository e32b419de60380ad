// The process XML configuration: per memory class the message layer's quotas of this process, per CPU
// class the network reactors' partitions. Read once per process from the node configuration file; the
// message-communication set-up takes the results through the two getters.
#pragma once

#include <pthread.h>

#include "tvax_xml.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

typedef struct tagNrvTvucRivoConfigParam {
  nrv_u32 maxDstSerId;
  nrv_u32 eidMaxNum;
  nrv_u32 multiMsgMaxNum;
  nrv_u64 maxSendMsgQuota;
  nrv_u64 maxReveMsgQuota;
  nrv_u32 ctrlMaxTcpConnNums;
  nrv_u32 ctrlMaxRdmaConnNums;
  nrv_u32 dataMaxTcpConnNums;
  nrv_u32 dataMaxRdmaConnNums;
  nrv_s32 rqQepth;
  nrv_s32 immMsgLen;
  nrv_s32 immDataLen;
  nrv_s32 privateLen;
  nrv_s32 bind;
  nrv_s32 deadLoop;
  nrv_s32 littleHead;
  nrv_s32 tvshmFlag;
  nrv_u32 srqSize;
  nrv_u32 dciPoolSize;
  nrv_u32 dctPoolSize;
  nrv_u32 workCtxNum;
  nrv_u32 srqMaxSize;
  nrv_u32 srqLimitSize;
} nrv_tvuc_rivo_config_param_t;

typedef struct {
  nrv_u32 bind_flag;
  nrv_u32 deadloop_flag;
} nrv_bind_config_t;

typedef struct {
  nrv_u32 high_pri_thread_num;
  nrv_u32 low_pri_thread_num;
} nrv_reactor_unbind_t;

typedef struct {
  char *high_pri_cpu;  // heap copies of the CPU lists, null when absent
  char *low_pri_cpu;
} nrv_reactor_bind_t;

typedef struct {
  nrv_u32 high_link_num;
  nrv_u32 low_link_num;
} nrv_reactor_link_num_t;

#define NRV_RIVO_PARTITION_NAME_LEN 12u
#define NRV_RIVO_PARTITION_NUM 4u

typedef struct {
  char name[NRV_RIVO_PARTITION_NAME_LEN];
  nrv_bind_config_t bind_config;
  nrv_reactor_unbind_t reactor_unbind;
  nrv_reactor_bind_t reactor_bind;
  nrv_reactor_link_num_t link_num;
  nrv_u32 slave_thrd_times;
} nrv_rivo_partition_attribute_t;

typedef struct {
  nrv_rivo_partition_attribute_t attr[NRV_RIVO_PARTITION_NUM];
  nrv_u32 num;
} nrv_rivo_partition_info_t;

// Reads the file once per process (a failed attempt may be repeated). 0 or -1.
nrv_int nrv_config_init(void);
// The quotas; 0 when their section was parsed, else -1 (also before the file was read).
nrv_int nrv_tvuc_config_get(nrv_tvuc_rivo_config_param_t *config_param);
// The partitions found, packed from index 0 in the order ctrl, front, wal, p. 0, or -1 for null.
nrv_int nrv_tvuc_partition_info_get(nrv_rivo_partition_info_t *partition_info);

// The per-child readers of a partition element (top is the document).
void nrv_parse_bind_config(tvax_xml_node_t *top, tvax_xml_node_t *partition, nrv_bind_config_t *target);
void nrv_parse_slave_config(tvax_xml_node_t *top, tvax_xml_node_t *partition, nrv_u32 *target);
void nrv_parse_reactor_unbind_config(tvax_xml_node_t *top, tvax_xml_node_t *partition, nrv_reactor_unbind_t *target);
void nrv_parse_reactor_link_config(tvax_xml_node_t *top, tvax_xml_node_t *partition, nrv_reactor_link_num_t *target);
// 0, or -1 when the child is missing; a failed copy releases what it made.
nrv_s32 nrv_parse_reactor_bind_config(tvax_xml_node_t *top, tvax_xml_node_t *partition, nrv_reactor_bind_t *target);

// The steps of nrv_config_init, for the tests: the whole parse of one file, and the memory class of a
// document (0 when it cannot be decided).
nrv_int nrv_parse_xml(const char *path, const char *name);
nrv_u32 nrv_get_sys_mem_size(tvax_xml_node_t *top);

}  // namespace nrv_frm
