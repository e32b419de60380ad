// The md-group view helper over a counting allocator that can be told to fail: merges and updates as
// tables of held and incoming domains, every allocation failure leaving the view and the heap as they
// were, the four LS lists, the LS search by group-name prefix, and the registry's rules.
#include <stdarg.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "client/cm_client_hooks.h"
#include "cm_mdgroup_view_helper.h"
#include "common/cm_ls_view.h"
#include "common/cm_test_util.h"
#include "halix.h"
#include "ns_client.h"

namespace {

// An id's first registration stands for the rest of the process, so each id here has one fixed
// role: 8201 is served by the counting heap, 8202 appears only in registrations that are refused,
// and 8299 must stay unregistered, because the log lines the tests count name it.
constexpr uint32 kMdgClient = 8201;
constexpr uint32 kMdgOtherClient = 8202;
constexpr uint32 kMdgUnregistered = 8299;

// The registered functions' heap: live blocks, the last size asked for, and a number of allocations
// after which every one fails (-1: none fails).
struct MdgHeap {
  // Block to size asked for. An entry is made on allocation and erased on free, so what is left
  // when a test ends is a leak.
  std::map<void *, uint64> live;
  // Written before the failure check, so a refused request shows here as well.
  uint64 last_size = 0;
  // Counts down to 0 and stays there: with 2, two allocations succeed and all later ones fail
  // until a test sets it back to -1.
  int fail_after = -1;
  int other_calls = 0;
};
MdgHeap g_mdg_heap;

void *mdg_malloc(uint64 size) {
  g_mdg_heap.last_size = size;
  if (g_mdg_heap.fail_after == 0) return nullptr;
  if (g_mdg_heap.fail_after > 0) --g_mdg_heap.fail_after;
  // malloc(0) may return null, which the helper would take for a failed allocation. One byte is
  // taken instead, while the map keeps the size really asked for.
  void *p = malloc(size == 0 ? 1 : size);
  g_mdg_heap.live[p] = size;
  return p;
}
void mdg_free(void *p) {
  if (p == nullptr) return;
  // erase gives 1 for a live block and 0 for one freed twice or never handed out here, so both
  // mistakes are reported at the free that makes them.
  EXPECT_EQ(1u, g_mdg_heap.live.erase(p)) << "a block freed that is not live";
  free(p);
}
// Counts its calls and returns null, so a registration that wrongly replaced the first functions
// shows twice: the build fails and other_calls is no longer 0.
void *mdg_other_malloc(uint64) {
  ++g_mdg_heap.other_calls;
  return nullptr;
}
void mdg_other_free(void *) { ++g_mdg_heap.other_calls; }

struct Ls {
  uint32 id;
  int32 run;
};
struct Dom {
  std::string name;
  uint64 version;
  std::vector<Ls> ls;
  // The working state is the default, so a case writes only name, version and LSs; deleted() is
  // the one that sets another state.
  int32 mgt = CM_DS_MANAGEMENT_STATE_WORKING;
};

// A domain view the test owns (not from the helper's heap).
struct OwnedView {
  CM_LS_VIEW_S view{};
  std::vector<CM_LS_S> ls;
  // view.lsArray points into the heap buffer of ls. Moving an OwnedView hands that buffer over and
  // the pointer stays good, but a copy would still point at the original's entries, so the
  // original must outlive it.
  explicit OwnedView(const Dom &d) {
    for (const Ls &l : d.ls) {
      CM_LS_S e{};
      e.staticInfo.lsId = l.id;
      e.dynamicInfo.runState = l.run;
      ls.push_back(e);
    }
    view.version = d.version;
    snprintf(view.dsName, sizeof(view.dsName), "%s", d.name.c_str());
    // The alias is derived from the name so that text() can check one against the other: a merge
    // that carried over the name but not the alias would be noticed.
    snprintf(view.dsAlias, sizeof(view.dsAlias), "alias-%s", d.name.c_str());
    view.mgtState = d.mgt;
    view.lsNum = static_cast<uint32>(ls.size());
    view.lsArray = ls.empty() ? nullptr : ls.data();
  }
};

// The version is 1 on purpose: a held domain of version 1 would refuse a working view of the same
// version, yet a deleted one must still remove it.
Dom deleted(const std::string &name) { return Dom{name, 1, {}, CM_DS_MANAGEMENT_STATE_DELETED}; }

std::string ls_text(const CM_LS_S *ls, int32 n) {
  std::string s;
  for (int32 i = 0; i < n; ++i) {
    if (i) s += ",";
    s += std::to_string(ls[i].staticInfo.lsId) + "/" + std::to_string(ls[i].dynamicInfo.runState);
  }
  return s;
}

// "v<version>|<name>@<version>:<id>/<run>,..;..", the whole of what a group view holds.
std::string text(const CM_MDGROUP_VIEW_S *g) {
  // Keeps "no group view" apart from an empty one, which reads "v0|" or the like.
  if (g == nullptr) return "null";
  std::string s = "v" + std::to_string(g->version) + "|";
  for (int32 i = 0; i < g->domainNum; ++i) {
    const CM_LS_VIEW_S &d = g->domainViews[i];
    if (i) s += ";";
    s += std::string(d.dsName) + "@" + std::to_string(d.version) + ":" +
         ls_text(d.lsArray, static_cast<int32>(d.lsNum));
    EXPECT_EQ("alias-" + std::string(d.dsName), d.dsAlias);
  }
  // An emptied group view must have given its array back, not keep a zero-length one.
  if (g->domainNum == 0) {
    EXPECT_EQ(nullptr, g->domainViews) << "no domain, no array";
  }
  return s;
}

// A group view built through the helper, with a version of the caller's.
CM_MDGROUP_VIEW_S *build(const std::vector<Dom> &doms, uint64 version) {
  // Starts from null, so the first update creates the group view and the later ones add to it, in
  // the order of doms.
  CM_MDGROUP_VIEW_S *g = nullptr;
  for (const Dom &d : doms) {
    OwnedView v(d);
    EXPECT_EQ(0, CM_updateMdGroupView(kMdgClient, &g, &v.view));
  }
  // Without domains no update ran and nothing was created. The block then comes straight from
  // mdg_malloc, so that CM_freeMdGroupView under kMdgClient can release it like the others.
  if (g == nullptr) {
    g = static_cast<CM_MDGROUP_VIEW_S *>(mdg_malloc(sizeof(CM_MDGROUP_VIEW_S)));
    *g = CM_MDGROUP_VIEW_S{};
  }
  // Set last, because a group view made by an update has version 0.
  g->version = version;
  return g;
}

// A group view the test owns, as a source of merges: it may hold domain views marked deleted, which
// no view built through the helper holds.
struct OwnedGroup {
  // Three layers that point downwards: group.domainViews into views, and each view's lsArray into
  // the buffers of owned. The whole object must therefore live as long as group is used.
  std::vector<OwnedView> owned;
  std::vector<CM_LS_VIEW_S> views;
  CM_MDGROUP_VIEW_S group{};
  OwnedGroup(const std::vector<Dom> &doms, uint64 version) {
    // views is filled only after owned is complete. The growth of owned moves its elements, which
    // leaves their LS buffers where they are.
    for (const Dom &d : doms) owned.emplace_back(d);
    for (const OwnedView &o : owned) views.push_back(o.view);
    group.version = version;
    group.domainNum = static_cast<int32>(views.size());
    group.domainViews = views.empty() ? nullptr : views.data();
  }
};

class MdGroupViewHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // One registration serves all tests of the process; SetUp runs again for each of them.
    static bool registered = false;
    if (!registered) {
      CM_MDGROUPVIEW_HELPER_PARAM p{kMdgClient, mdg_malloc, mdg_free};
      ASSERT_EQ(0, CM_regMdGroupHelperParams(&p));
      registered = true;
    }
    // A test stopped early by an ASSERT may have left the allocator failing.
    g_mdg_heap.fail_after = -1;
  }
  void TearDown() override { EXPECT_TRUE(g_mdg_heap.live.empty()) << g_mdg_heap.live.size() << " blocks leaked"; }
  cm_test::FreshClock clock_;
  cm_test::CmLog log_;
};

TEST_F(MdGroupViewHelper, RegistrationNeedsBothFunctionsAndKeepsTheFirst) {
  struct Case {
    const char *label;
    CM_MDGROUPVIEW_HELPER_PARAM *param;
    int32 ret;
    const char *line;
  };
  // Each parameter lacks exactly one function, so each of the two null checks is met alone. The
  // last one is complete but names an id already held.
  CM_MDGROUPVIEW_HELPER_PARAM no_malloc{kMdgOtherClient, nullptr, mdg_other_free};
  CM_MDGROUPVIEW_HELPER_PARAM no_free{kMdgOtherClient, mdg_other_malloc, nullptr};
  CM_MDGROUPVIEW_HELPER_PARAM again{kMdgClient, mdg_other_malloc, mdg_other_free};
  const Case cases[] = {
      {"null", nullptr, 1, "MDGROUPVIEW_HELPER: param is NULL."},
      {"no malloc", &no_malloc, 1, "MDGROUPVIEW_HELPER: malloc func (nil), free func 0x"},
      {"no free", &no_free, 1, ", free func (nil)."},
      {"registered already", &again, 0, nullptr},
  };
  for (const Case &c : cases) {
    log_.clear();
    EXPECT_EQ(c.ret, CM_regMdGroupHelperParams(c.param)) << c.label;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log_.count(c.line)) << c.label;
    }
  }
  // Run after the second registration of 8201 was accepted with 0: the build can only succeed if
  // mdg_malloc is still the one called.
  CM_MDGROUP_VIEW_S *g = build({{"a", 1, {{1, 0}}}}, 0);
  EXPECT_EQ("v0|a@1:1/0", text(g)) << "the first functions still serve the id";
  CM_freeMdGroupView(kMdgClient, g);
  EXPECT_EQ(0, g_mdg_heap.other_calls);

  // An id never registered allocates nothing and frees nothing.
  OwnedView v(Dom{"a", 1, {}});
  CM_MDGROUP_VIEW_S *none = nullptr;
  EXPECT_EQ(1, CM_updateMdGroupView(kMdgUnregistered, &none, &v.view));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(1u, log_.count("MDGROUPVIEW_HELPER: client 8299 malloc func not found."));
  // A stack variable, which no free function could take. The call has to stop at the failed lookup
  // and log it.
  int not_ours = 0;
  CM_freeLsList(kMdgUnregistered, &not_ours);
  EXPECT_EQ(1u, log_.count("MDGROUPVIEW_HELPER: client 8299 free func not found."));
}

struct MergeCase {
  const char *label;
  // When set, target is left unused and the merge starts from a null pointer. Otherwise the held
  // view is built with version 5, and the source has version 9 in both cases.
  bool null_target;
  std::vector<Dom> target;
  std::vector<Dom> src;
  // The prefix tells whose version the result has: "v9" for the clone made from a null target,
  // "v5" where a held group view keeps its own version through the merge.
  std::string want;
  const char *line;  // a line the merge logs, or null
};

// The last case shows the order of work. From a, b, c the deleted b leaves a, c; the unknown d
// goes to the end, giving a, c, d; then c at version 2 replaces version 1 where it stands. The
// result is a@1, c@2, d@1, although c came after d in the source.
TEST_F(MdGroupViewHelper, MergeTakesNewerDomainsAppendsNewOnesAndDropsDeletedOnes) {
  const MergeCase cases[] = {
      {"null target: a deep copy with the source's version", true, {}, {{"a", 3, {{1, 0}, {2, 0}}}},
       "v9|a@3:1/0,2/0", nullptr},
      {"equal version changes nothing", false, {{"a", 3, {{1, 0}}}}, {{"a", 3, {{1, 1}, {2, 0}}}}, "v5|a@3:1/0",
       "MDGROUPVIEW_HELPER: view a invalid version 3, current version is 3."},
      {"older version changes nothing", false, {{"a", 3, {{1, 0}}}}, {{"a", 2, {}}}, "v5|a@3:1/0", nullptr},
      {"newer replaces in place", false, {{"a", 3, {{1, 0}}}, {"b", 1, {}}}, {{"a", 4, {{7, 1}, {8, 0}}}},
       "v5|a@4:7/1,8/0;b@1:", nullptr},
      {"held version 0 takes any", false, {{"a", 0, {{1, 0}}}}, {{"a", 0, {{2, 0}}}}, "v5|a@0:2/0", nullptr},
      {"an unknown domain goes last", false, {{"b", 1, {{1, 0}}}}, {{"a", 1, {{2, 0}}}}, "v5|b@1:1/0;a@1:2/0",
       nullptr},
      {"deleted removes its domain", false, {{"a", 1, {{1, 0}}}, {"b", 1, {{2, 0}}}}, {deleted("a")}, "v5|b@1:2/0",
       nullptr},
      {"deleting the only domain leaves none", false, {{"a", 1, {{1, 0}}}}, {deleted("a")}, "v5|",
       "Current domain num is 1"},
      {"deleted of a domain not held", false, {{"a", 1, {{1, 0}}}}, {deleted("z")}, "v5|a@1:1/0", "Index invalid."},
      {"several at once, in the source's order", false,
       {{"a", 1, {{1, 0}}}, {"b", 1, {{2, 0}}}, {"c", 1, {{3, 0}}}},
       {deleted("b"), {"d", 1, {{4, 0}}}, {"c", 2, {{3, 1}, {5, 0}}}}, "v5|a@1:1/0;c@2:3/1,5/0;d@1:4/0", nullptr},
  };
  for (const MergeCase &c : cases) {
    // Cleared for each case, so that the count of 1 below belongs to this merge alone.
    log_.clear();
    CM_MDGROUP_VIEW_S *target = c.null_target ? nullptr : build(c.target, 5);
    OwnedGroup src(c.src, 9);
    EXPECT_EQ(0, CM_mergeMdGroupView(kMdgClient, &target, &src.group)) << c.label;
    EXPECT_EQ(c.want, text(target)) << c.label;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log_.count(c.line)) << c.label;
    }
    CM_freeMdGroupView(kMdgClient, target);
  }
}

TEST_F(MdGroupViewHelper, UpdateMakesTheGroupViewAndChecksItsParameters) {
  OwnedView gone(deleted("a"));
  CM_MDGROUP_VIEW_S *g = nullptr;
  // The group view is created before the deleted state is looked at, so even a view with nothing
  // to add leaves one behind, and the caller has to free it.
  EXPECT_EQ(0, CM_updateMdGroupView(kMdgClient, &g, &gone.view));
  EXPECT_EQ("v0|", text(g)) << "a deleted view into no group view leaves a new, empty one";
  CM_freeMdGroupView(kMdgClient, g);

  EXPECT_EQ(1, CM_updateMdGroupView(kMdgClient, nullptr, &gone.view));
  EXPECT_EQ(1u, log_.count("MDGROUPVIEW_HELPER: param invalide, md_group_view (nil), md_ls_view 0x"));
  CM_MDGROUP_VIEW_S *none = nullptr;
  EXPECT_EQ(1, CM_mergeMdGroupView(kMdgClient, &none, nullptr));
  EXPECT_EQ(1u, log_.count("MDGROUPVIEW_HELPER: src_mdgroup_view (nil), target_mdgroup_view 0x"));
  CM_freeMdGroupView(kMdgClient, nullptr);
  CM_freeLsList(kMdgClient, nullptr);
}

// Each operation is run with the allocator failing after 0, 1, 2.. allocations until it succeeds: every
// failing run reports it and leaves the target and the heap exactly as they were.
TEST_F(MdGroupViewHelper, AFailingAllocatorLeavesEveryViewUnchanged) {
  struct Case {
    const char *label;
    bool merge;  // a merge of `in` as a group view, else an update with in[0]
    bool null_target;
    std::vector<Dom> in;
  };
  // Two domains, one with two LSs, so that the cases can replace one, delete one and append a
  // third, and a half-done change would show in the text.
  const std::vector<Dom> held = {{"a", 1, {{1, 0}}}, {"b", 1, {{2, 0}, {3, 0}}}};
  const Case cases[] = {
      {"merge of several", true, false, {{"a", 2, {{1, 1}, {4, 0}}}, deleted("b"), {"c", 1, {{5, 0}}}}},
      {"merge into no target", true, true, {{"a", 2, {{1, 1}}}, {"c", 1, {{5, 0}}}}},
      {"append", false, false, {{"c", 1, {{5, 0}}}}},
      {"delete", false, false, {deleted("a")}},
      {"newer view of another LS count", false, false, {{"b", 2, {{2, 0}, {3, 0}, {6, 0}}}}},
      {"update into no group view", false, true, {{"c", 1, {{5, 0}}}}},
  };
  for (const Case &c : cases) {
    int failures = 0;
    // k is the number of allocations allowed to succeed. The first run that returns 0 needed no
    // more than k, so larger values would repeat it and the loop ends there; 50 is just a bound.
    for (int k = 0; k < 50; ++k) {
      // Built afresh for each k, and before the allocator is told to fail, so the allocations of
      // the set-up are not counted.
      CM_MDGROUP_VIEW_S *target = c.null_target ? nullptr : build(held, 5);
      OwnedGroup src(c.in, 9);
      OwnedView one(c.in[0]);
      // Taken before the call: the text shows a changed content, the number of live blocks a
      // leaked or lost one. For a null target the text is "null", so a group view made by the
      // failing call must be gone again.
      const std::string before = text(target);
      const size_t live_before = g_mdg_heap.live.size();
      g_mdg_heap.fail_after = k;
      const int32 ret =
          c.merge ? CM_mergeMdGroupView(kMdgClient, &target, &src.group) : CM_updateMdGroupView(kMdgClient, &target, &one.view);
      // Back to normal at once, since the next round builds its view with the same allocator.
      g_mdg_heap.fail_after = -1;
      if (ret != 0) {
        ++failures;
        EXPECT_EQ(before, text(target)) << c.label << " failing after " << k;
        EXPECT_EQ(live_before, g_mdg_heap.live.size()) << c.label << " failing after " << k;
      }
      CM_freeMdGroupView(kMdgClient, target);
      if (ret == 0) break;
    }
    // With k = 0 the very first request fails. No failure at all would mean that the operation
    // never reached the allocator and the checks above never ran.
    EXPECT_GT(failures, 0) << c.label << " allocates";
  }
}

enum class Fn { Expand, Shrink, Fault, Online };
int32 list_of(Fn fn, const CM_MDGROUP_VIEW_S *g, const CM_LS_VIEW_S *v, CM_LS_S **list, int32 *count) {
  switch (fn) {
    case Fn::Expand:
      return CM_getExpandLsList(kMdgClient, g, v, list, count);
    case Fn::Shrink:
      return CM_getShrinkLsList(kMdgClient, g, v, list, count);
    case Fn::Fault:
      return CM_getFaultLsList(kMdgClient, g, v, list, count);
    case Fn::Online:
      return CM_getOnlineLsList(kMdgClient, g, v, list, count);
  }
  // Reached only by a value outside the enumeration, and unlike the 0 and 1 of the list functions.
  return -1;
}

TEST_F(MdGroupViewHelper, LsListsCompareTheHeldDomainWithTheNewView) {
  // Its address is a marker: if list still equals it after the call, the function did not write
  // the pointer. The entry itself is not read.
  static CM_LS_S untouched;
  struct Case {
    const char *label;
    Fn fn;
    std::vector<Dom> group;
    Dom fresh;
    const char *want;  // the list's entries, or null when the list stays untouched
    int32 count;
  };
  // Against this domain the fault case sends 1/1, 2/1, 3/2 and 9/1. LS 1 goes from 0 to 1 and LS 3
  // from 0 to 2, so both are listed with their new states; LS 2 was at 1 already and LS 9 is not
  // held. The result is "1/1,3/2". Shrink lists the held entries instead, so its states are the
  // old ones.
  const Dom held_a{"a", 1, {{1, 0}, {2, 1}, {3, 0}}};
  const Case cases[] = {
      {"expand: all of a domain not held", Fn::Expand, {{"b", 1, {{1, 0}}}}, {"a", 2, {{1, 0}, {4, 1}}}, "1/0,4/1", 2},
      {"expand: ids not held", Fn::Expand, {held_a}, {"a", 2, {{3, 1}, {4, 0}, {1, 0}, {5, 0}}}, "4/0,5/0", 2},
      {"expand: nothing new", Fn::Expand, {held_a}, {"a", 2, {{1, 1}, {2, 0}}}, nullptr, 0},
      {"expand: deleted view", Fn::Expand, {}, deleted("a"), nullptr, 0},
      {"shrink: held ids gone", Fn::Shrink, {held_a}, {"a", 2, {{2, 0}}}, "1/0,3/0", 2},
      {"shrink: a deleted view drops all held", Fn::Shrink, {held_a}, deleted("a"), "1/0,2/1,3/0", 3},
      {"shrink: deleted and not held", Fn::Shrink, {}, deleted("a"), nullptr, 0},
      {"shrink: not held", Fn::Shrink, {{"b", 1, {{1, 0}}}}, {"a", 2, {{1, 0}}}, nullptr, 0},
      {"fault: 0 to not 0", Fn::Fault, {held_a}, {"a", 2, {{1, 1}, {2, 1}, {3, 2}, {9, 1}}}, "1/1,3/2", 2},
      {"fault: not held", Fn::Fault, {}, {"a", 2, {{1, 1}}}, nullptr, 0},
      {"fault: none", Fn::Fault, {held_a}, {"a", 2, {{1, 0}}}, nullptr, 0},
      {"fault: once per held entry of the id", Fn::Fault, {{"a", 1, {{1, 0}, {1, 0}}}}, {"a", 2, {{1, 1}}},
       "1/1,1/1", 2},
      {"online: not 0 to 0", Fn::Online, {held_a}, {"a", 2, {{1, 0}, {2, 0}, {3, 1}}}, "2/0", 1},
      {"online: deleted view", Fn::Online, {held_a}, deleted("a"), nullptr, 0},
  };
  for (const Case &c : cases) {
    // An empty group list means a null group view, so the cases "not held" cover both a null view
    // and one that holds other domains.
    CM_MDGROUP_VIEW_S *g = c.group.empty() ? nullptr : build(c.group, 1);
    OwnedView v(c.fresh);
    CM_LS_S *list = &untouched;
    // No valid count, so a 0 found afterwards was written by the call.
    int32 count = -1;
    EXPECT_EQ(0, list_of(c.fn, g, &v.view, &list, &count)) << c.label;
    EXPECT_EQ(c.count, count) << c.label;
    if (c.want == nullptr) {
      EXPECT_EQ(&untouched, list) << c.label;
    } else {
      EXPECT_EQ(c.want, ls_text(list, count)) << c.label;
      CM_freeLsList(kMdgClient, list);
    }
    CM_freeMdGroupView(kMdgClient, g);
  }
}

TEST_F(MdGroupViewHelper, LsListsReportAllocationFailureAndBadParameters) {
  // A whole view's copy asks for its array even when the view has no LS.
  OwnedView empty(Dom{"a", 1, {}});
  CM_LS_S *list = nullptr;
  int32 count = -1;
  // A value no request here would leave, so the 0 read below proves that an allocation of size 0
  // was really asked for. mdg_malloc answers it with a block, which has to be freed like a list
  // with entries.
  g_mdg_heap.last_size = 99;
  ASSERT_EQ(0, CM_getExpandLsList(kMdgClient, nullptr, &empty.view, &list, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0u, g_mdg_heap.last_size);
  EXPECT_NE(nullptr, list);
  CM_freeLsList(kMdgClient, list);

  CM_MDGROUP_VIEW_S *g = build({{"a", 1, {{1, 0}}}}, 1);
  // Compared with the held 1/0, LS 2 is new and LS 1 turned faulty, so expand and fault each find
  // exactly one entry and each need an array.
  OwnedView grown(Dom{"a", 2, {{1, 1}, {2, 0}}});
  for (Fn fn : {Fn::Expand, Fn::Fault}) {
    // Any address that is not null will do, as it is never followed: it shows that the failing
    // call itself sets the list to null.
    list = reinterpret_cast<CM_LS_S *>(&count);
    count = -1;
    g_mdg_heap.fail_after = 0;
    EXPECT_EQ(1, list_of(fn, g, &grown.view, &list, &count));
    g_mdg_heap.fail_after = -1;
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(1, count) << "the number found is kept";
  }
  EXPECT_EQ(2u, log_.count("MDGROUPVIEW_HELPER: malloc ls list failed."));

  log_.clear();
  for (Fn fn : {Fn::Expand, Fn::Shrink, Fn::Fault, Fn::Online}) {
    EXPECT_EQ(1, list_of(fn, g, nullptr, &list, &count));
    EXPECT_EQ(1, list_of(fn, g, &grown.view, nullptr, &count));
    EXPECT_EQ(1, list_of(fn, g, &grown.view, &list, nullptr));
  }
  // Four functions with three bad calls each make twelve lines. Three of them have two spaces
  // before md_ls_view and nine have one, so the two texts are counted apart.
  EXPECT_EQ(3u, log_.count("MDGROUPVIEW_HELPER: param invalid  md_ls_view"));
  EXPECT_EQ(9u, log_.count("MDGROUPVIEW_HELPER: param invalid md_ls_view"));
  CM_freeMdGroupView(kMdgClient, g);
}

TEST_F(MdGroupViewHelper, FindMdCmcSearchesDomainsByNamePrefixInOrder) {
  // "grp" is also a prefix of "grpX--d1", so LS 5 is found there first. With "grp--" that domain
  // no longer matches and the answer comes from the second one. LS 7 under "grp" passes over two
  // matching domains that lack it.
  CM_MDGROUP_VIEW_S *g =
      build({{"grpX--d1", 1, {{5, 1}}}, {"grp--d2", 1, {{5, 0}, {6, 0}}}, {"grp--d3", 1, {{6, 1}, {7, 1}}}}, 1);
  struct Case {
    uint32 id;
    const char *name;
    int32 domain;  // index of the domain holding the answer, -1 for none
  } cases[] = {{5, "grp", 0}, {5, "grp--", 1}, {7, "grp", 2}, {6, "grp--d3", 2}, {8, "grp", -1}, {5, "other", -1}};
  for (const auto &c : cases) {
    CM_LS_S *ls = CM_findMdCmc(kMdgClient, g, c.id, c.name);
    if (c.domain < 0) {
      EXPECT_EQ(nullptr, ls) << c.id << " " << c.name;
      continue;
    }
    const CM_LS_VIEW_S &d = g->domainViews[c.domain];
    ASSERT_NE(nullptr, ls) << c.id << " " << c.name;
    // The result must lie inside the domain's own array. It is not a copy: changes through it
    // reach the view, and it is dead once the view is freed.
    EXPECT_TRUE(ls >= d.lsArray && ls < d.lsArray + d.lsNum) << c.id << " " << c.name;
    EXPECT_EQ(c.id, ls->staticInfo.lsId);
  }
  EXPECT_EQ(nullptr, CM_findMdCmc(kMdgClient, g, 5, nullptr));
  EXPECT_EQ(nullptr, CM_findMdCmc(kMdgClient, nullptr, 5, "grp"));
  EXPECT_EQ(2u, log_.count("MDGROUPVIEW_HELPER: param invalide, mdGroupView"));
  CM_freeMdGroupView(kMdgClient, g);
}

void mdg_set_result_hook(HALIX_TRACEP_PARAM_S *param, ...) {
  va_list ap;
  va_start(ap, param);
  // The pointer to the step's result is the first variable argument of this trace point; reading
  // another type here would be undefined.
  int32 *result = va_arg(ap, int32 *);
  va_end(ap);
  *result = atoi(param->achParamData);
}

// The update's fault point gives its result in place of the step's, and a group view the call made
// is released again.
TEST_F(MdGroupViewHelper, TheUpdatePointFailsTheStepAndReleasesAViewItMade) {
  static const char *kPoint = "CM_CLIENT_UPDATE_GROUP_VIEW_FAIL_392_1";
  HALIX_ZOV_regTracePoint(392, kPoint, kPoint, reinterpret_cast<FN_TRACEP_COMMON_T>(mdg_set_result_hook));
  // Arms the point for one hit with the text "-7", which the hook turns into the result. The first
  // update therefore fails and the second, on the same pointer, goes through.
  ASSERT_EQ(0, HALIX_ActivateTracePoint(kPoint, HALIX_TP_TYPE_CALLBACK, "-7", 1));
  OwnedView v(Dom{"a", 1, {{1, 0}}});
  CM_MDGROUP_VIEW_S *g = nullptr;
  EXPECT_EQ(-7, CM_updateMdGroupView(kMdgClient, &g, &v.view));
  EXPECT_EQ(nullptr, g);
  EXPECT_EQ(0, CM_updateMdGroupView(kMdgClient, &g, &v.view)) << "the point was armed for one hit";
  EXPECT_EQ("v0|a@1:1/0", text(g));
  CM_freeMdGroupView(kMdgClient, g);
  // Taken out again, so that no later test meets a point with this hook.
  HALIX_ZOV_unregTracePoint(0, kPoint);
}

// The client core, below this folder, builds its views through the slots this client fills.
TEST_F(MdGroupViewHelper, TheClientCoreReachesTheHelperThroughItsSlots) {
  CMC_UPCALLS_S up{};
  cm_ns_client_fill_upcalls(&up);
  CM_MDGROUPVIEW_HELPER_PARAM p{kMdgClient, mdg_malloc, mdg_free};
  // The id is registered already by SetUp, so the slot has to answer 0 and keep the functions in
  // place.
  EXPECT_EQ(0, up.reg_mdgroup_helper(&p));
  OwnedView v(Dom{"a", 1, {{1, 0}}});
  CM_MDGROUP_VIEW_S *g = nullptr;
  ASSERT_EQ(0, up.update_mdgroup_view(kMdgClient, &g, &v.view));
  EXPECT_EQ("v0|a@1:1/0", text(g));
  up.free_mdgroup_view(kMdgClient, g);
}

}  // namespace
