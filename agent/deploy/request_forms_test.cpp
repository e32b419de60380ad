// The bodies sent in more than one form against the decoders that read them: at the first message
// version a form serves with each address width, its size is taken, one byte less is refused, one byte
// more is taken only where the table says "or more" or where it is another form's size. A body with
// records carries one record, its head counting it.
#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_runtime_cfg.h"
#include "deploy/clear_node_body.h"
#include "deploy/manager_ip_change.h"
#include "handlers/deploy_test_support.h"
#include "handlers/net_req_decode.h"
#include "utility/request_layouts.h"

namespace {

using Takes = std::function<bool(norvane_agent_req_hdr *)>;

bool TakesMdcChange(norvane_agent_req_hdr *r) {
  if (check_change_mdc_req(r, r->version) != 0) return false;
  if (r->version == 0) return change_mdc_msg_ntoh(r) == 0;
  mdc_change_v52 head;
  int num = 0, offset = 0;
  return analyze_mdc_msg_v52(r, &head, &num, &offset) == 0 && num == 1;
}

TEST(RequestForms, EachFormIsReadWithTheTablesLengths) {
  const struct {
    uint32_t code;
    Takes takes;
  } cases[] = {
      {0xF00,
       [](norvane_agent_req_hdr *r) {
         clear_node_v51_t record;
         char zk[64];
         return analyze_clear_node_req(r, &record, zk, sizeof zk) == 0;
       }},
      {0x28,
       [](norvane_agent_req_hdr *r) {
         AllIpInfo ips;
         return analyze_change_manager_ip_req(r, &ips) == 0;
       }},
      {0x105,
       [](norvane_agent_req_hdr *r) {
         set_net_vlan_req *vlan = analyze_set_net_vlan_req(r);
         free_set_net_vlan(vlan);
         return vlan != nullptr;
       }},
      {0x445, TakesMdcChange},
  };
  for (const auto &c : cases) {
    const BodyLayout *first = FindBodyLayout(c.code);
    ASSERT_NE(nullptr, first) << std::hex << c.code;
    ASSERT_NE(nullptr, first->next_form) << std::hex << c.code;
    for (const BodyLayout *form = first; form != nullptr; form = form->next_form) {
      // The first version the form serves at each address width.
      std::vector<uint8_t> versions;
      for (int v = 0; v <= 255; ++v) {
        const auto version = static_cast<uint8_t>(v);
        if (BodyFormServes(*form, version) &&
            (versions.empty() || BodyAddressLen(versions.front()) != BodyAddressLen(version))) {
          versions.push_back(version);
        }
        if (versions.size() == 2) break;
      }
      ASSERT_FALSE(versions.empty()) << form->form;
      for (uint8_t version : versions) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.code << std::dec << " " << form->form << ", version "
                                        << +version);
        const uint32_t record = form->record != nullptr ? BodyRecordSize(*form, version) : 0;
        const size_t size = BodyLayoutSize(*form, version) + record;
        for (size_t len : {size - 1, size, size + 1}) {
          SCOPED_TRACE(len);
          std::vector<uint8_t> body(len, 0);
          // The head counts its one record.
          if (form->record != nullptr) {
            const uint16_t count = htons(static_cast<uint16_t>(record));
            memcpy(body.data() + BodyFieldOffset(*form, 2, version), &count, sizeof count);
          }
          bool another = false;
          for (const BodyLayout *f = first; f != nullptr; f = f->next_form) {
            another = another || (f != form && BodyFormServes(*f, version) && BodyLayoutSize(*f, version) == len);
          }
          deploy_test::Req r(body, version, static_cast<int32_t>(c.code));
          EXPECT_EQ(len == size || (len > size && form->at_least) || another, c.takes(&r.req));
        }
      }
    }
  }
}

}  // namespace
