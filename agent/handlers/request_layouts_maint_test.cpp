// The maintenance body tables against the code that reads the bodies: each decoder takes exactly the
// lengths its table tells a client (nrv_mgmt_client --help). The table's size at both address widths
// is taken, one byte less is refused, one byte more is taken only where the table says "or more".
#include "utility/request_layouts.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/agent_status.h"
#include "handlers/arp_osc_rp_filter.h"
#include "handlers/deploy_test_support.h"
#include "handlers/global_key.h"
#include "handlers/maint_bodies_decode.h"
#include "handlers/maint_req_decode.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"

namespace layouts_maint_test {

using Takes = std::function<bool(norvane_agent_req_hdr *)>;

bool Freed(void *rec) {
  free(rec);
  return rec != nullptr;
}

// A handler that refuses a body of the wrong length with `refusal` (and, here, nothing else with it).
Takes RefusesWith(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), int refusal) {
  return [handler, refusal](norvane_agent_req_hdr *r) {
    norvane_agent_rsp_hdr rsp{};
    handler(r, &rsp);
    free(rsp.value);
    return rsp.status != refusal;
  };
}

TEST(RequestLayouts, MaintBodiesAreReadWithTheTablesLengths) {
  NrvSetFreeArpPeriodSetter(nullptr);
  const int test_switch = g_proto_err_test_switch;
  const struct {
    uint32_t code;
    Takes takes;
  } cases[] = {
      {0x1B, [](norvane_agent_req_hdr *r) { return Freed(analyze_force_ssd_cache_out_req(r)); }},
      {0x66A, [](norvane_agent_req_hdr *r) { return Freed(analyze_query_capacity_info_from_mdc_req(r)); }},
      {0xF4F, [](norvane_agent_req_hdr *r) { return Freed(analyze_fast_knick_out_disk_req(r)); }},
      {0x1E, [](norvane_agent_req_hdr *r) { return Freed(analyze_replace_ssd_cache_req(r)); }},
      {0x2A, [](norvane_agent_req_hdr *r) { return Freed(analyze_add_iscsi_portal(r)); }},
      {0x2B, [](norvane_agent_req_hdr *r) { return Freed(analyze_del_iscsi_portal(r)); }},
      {0x2C, [](norvane_agent_req_hdr *r) { return Freed(analyze_qry_iscsi_portal(r)); }},
      {0xF02,
       [](norvane_agent_req_hdr *r) {
         scan_disk_req_t out;
         return analyze_scan_disk_req(r, &out) == 0;
       }},
      {0xF38,
       [](norvane_agent_req_hdr *r) {
         transfer_file_req out;
         return decode_transfer_file(r, &out) == 0;
       }},
      {0x514,
       [](norvane_agent_req_hdr *r) {
         upload_file_info out;
         return decode_upload_file_info(r, &out) == 0;
       }},
      // Handlers that read their body themselves; none is registered with what they would call next.
      {0x527, RefusesWith(ReportVersionInfo, DA_ERR_PARA)},
      {0x528, RefusesWith(norvane_agent_set_proto_err_test_switch, DA_ERR_PARA)},
      {0xB22, RefusesWith(NorvaneAgentModifyArpPeriod, DA_ERR_PARA)},
      {0xF76, RefusesWith(norvane_agent_query_nrv_global_key_value, DA_ERR_ANALYZE_REQ_HDR)},
  };
  for (const auto &c : cases) {
    const BodyLayout *l = FindBodyLayout(c.code);
    ASSERT_NE(nullptr, l) << std::hex << c.code;
    for (uint8_t version : {uint8_t{0}, uint8_t{42}}) {
      SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.code << std::dec << " version " << +version);
      const size_t size = BodyLayoutSize(*l, version);
      for (size_t len : {size - 1, size, size + 1}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> body(len, 0);
        // The file placement takes an allowed target only, behind the content length.
        const char *target = "/opt/kelvane/agent/CertInfo.zip";
        if (c.code == 0xF38 && len > 4 + strlen(target)) memcpy(body.data() + 4, target, strlen(target));
        deploy_test::Req r(body, version, static_cast<int32_t>(c.code));
        EXPECT_EQ(len == size || (len > size && l->at_least), c.takes(&r.req));
      }
    }
  }
  g_proto_err_test_switch = test_switch;
}

}  // namespace layouts_maint_test
