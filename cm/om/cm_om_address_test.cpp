// The CMS address update over the open instances, and the path of the CMS addresses.
#include "cm_om_test_util.h"
#include "common/cm_test_util.h"

namespace {

using namespace om_test;

// Renders the list an instance holds as "id:address" strings, so a case can compare ids,
// addresses, count and order in one step. An id with no instance gives an empty list.
std::vector<std::string> ServersOf(uint32 id) {
  std::vector<std::string> out;
  const CM_CLIENT_FOR_OM_S *c = cm_omCmcFindClientInst(id);
  if (c == nullptr) return out;
  for (uint32 i = 0; i < c->serverIpNum; ++i) out.push_back(std::to_string(c->serverIpArray[i].ls_id) + ":" + c->serverIpArray[i].ip);
  return out;
}

std::vector<std::string> Numbered(uint32 first, uint32 n) {
  std::vector<std::string> out;
  for (uint32 i = 0; i < n; ++i) out.push_back(std::to_string(first + i) + ":127.0.0.1:" + std::to_string(7000 + i));
  return out;
}

// The comma goes in front of every entry but the first, which is recognised by s still being
// empty; tail then adds a trailing comma where a case wants one.
std::string Joined(const std::vector<std::string> &v, const char *tail = "") {
  std::string s;
  for (const std::string &e : v) s += (s.empty() ? "" : ",") + e;
  return s + tail;
}

TEST(OmAddress, AnUpdateReachesEveryOpenInstanceOrNone) {
  EnsureStarted();
  const std::vector<std::string> before = {"1:127.0.0.1:9001"};
  struct Case {
    const char *name;
    const char *hosts;  // null: the hosts pointer is null
    std::string text;
    int32 ret;
    std::vector<std::string> servers;  // what both instances hold afterwards
    std::string log;
  };
  // Of eleven entries the first nine are kept, ids 20 to 28, and the call still returns 0. A lone
  // comma parses to zero entries: the update returns 0 too, but each instance refuses the empty
  // list and keeps its old one.
  const Case cases[] = {
      {"two entries and a trailing comma", "", Joined(Numbered(7, 2), ","), 0, Numbered(7, 2), ""},
      {"eleven entries", "", Joined(Numbered(20, 11)), 0, Numbered(20, 9), ""},
      {"a lone comma", "", ",", 0, before, "s_omCmsAddressInfo.cm_num=0 less than 0"},
      {"an empty list", "", "", -1, before, "update cms list =  failed"},
      {"null", nullptr, "", -1, before, "input hosts is null, udpate fail"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32 a = 0, b = 0;
    // Both are opened afresh with the same list, so what an earlier case stored cannot pass for
    // this case's result.
    ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, Joined(before).c_str(), 1000, &a));
    ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, Joined(before).c_str(), 1000, &b));
    // Counts every open instance, not just these two, because the update walks the whole table and
    // logs a refusal for each.
    const uint32 open = CmOmcGetOmCmcGlobal()->clientNum;
    cm_test::CmLog log;
    EXPECT_EQ(c.ret, CM_updateOAMAddress(c.hosts == nullptr ? nullptr : c.text.c_str()));
    EXPECT_EQ(c.servers, ServersOf(a));
    EXPECT_EQ(c.servers, ServersOf(b));
    if (!c.log.empty()) {
      // The lone comma's line comes once per instance.
      EXPECT_EQ(c.log == "s_omCmsAddressInfo.cm_num=0 less than 0" ? open : 1u, log.count(c.log));
    }
    EXPECT_EQ(0, CM_closeClientForOM(a));
    EXPECT_EQ(0, CM_closeClientForOM(b));
  }
}

TEST(OmAddress, WithNoInstanceOpenOnlyTheLastListChanges) {
  EnsureStarted();
  // Every case closes what it opens, the expansion's client included (its fixture resets it).
  ASSERT_EQ(0u, CmOmcGetOmCmcGlobal()->clientNum);
  // Ids 40, 41 and 42 are stored, so index 2 must read 42.
  EXPECT_EQ(0, CM_updateOAMAddress(Joined(Numbered(40, 3)).c_str()));
  EXPECT_EQ(3u, CmOmcGetCmsAddressInfo()->cm_num);
  EXPECT_EQ(42u, CmOmcGetCmsAddressInfo()->server_ip[2].ls_id);
  // An instance opened later keeps the list it was opened with.
  uint32 id = 0;
  ASSERT_EQ(0, CM_openClientForOMByTVUC(0x90000, "5:127.0.0.1:1", 1000, &id));
  EXPECT_EQ(std::vector<std::string>{"5:127.0.0.1:1"}, ServersOf(id));
  EXPECT_EQ(0, CM_closeClientForOM(id));
}

TEST(OmAddress, TheRootPathIsTheZonesPath) {
  char path[CM_OM_ROOT_PATH_LEN];
  // Filled with non-zero bytes, so the string compare passes only if the call writes the
  // terminator as well.
  memset(path, 'x', sizeof(path));
  EXPECT_EQ(0, CM_getManagerIPRootPath(path));
  EXPECT_STREQ("/QuendalOS/cm/cmoam_address/DAZ", path);
}

}  // namespace
