// Identity, node ids, the error state and the exit code.
#include "core/nrv_node.h"

#include <algorithm>
#include <array>

#include "core/nrv_frm_hooks.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

// Holds the process's identity, switches and last error in plain globals, packs and splits node
// ids by shifting, and turns the error state into an exit code. The id functions are pure. The
// exit code depends on two inputs, the stored error and whether system initialisation has
// finished, and consults the sorted no-restart list only in the time before that.
nrv_u8 g_current_node_type_single = NRV_NODE_TYPE_NOT_SET;
char g_current_disk_esn_single[NRV_ESN_LEN] = {0};
nrv_u32 g_current_nid_single = NRV_NID_NOT_SET;
nrv_int g_io_performance_switch = 1;
nrv_int g_mem_self_manage_switch = 1;
nrv_s32 g_nrv_error_single = NRV_ERROR_NO_ERROR;
nrv_u32 g_osd_id_single = 0;

namespace {

// Errors for which a restart does not help, ascending.
constexpr std::array<nrv_s32, 56> kNoRespawnErrors = [] {
  // The array size and this list must change together. Missing entries would be zero-filled, and a
  // single zero would pass the duplicate check below and turn error 0 into a no-restart error.
  std::array<nrv_s32, 56> e = {
      -10000,  -20001,  -110002, -110004, -110005, -120002, -130001, -130004, -130011, -140001, -140002,
      -140003, -140004, -140005, -150019, -153006, -156013, -156014, -156015, -156016, -156017, -156018,
      -156019, -156020, -156021, -156022, -156023, -156024, -156025, -157018, -157054, -157064, -158001,
      -160001, -160002, -160003, -160004, -160005, -160012, -160019, -160020, -180001, -230001, -230002,
      -230003, -250102, -250103, -250104, -250105, -250106, -250107, -250108, -250109, -250110, -250111,
      -250112};
  // The lookup is a binary search, which needs ascending order; sorting at compile time lets the
  // list above be written in any order.
  std::sort(e.begin(), e.end());
  return e;
}();
// Comparing neighbours finds every duplicate only because the array is sorted.
static_assert(std::adjacent_find(kNoRespawnErrors.begin(), kNoRespawnErrors.end()) == kNoRespawnErrors.end(),
              "each no-restart error once");

}  // namespace

void nrv_node_set_node_type(nrv_u8 node_type) { g_current_node_type_single = node_type; }
nrv_u8 nrv_node_get_node_type(void) { return g_current_node_type_single; }

void nrv_node_set_esn(const char *esn) {
  if (esn == nullptr) return;
  // The length is capped at 127, which leaves the last byte of the buffer for the terminator: 200
  // characters are stored as their first 127.
  const int ret = nrv_strncpy_s(g_current_disk_esn_single, NRV_ESN_LEN, esn, nrv_strnlen(esn, NRV_ESN_LEN - 1));
  if (ret != 0) NRV_FRM_LOG(NRV_FRM_ERROR, "function nrv_strncpy_s() error,retval:%d.", ret);
}
// Hands out the global buffer itself, so a later change of the ESN shows through a pointer
// obtained earlier.
char *nrv_node_get_esn(void) { return g_current_disk_esn_single; }

void nrv_node_set_current_nid(nrv_u32 nid) { g_current_nid_single = nid; }
nrv_u32 nrv_node_get_current_nid(void) { return g_current_nid_single; }
nrv_u8 nrv_node_get_current_cid(void) { return static_cast<nrv_u8>(nrv_frm_cluster_id()); }

void nrv_node_set_io_performance_switch(nrv_int value) { g_io_performance_switch = value; }
nrv_int nrv_node_get_io_performance_switch(void) { return g_io_performance_switch; }
void nrv_node_set_mem_self_manage_switch(nrv_int value) { g_mem_self_manage_switch = value; }
nrv_int nrv_node_get_mem_self_manage_switch(void) { return g_mem_self_manage_switch; }

nrv_u32 nrv_node_generate_nid(nrv_u8 cid, nrv_u8 ntype, nrv_u16 nno) {
  return (static_cast<nrv_u32>(cid) << 20) | (static_cast<nrv_u32>(ntype) << 16) | nno;
}

nrv_u32 nrv_node_generate_nid_new(nrv_u16 pid, nrv_u8 cid, nrv_u8 ntype, nrv_u16 nno) {
  // Pool bits 8-11 don't fit the top byte and are merged into the cluster id. With pid 0x234 and
  // cid 1 this gives 1 | 2 = 3, and the id starts with 0x343.
  const nrv_u8 c = static_cast<nrv_u8>(cid | ((pid >> 8) & 0xF));
  return (static_cast<nrv_u32>(pid) << 24) | (static_cast<nrv_u32>(c) << 20) | (static_cast<nrv_u32>(ntype) << 16) |
         nno;
}

nrv_u8 nrv_node_get_cid_by_nid(nrv_u32 nid) { return static_cast<nrv_u8>((nid >> 20) & 0xF); }
nrv_u16 nrv_node_get_pool_id_by_nid(nrv_u32 nid) {
  // The inverse holds only if the cluster id was 0 when packing: 0x234 packed with cluster 1 reads
  // back as 0x334.
  return static_cast<nrv_u16>((nid >> 24) | (static_cast<nrv_u32>(nrv_node_get_cid_by_nid(nid)) << 8));
}
nrv_u8 nrv_node_get_ntype_by_nid(nrv_u32 nid) { return static_cast<nrv_u8>((nid >> 16) & 0xF); }
nrv_u16 nrv_node_get_nno_by_nid(nrv_u32 nid) { return static_cast<nrv_u16>(nid & 0xFFFF); }

void nrv_error_set(nrv_s32 error) { g_nrv_error_single = error; }
nrv_u32 nrv_error_get(void) { return static_cast<nrv_u32>(g_nrv_error_single); }

nrv_bool nrv_error_is_respawn_required(nrv_s32 error) {
  // Unlisted values count as restartable, so a new error that a restart can't help must be added
  // to the list.
  return std::binary_search(kNoRespawnErrors.begin(), kNoRespawnErrors.end(), error) ? 0 : 1;
}

nrv_bool nrv_error_is_osd_subhealth(nrv_s32 error) {
  // The codes are negative, so LEVEL1 (-160025) is the lower end and UNKNOW_FAULT (-160006) the
  // upper one.
  return error >= NRV_ERROR_AIO_DM_BLOCK_IO_LEVEL1 && error <= NRV_ERROR_AIO_DM_UNKNOW_FAULT;
}

nrv_int nrv_get_exit_code(void) {
  // The getter returns the bits as unsigned; without the cast back, no comparison with a negative
  // code would work as meant.
  const nrv_s32 error = static_cast<nrv_s32>(nrv_error_get());
  if (nrv_frm_is_sys_init_finished()) {
    return error == NRV_ERROR_MDC_NOT_IN_CLUSTER ? SAFE_EXIT_ERR_AGENT_NOT_RESPAWN : SAFE_EXIT_OK_AGENT_RESPAWN;
  }
  // These four are not in the no-restart list, so without their own cases they would give 2
  // instead of 1.
  switch (error) {
    case NRV_ERROR_RSM_OSD_NOT_IN_CLUSTER:
    case NRV_ERROR_VBS_NOT_IN_CLUSTER:
    case NRV_ERROR_VFS_NOT_IN_CLUSTER:
    case NRV_ERROR_KVS_NOT_IN_CLUSTER:
      return INIT_ERR_AGENT_NOT_RESPAWN;
    default:
      return nrv_error_is_respawn_required(error) ? INIT_ERR_AGENT_RESPAWN : INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN;
  }
}

}  // namespace nrv_frm
