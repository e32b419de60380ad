// The data-service white list as operation tools read it: the whole list or a refusal, never a list cut
// short that claims success.
#include "cm_client_service_ds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbg.h"

namespace {

std::string whole_list() {
  std::vector<char> buf(9216, 'x');
  EXPECT_EQ(0, CM_getServiceDsList(buf.data(), static_cast<u32>(buf.size())));
  return buf.data();
}

TEST(CmServiceDsList, WholeListOrRefusal) {
  const std::string list = whole_list();
  EXPECT_EQ(14, std::count(list.begin(), list.end(), ',')) << list;
  EXPECT_NE(',', list.back());
  EXPECT_EQ(list, whole_list()) << "the same text on every call";
  const u32 exact = static_cast<u32>(list.size()) + 1;
  struct Case {
    u32 length;
    int32 want;
  };
  for (const Case &c : {Case{exact, 0}, Case{exact - 1, CM_ERROR_CODE_PARAM_ERROR}, Case{1, CM_ERROR_CODE_PARAM_ERROR},
                        Case{0, CM_ERROR_CODE_PARAM_ERROR}}) {
    std::vector<char> buf(exact, 'x');
    EXPECT_EQ(c.want, CM_getServiceDsList(buf.data(), c.length)) << c.length;
    if (c.want == 0) {
      EXPECT_EQ(list, std::string(buf.data()));
    }
  }
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getServiceDsList(nullptr, exact));

  // The names handed out one by one are the ones the list is made of.
  ASSERT_EQ(15u, cmc_get_ds_name_array_len());
  std::string joined;
  for (u32 i = 0; i < cmc_get_ds_name_array_len(); ++i) {
    ASSERT_NE(nullptr, cmc_get_ds_name_array()[i]) << i;
    joined += (i > 0 ? "," : "") + std::string(cmc_get_ds_name_array()[i]);
  }
  EXPECT_EQ(list, joined);

  dbg::OutputCapture out;
  cmc_dbgShowDsListForOm(0, nullptr);
  EXPECT_EQ("dslist:" + list, out.text());
}

}  // namespace
