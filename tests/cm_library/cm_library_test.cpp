// The client library linked whole: its up-call table filled before main, installed once, and the
// bring-up of a full client registering the "cmc" commands; the agent exporting the entry points of the
// client library and the framework.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

#include "client/cm_client_hooks.h"
#include "client/cm_client_resource.h"
#include "cm_client_diagnose.h"
#include "cm_client_for_om.h"
#include "cm_mdgroup_view_helper.h"
#include "cm_tp.h"
#include "dbg.h"
#include "ns_client.h"

namespace {

struct Slot {
  const char *name;
  const void *got;
  const void *want;
};

template <typename F>
const void *fn(F *f) {
  return reinterpret_cast<const void *>(f);
}

// No case leaves the table changed: it is as static initialisation left it.
TEST(CmLibraryLink, EveryUpcallIsFilledBeforeMain) {
  const CMC_UPCALLS_S up = *cmc_get_upcalls();
  const Slot slots[] = {
      {"reg_trace_points", fn(up.reg_trace_points), fn(&regCmClientTracePoint)},
      {"init_diagnose", fn(up.init_diagnose), fn(&cm_client_init_diagnose)},
      {"ns_om_recv_depart", fn(up.ns_om_recv_depart), fn(&ns_omcmc_recv_depart)},
      {"reg_ns_trace_points", fn(up.reg_ns_trace_points), fn(&regNsClientTracePoint)},
      {"unreg_ns_trace_points", fn(up.unreg_ns_trace_points), fn(&unRegNsClientTracePoint)},
      {"reg_mdgroup_helper", fn(up.reg_mdgroup_helper), fn(&CM_regMdGroupHelperParams)},
      {"update_mdgroup_view", fn(up.update_mdgroup_view), fn(&CM_updateMdGroupView)},
      {"free_mdgroup_view", fn(up.free_mdgroup_view), fn(&CM_freeMdGroupView)},
      {"ns_get_async", fn(up.ns_get_async), nullptr},  // a wrapper of ns_getAsyn
      {"mdns_valid_handle", fn(up.mdns_valid_handle), nullptr},
      {"mdns_notify_inner", fn(up.mdns_notify_inner), nullptr},
      {"start_expand_ds", fn(up.start_expand_ds), fn(&cm_startExpandDs)},
      {"start_expand_ds_with_kv", fn(up.start_expand_ds_with_kv), fn(&cm_startExpandDsWithKv)},
  };
  static_assert(sizeof(slots) / sizeof(slots[0]) * sizeof(void *) == sizeof(CMC_UPCALLS_S),
                "a slot of the table is not checked");
  for (const Slot &s : slots) {
    EXPECT_NE(nullptr, s.got) << s.name;
    if (s.want != nullptr) EXPECT_EQ(s.want, s.got) << s.name;
  }
}

// The installers run again on every name-service start and md-ns open while library threads read the
// table: after the first, they write nothing.
TEST(CmLibraryLink, ALaterInstallWritesNothing) {
  const CMC_UPCALLS_S saved = *cmc_get_upcalls();
  CMC_UPCALLS_S marked{};
  marked.mdns_valid_handle = [] { return 7u; };
  cmc_set_upcalls(&marked);
  cm_om_install_hooks();
  cm_ns_client_install_hooks();
  cm_diag_install_hooks();
  const CMC_UPCALLS_S now = *cmc_get_upcalls();
  cmc_set_upcalls(&saved);
  EXPECT_EQ(nullptr, fn(now.start_expand_ds));
  EXPECT_EQ(nullptr, fn(now.reg_mdgroup_helper));
  EXPECT_EQ(nullptr, fn(now.ns_om_recv_depart));
  EXPECT_EQ(nullptr, fn(now.init_diagnose));
  EXPECT_EQ(fn(marked.mdns_valid_handle), fn(now.mdns_valid_handle));
}

// The bring-up's basic components register the client's trace points and its "cmc" commands through
// the table.
TEST(CmLibraryLink, TheBringUpRegistersTheCmcCommands) {
  EXPECT_EQ(-1, DBG_RunLine(0, "cmc")) << "registered before any client";
  ASSERT_EQ(0, cm_client_basic_component_init(0x5100));
  EXPECT_EQ(0, DBG_RunLine(0, "cmc"));
  EXPECT_EQ(0, DBG_RunLine(1, "cmc show"));
}

// Entry points that the storage processes reach in the agent's program, by subsystem: the CM common
// base, messaging, OM client, client API, client core, message handlers, name-service clients,
// diagnostics, CM agent, and the framework's core, attributes, OM and memory.
TEST(AgentSymbols, TheEntryPointsOfTheClientLibraryAndTheFrameworkAreInTheAgent) {
  const std::string agent = std::string(NRV_BIN_DIR) + "/norvane_agent";
  const std::string cmd = "nm -C --defined-only '" + agent + "'";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    // "ADDRESS TYPE NAME(ARGS)": the functions in text, by their name without the arguments.
    std::string l(line);
    if (l.size() < 20 || (l[17] != 'T' && l[17] != 'W')) continue;
    std::string name = l.substr(19);
    name = name.substr(0, name.find_first_of("(\n"));
    names.insert(name);
  }
  ASSERT_EQ(0, pclose(p)) << cmd;
  const char *const wanted[] = {
      // CM common base and messaging
      "cm_mergeZkEvent", "cm_fsm_init", "cm_timer_init", "cm_msg_send", "cm_msg_mgr_reg_pruv",
      // OM client
      "CM_openClientForOMByTVUC", "CM_getManagerIPRootPath", "CM_updateOAMAddress", "CM_registClientWithOM",
      // client API, core and message handlers
      "CM_openClientForLs", "CM_openAndRegClientForLs", "CM_closeClientForLs", "CM_freeLSView", "CM_getLSInfo",
      "CM_openSeqGenerator", "torvo::cm::client::cm_pruv_client_send_rsp_withlock", "cm_clientResourceInit",
      "cm_client_handle_bootstrap_ack_fn",
      // name-service clients
      "ns_open", "ns_openForMdCMC", "ns_close", "ns_create", "ns_set", "ns_get", "ns_watch", "ns_delete",
      // diagnostics and trace points
      "cm_client_init_diagnose", "cm_client_do_dbg", "regCmClientTracePoint", "regNsClientTracePoint",
      // CM agent
      "CMA_initAgent",
      // service framework: core, attributes, OM, memory
      "nrv_frm::nrv_boot_and_run", "nrv_frm::nrv_attrib_init", "nrv_frm::nrv_om_init_for_norvane",
      "nrv_frm::nrv_om_init_for_insight", "nrv_frm::nrv_mem_init"};
  for (const char *w : wanted) EXPECT_EQ(1u, names.count(w)) << w << " is not in " << agent;
}

}  // namespace
