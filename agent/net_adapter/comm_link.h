// The agent's two endpoints of the message library (replication/data-service and key-management), the
// service links to component processes on the node, and the sending of one control request.
//
// Locks: the endpoint lock guards its link list and is held across lookup, creation, the reference
// raise and the whole send; a link's own lock guards only `ref`. Order: endpoint lock, then link lock.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>

#include "tvuc.h"
#include "utility/nrv_types.h"

#define REP_COMM_LOCAL_PID 1
#define REP_COMM_LOCAL_SUB_PID 1
#define KMS_COMM_LOCAL_PID 2
#define KMS_COMM_LOCAL_SUB_PID 2
#define COMM_SERVICE_ID 0x90000
#define KMS_DST_PID 560
#define COMM_REQUEST_MAX_LEN (16u * 1024u * 1024u)

struct link_info {
  char component_type[16];
  char process_type[16];
  nrv_u32 port;
  nrv_u16 dst_pid;
  nrv_u16 dst_sub_pid;
  nrv_u16 comm_opcode;
  nrv_u32 serviceId;
  nrv_u64 dstEid;
  nrv_s32 ref;
  std::mutex lock;
};

template <typename Lock>
struct comm_endpoint_t {
  std::list<link_info *> lnks;
  TvucMgr *CommMgr = nullptr;
  nrv_u64 localEid = 0;
  TvucEidObj *local_eidObj = nullptr;
  Lock lock;
};
using rep_comm_t = comm_endpoint_t<std::mutex>;
using kms_comm_t = comm_endpoint_t<std::recursive_mutex>;

extern rep_comm_t rep_comm;
extern kms_comm_t g_kms_comm;
extern std::atomic<int> g_rep_comm_init_flag;
extern std::atomic<int> g_kms_comm_init_flag;
// Process-wide send counter written into serialIdForDms.
extern std::atomic<nrv_u32> dms_serial_id;

int rep_comm_init();
int kms_comm_init();

// The service list of a replication component from its address script: 0 with the text in out, the
// script's status, or 1.
int rep_comm_query_addr(const char *component_type, const char *process_type, char *out, int size);
// Walks a service list "id:addr:port,..." in order and returns the first link `make` gives; none when
// an entry cannot be read (later entries are not tried) or no entry links. ipv6 entries are read as
// the cluster family says.
link_info *comm_walk_addr_list(const char *list, int ipv6, const char *component_type, const char *process_type,
                               const std::function<link_info *(nrv_u32 service_id, nrv_u16 port)> &make);
link_info *rep_comm_create_conn(const char *component_type, const char *process_type);
link_info *rep_comm_create_conn_link(const char *component_type, const char *process_type, nrv_u32 service_id,
                                     nrv_u16 port);
// A link to the data service whose endpoint settings (local_ip, the TVUC parameters) are in section of
// cfg_file. A missing cfg_file is the service's absence, a failed try of the peer named by the file's
// path (utility/oru_peer_state.h): logged once while it lasts.
link_info *daz_comm_create_conn(const char *component_type, const char *process_type, const char *cfg_file,
                                const char *section);
link_info *daz_comm_create_conn_link(const char *component_type, const char *process_type, nrv_u32 service_id,
                                     nrv_u16 port, const char *cfg_file);
link_info *kms_comm_create_conn_link(nrv_u32 service_id, nrv_u16 port);
link_info *rep_comm_get_link(const char *component_type, const char *process_type);
link_info *rep_comm_get_link_by_service_id(const char *component_type, const char *process_type, nrv_u32 service_id);
// Caller holds the lock of rep_comm.
link_info *GenerateLink(const char *component_type, const char *process_type, const char *cfg_file,
                        const char *section);
void rep_comm_remove_lnk(link_info *lnk);
int ReduceLinkRef(link_info *lnk);
int KmsDetachLinkFromSession(link_info **lnk);
int KmsDestroyUnrefLinks();
// Caller holds the list's lock.
int DestroyUnrefLinks(std::list<link_info *> *links, comm_endpoint_t<std::recursive_mutex> *endpoint);
// Raises the link's reference count under its own lock.
void comm_link_ref(link_info *lnk);

// The context is a heap 32-bit session id that the callbacks free; on failure it is freed here.
int rep_SendCtrlMsg(link_info *lnk, const void *msg, nrv_u32 len, nrv_u32 *context, nrv_u32 timeout_s);
int kms_SendCtrlMsg(link_info *lnk, const void *msg, nrv_u32 len, nrv_u32 *context, nrv_u32 timeout_s);
void memset_and_free_tvuc_msg(TvucMsg *msg);

// The message size classes of both endpoints.
const tagTvucCtrlMsgReg &comm_ctrl_msg_table();
