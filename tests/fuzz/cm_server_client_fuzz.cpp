// The server-client CM decoders of outside bytes: bootstrap and heartbeat, role notices, drop, rise and
// KV-state reports, the adapter response, the last-heartbeat command and the client's multi-LS, LS and
// DS state reports, the LS-state acknowledgement, the LS-view request and the node-fault notice. The first byte picks
// the decoder; the rest is the message. Decoded names end within their fields, name counts stay within the record's
// rows, an adapter response holds exactly the payload it announces, a report's pairs fit their records (at most 8,
// values within 256 bytes), and each decode, its record released, gives back all the CM memory it took.
#include <stdlib.h>
#include <string.h>

#include "cm_fuzz_support.h"
#include "cmc_report_codec.h"
#include "cmc_server_client_codec.h"
#include "common/cm_protobuf.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}
template <size_t N>
void ends(const char (&s)[N]) {
  require(memchr(s, 0, N) != nullptr);
}
template <typename T>
void names(const T &r) {
  ends(r.md_name);
  ends(r.cluster_name);
}

void pairs(const CM_KV_S *kv, uint32_t n) {
  require(n <= CMC_REPORT_KV_MAX);
  for (uint32_t i = 0; i < n; ++i) {
    ends(kv[i].key);
    require(kv[i].valueLen <= CM_KV_VALUE_LEN);
  }
}

template <typename T>
void run(int32 (*decode)(const void *, uint32_t, T **), void (*release)(T *), void (*check)(const T &),
         const uint8_t *d, uint32_t n) {
  T *rec = nullptr;
  if (decode(d, n, &rec) == 0) check(*rec);
  release(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool hb = cm_init_hb_pb_unpacking_allocator() == 0;
  if (cm_fuzz::lv_table() == nullptr || !hb || size < 1 || size > UINT32_MAX) return 0;
  const uint8_t *d = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  const int64_t before = cm_fuzz::lv_live();
  switch (data[0] % 17) {
    case 0:
      run<cmc_bootstrap_req_t>(
          decodeBootStrapReq, freeBootStrapReq,
          [](const cmc_bootstrap_req_t &r) {
            names(r);
            ends(r.ds_name);
            ends(r.cmc_self.ip);
            require(r.cmcProcessInfo.processSession <= UINT32_MAX && r.cmcProcessInfo.nodeId <= 0xFFFF);
          },
          d, n);
      break;
    case 1:
      run<cmc_bootstrap_res_t>(
          decodeBootStrapRes, freeBootStrapRes,
          [](const cmc_bootstrap_res_t &r) {
            names(r);
            ends(r.cm_master.ip);
            ends(r.cm_client.ip);
          },
          d, n);
      break;
    case 2:
      run<CM_HB_EX_REQ_S>(
          decodeHbReq, freeHbReq,
          [](const CM_HB_EX_REQ_S &r) {
            names(r);
            require(r.virtualDsNum <= CMC_HB_VIRTUAL_DS_MAX && r.simpleDsNum <= CMC_HB_SIMPLE_DS_MAX);
            for (const auto &row : r.virtualDsNameArray) ends(row);
            for (const auto &row : r.simpleDsNameArray) ends(row);
          },
          d, n);
      break;
    case 3:
      run<CM_HB_RSP_S>(
          decodeHbRsp, freeHbRsp, [](const CM_HB_RSP_S &r) { names(r); }, d, n);
      break;
    case 4:
      run<cms_notify_role_to_slave_req_t>(
          decodeNotifyRoleToSlaveReq, freeNotifyRoleToSlaveReq,
          [](const cms_notify_role_to_slave_req_t &r) {
            names(r);
            ends(r.ds_name);
            ends(r.cur_master.ip);
          },
          d, n);
      break;
    case 5:
      run<cms_notify_role_to_master_req_t>(
          decodeNotifyRoleToMasterReq, freeNotifyRoleToMasterReq,
          [](const cms_notify_role_to_master_req_t &r) {
            names(r);
            ends(r.ds_name);
          },
          d, n);
      break;
    case 6:
      run<cmc_report_drop_result_t>(
          decodeReportDropResult, freeReportDropResult,
          [](const cmc_report_drop_result_t &r) {
            names(r);
            ends(r.ds_name);
          },
          d, n);
      break;
    case 7:
      run<cmc_report_rise_result_t>(
          decodeReportRiseResult, freeReportRiseResult,
          [](const cmc_report_rise_result_t &r) {
            names(r);
            ends(r.ds_name);
          },
          d, n);
      break;
    case 8:
      run<cmc_report_kv_state_req_t>(
          decodeReportKvStateReq, freeReportKvStateReq,
          [](const cmc_report_kv_state_req_t &r) {
            names(r);
            ends(r.cm_master.ip);
            require(r.session_id == 0);
          },
          d, n);
      break;
    case 9: {
      adapter_response_msg_t *r = nullptr;
      if (decodeAdapterResponseMsg(d, n, &r) == 0) {
        // The announced payload lies within the record: reading it all stays in the block.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < r->buf_len; i++) sum = static_cast<uint8_t>(sum + r->buf[i]);
        require(r->buf_len <= n);
      }
      freeAdapterResponseMsg(r);
      break;
    }
    case 11: {
      cmc_mutil_report_kv_state_t *r = nullptr;
      if (decodeCmcMutilReportKvState(d, n, &r) == 0) {
        names(*r);
        for (uint32_t i = 0; i < r->ls_num; ++i) pairs(r->ls_array[i].statusArray, r->ls_array[i].statusNum);
      }
      freeCmcMutilReportKvState(r);
      break;
    }
    case 12: {
      cmc_report_kv_state_t *r = nullptr;
      if (decodeCmcReportKvState(d, n, &r) == 0) {
        names(*r);
        pairs(r->ls_kv, r->kv_num);
      }
      freeCmcReportKvState(r);
      break;
    }
    case 13: {
      cmc_report_ds_state_t *r = nullptr;
      if (decodeCmcReportDsState(d, n, &r) == 0) {
        names(*r);
        ends(r->ds_name);
        pairs(r->ls_kv, r->kv_num);
      }
      freeCmcReportDsState(r);
      break;
    }
    case 14:
      run<cmc_report_ls_state_ack_t>(
          decodeReportLsStateAck, freeReportLsStateAck, [](const cmc_report_ls_state_ack_t &r) { ends(r.dsName); }, d,
          n);
      break;
    case 15:
      run<cmc_get_ls_view_t>(
          decodeGetLsView, freeGetLsView,
          [](const cmc_get_ls_view_t &r) {
            names(r);
            ends(r.ls_view_name);
            ends(r.src_view_name);
          },
          d, n);
      break;
    case 16:
      run<cmc_broadcast_node_fault_t>(
          decodeBroadcastNodeFault, freeBroadcastNodeFault,
          [](const cmc_broadcast_node_fault_t &r) { ends(r.node_fault_ip); }, d, n);
      break;
    case 10: {
      cmc_set_lasthb_command_s *c = nullptr;
      (void)decode_cmc_set_lasthb_command(d, n, &c);
      free_cmc_set_lasthb_command_msg(c);
      break;
    }
  }
  require(cm_fuzz::lv_live() == before);
  return 0;
}
