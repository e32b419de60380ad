// The object tree on a small fixture: two clusters, a default and an md-domain group, local services
// with their heartbeat instances and clients of the four kinds, found by every key; the master rules;
// the one-command-handler rule; what a local service or group answers once its owner is gone.
#include <gtest/gtest.h>

#include "cm_client_test_util.h"
#include "tvuc.h"

namespace {

using namespace cmc_test;

int32 on_command(CM_LS_COMMAND_S *) { return 0; }
// A second handler, so that a test can offer a different one for a DS name that already has its
// handler.
int32 on_other_command(CM_LS_COMMAND_S *) { return 0; }
void on_event(CM_EVENT_S *) {}

// A partition view of one domain served by the worker given.
void push_ptview(const std::shared_ptr<cm_server_info> &cms, u64 version, const char *md, u32 worker_ls, u32 port,
                 const char *ip) {
  // The whole view lives on this stack frame and is gone when the function returns. The tests read
  // the worker's address afterwards, so the cluster has to keep its own copy.
  CMADDRESSINFO worker = CM__ADDRESS__INFO__INIT;
  worker.ls_id = worker_ls;
  worker.port = port;
  worker.ip = const_cast<char *>(ip);
  CMMDOMAININFO dom = CM__MDOMAIN__INFO__INIT;
  dom.version = version;
  dom.md_name = const_cast<char *>(md);
  dom.cm_worker = &worker;
  CMMDOMAININFO nameless = CM__MDOMAIN__INFO__INIT;  // a record without a name is left out
  nameless.cm_worker = &worker;
  // The nameless record comes first, so skipping it must not end the walk before the named domain
  // is reached.
  CMMDOMAININFO *doms[] = {&nameless, &dom};
  CMPTVIEWINFO view = CM__PTVIEW__INFO__INIT;
  view.version = version;
  view.n_md_array = 2;
  view.md_array = doms;
  cms->update_ptview(&view);
}

class CmClientTree : public ClientTree {};

TEST_F(CmClientTree, ClustersGroupsServicesAndClientsByEveryKey) {
  // Each test takes fresh server numbers, because clusters stay findable by server LS id and by
  // name across the registry. With base a and three hosts the servers are a+1 to a+3.
  const u32 a = next_server_base(), b = next_server_base();
  const std::string name_a = "cA" + std::to_string(a), name_b = "cB" + std::to_string(b);
  auto cms_a = cluster(name_a, hosts(a, 3));
  auto cms_b = cluster(name_b, hosts(b, 2));
  ASSERT_NE(nullptr, cms_a);
  ASSERT_NE(nullptr, cms_b);
  // The host list given here is ignored: the cluster found by name still has its three servers,
  // not the one of the new list.
  EXPECT_EQ(cms_a, cluster(name_a, "9:other:1")) << "an existing name wins";
  EXPECT_EQ(3u, cms_a->get_cm_server_num());

  // The clients are chosen to be confusable: two share the name "dsx" with only the later one
  // having a command handler, and "ds1" on LS 1 exists in both clusters. A lookup that drops one
  // part of its key returns the wrong one.
  auto practical = open(cms_a, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds1", CM_CLIENT_TYPE_PRACTICAL, on_command, on_event));
  auto virt = open(cms_a, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds1v", CM_CLIENT_TYPE_VIRTUAL));
  auto plain_dsx = open(cms_a, CM_DEFAULT_GROUP_NAME, 1, reg(1, "dsx", CM_CLIENT_TYPE_SIMPLE));
  auto command_dsx = open(cms_a, CM_DEFAULT_GROUP_NAME, 1, reg(1, "dsx", CM_CLIENT_TYPE_PRACTICAL, on_command));
  auto md = open(cms_a, "md1", 2, reg(2, "mdds", CM_CLIENT_TYPE_MDOMAIN));
  auto other = open(cms_b, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds1", CM_CLIENT_TYPE_SIMPLE, on_command));
  for (auto &c : {practical, virt, plain_dsx, command_dsx, md, other}) ASSERT_NE(nullptr, c);

  BigLock lock;
  auto ls_a1 = practical->get_local_service();
  auto ls_a2 = md->get_local_service();
  auto ls_b1 = other->get_local_service();
  // Clients of different kinds share the service when group and LS id agree. The other cluster's
  // LS 1 is a separate object, since the id is unique only within its group.
  EXPECT_EQ(ls_a1, virt->get_local_service()) << "one local service per group and LS id";
  EXPECT_NE(ls_a1, ls_b1);
  ASSERT_NE(nullptr, ls_a1->get_hb_inst());
  EXPECT_EQ(FSM_TYPE_CLIENT_HB, ls_a1->get_hb_inst()->type);
  EXPECT_STREQ("client_hb_1", ls_a1->get_hb_inst()->name);
  EXPECT_NE(nullptr, practical->get_role_inst());
  EXPECT_NE(nullptr, practical->get_runner());
  EXPECT_EQ(nullptr, virt->get_role_inst()) << "no command handler, no role machine";
  EXPECT_EQ(nullptr, virt->get_runner());
  EXPECT_EQ(CM_LOCAL_SERVICE_GROUP_MDOMAIN, cms_a->get_local_service_group("md1")->get_type());
  EXPECT_EQ(CM_LOCAL_SERVICE_GROUP_DEFAULT, cms_a->get_local_service_group(CM_DEFAULT_GROUP_NAME)->get_type());
  EXPECT_EQ(name_a + "/md1", std::string(ls_a2->get_local_service_group_path().c_str()));

  // Clusters.
  EXPECT_EQ(cms_a, cm_get_client_global_by_srv_lsid(a + 2));
  EXPECT_EQ(cms_b, cm_get_client_global_by_host(name_b.c_str()));
  // A host string is matched by the LS id in front: server b+2 is found although "x:1" is not its
  // configured address.
  EXPECT_EQ(cms_b, cm_get_client_global_by_host((std::to_string(b + 2) + ":x:1").c_str()));
  EXPECT_EQ(nullptr, cm_get_client_global_by_host("99999:x:1"));
  EXPECT_EQ(nullptr, cm_get_client_global_by_host(",")) << "no address: no cluster";
  EXPECT_EQ(nullptr, cm_get_client_global_by_host(""));
  auto *registry = cm_server_info_manager::get_instance();
  // The path is read as cluster, group and a rest that is ignored, so "/x" does no harm. A cluster
  // name alone names no group and gives null.
  EXPECT_EQ(cms_a->get_local_service_group("md1"), registry->get_local_service_group((name_a + "/md1/x").c_str()));
  EXPECT_EQ(nullptr, registry->get_local_service_group(name_a.c_str()));

  // Local services.
  uint64_t eid = 0;
  // The eid carries the server LS id a+3, which is how the lookups by eid below reach cluster A.
  // The same number is read back near the end of the test.
  ASSERT_EQ(TVUC_OK, tvuc_eid_make(0, 392, 1, a + 3, &eid));
  EXPECT_EQ(ls_a1, cm_get_client_instance_by_global(cms_a, 1));
  EXPECT_EQ(ls_a2, cm_get_client_instance_by_global(cms_a, "md1", 2));
  // Without a group name the lookup stays in the default group. LS 2 exists, but under "md1", so
  // it is found only by the form that names the group.
  EXPECT_EQ(nullptr, cm_get_client_instance_by_global(cms_a, 2)) << "LS 2 is not in the default group";
  EXPECT_EQ(ls_a2, cm_get_client_instance_by_group(cms_a->get_local_service_group("md1"), 2));
  EXPECT_EQ(ls_a1, cm_get_client_instance_by_srv_lsid(a + 1, 1));
  EXPECT_EQ(ls_b1, cm_get_client_instance_by_srv_lsid(b + 1, CM_DEFAULT_GROUP_NAME, 1));
  EXPECT_EQ(ls_a1, cm_get_client_instance_by_srv_eid(eid, 1));
  EXPECT_EQ(ls_a2, cm_get_client_instance_by_srv_eid(eid, "md1", 2));
  EXPECT_EQ(ls_b1, cm_get_client_instance_by_cluster_name(name_b.c_str(), CM_DEFAULT_GROUP_NAME, 1));
  EXPECT_EQ(nullptr, cm_get_client_instance_by_cluster_name("no such cluster", CM_DEFAULT_GROUP_NAME, 1));
  // The search by LS id alone crosses clusters. LS 1 exists in both, so two services come back,
  // cluster A's first because it was created first, and the single-result form returns that one.
  torvo::vector<std::shared_ptr<local_service>> by_id;
  cm_get_all_client_instance_by_lsid(1, &by_id);
  ASSERT_EQ(2u, by_id.size());
  EXPECT_EQ(ls_a1, by_id[0]);
  EXPECT_EQ(ls_b1, by_id[1]);
  EXPECT_EQ(ls_a1, cm_get_first_client_instance_by_lsid(1));
  std::shared_ptr<local_service> found;
  EXPECT_EQ(0, cm_get_client_instance_by_client_id(md->get_client_id(), &found));
  EXPECT_EQ(ls_a2, found);
  // Three answers are told apart: 0 for a service that is found and connected, 1 for one that
  // exists but is not connected, and -1, checked further down, for a client id out of range.
  EXPECT_EQ(1, cm_get_connected_client_instance_by_client_id(md->get_client_id(), &found)) << "not yet connected";
  EXPECT_EQ(1, cms_a->get_local_service_group("md1")->is_need_query_ptview()) << "its service is not connected";
  // The default group answers 0 here; the partition view matters to the md-domain groups.
  EXPECT_EQ(0, cms_a->get_local_service_group(CM_DEFAULT_GROUP_NAME)->is_need_query_ptview());
  // Each row sets the heartbeat machine's state and the age of the last answer, then gives the two
  // expected results. For connected, 0 means yes and 1 means no.
  struct State {
    u32 state;
    bool fresh_hb;  // a heartbeat answer within the false time-out
    int32 connected;
    int32 need_view;
  } states[] = {{CM_CLIENT_HB_STATE_CONNECT, true, 0, 0},
                {CM_CLIENT_HB_STATE_WORK, true, 0, 0},
                {CM_CLIENT_HB_STATE_WORK, false, 0, 1},
                {CM_CLIENT_HB_STATE_DISCONNECT, true, 1, 1}};
  // The two questions differ in WORK with a stale heartbeat: the service still counts as
  // connected, yet its group wants the view queried. In DISCONNECT a fresh heartbeat does not help
  // either of them.
  for (const State &st : states) {
    ASSERT_EQ(0, fsmSwitchState(ls_a2->get_hb_inst(), st.state));
    const uint64 false_timeout = ls_a2->communicate_info.GetClientHbFalseTimeout();
    const uint64 now = cm_get_cur_time();
    ls_a2->communicate_info.SetLastHbTime(now);
    if (!st.fresh_hb) {
      // Puts the last answer one unit past the limit: with a false time-out of 3000 its age
      // becomes 3001. SetLastHbTime ran just before, so the age does not depend on the previous
      // row.
      ASSERT_TRUE(ls_a2->communicate_info.MoveLastHbTimeBack(now - false_timeout - 1));
    }
    EXPECT_EQ(st.connected, cm_get_connected_client_instance_by_client_id(md->get_client_id(), &found)) << st.state;
    EXPECT_EQ(st.need_view, cms_a->get_local_service_group("md1")->is_need_query_ptview()) << st.state;
  }
  // Client ids run from 0 to CM_MAX_CLIENT_NUM - 1, so this is the first one out of range.
  EXPECT_EQ(-1, cm_get_client_instance_by_client_id(CM_MAX_CLIENT_NUM, &found));

  // Clients.
  EXPECT_EQ(practical, cm_get_client_virtual_by_instance(ls_a1, "ds1"));
  EXPECT_EQ(nullptr, cm_get_client_virtual_by_instance(ls_a1, "ds")) << "the whole name";
  // Of two clients with the same name the plain lookup returns the one opened first. The
  // have_command form passes over it to the one with a handler.
  EXPECT_EQ(plain_dsx, cm_get_client_virtual_by_instance(ls_a1, "dsx"));
  EXPECT_EQ(command_dsx, cm_get_client_virtual_have_command_by_instance(ls_a1, "dsx"));
  EXPECT_EQ(virt, cm_get_client_virtual_by_global(cms_a, 1, "ds1v"));
  // The client exists under this name, but it has no command handler, so this form answers null.
  EXPECT_EQ(nullptr, cm_get_client_virtual_have_command_by_global(cms_a, 1, "ds1v"));
  auto default_a = cms_a->get_local_service_group(CM_DEFAULT_GROUP_NAME);
  EXPECT_EQ(command_dsx, cm_get_client_virtual_have_command_by_group(default_a, 1, "dsx"));
  EXPECT_EQ(md, cm_get_client_virtual_by_group(cms_a->get_local_service_group("md1"), 2, "mdds"));
  EXPECT_EQ(practical, cm_get_client_virtual_by_srv_eid(eid, 1, "ds1"));
  EXPECT_EQ(md, cm_get_client_virtual_by_srv_eid(eid, "md1", 2, "mdds"));
  EXPECT_EQ(command_dsx, cm_get_client_virtual_have_command_by_srv_eid(eid, 1, "dsx"));
  EXPECT_EQ(other, cm_get_client_virtual_by_srv_lsid(b + 2, 1, "ds1"));
  EXPECT_EQ(other, cm_get_client_virtual_have_command_by_srv_lsid(b + 2, CM_DEFAULT_GROUP_NAME, 1, "ds1"));
  EXPECT_EQ(other, cm_get_client_virtual_by_cluster_name(name_b.c_str(), CM_DEFAULT_GROUP_NAME, 1, "ds1"));
  EXPECT_EQ(nullptr, cm_get_client_virtual_have_command_by_cluster_name(name_a.c_str(), CM_DEFAULT_GROUP_NAME, 1,
                                                                        "ds1v"));

  // Ids.
  EXPECT_EQ(virt->get_client_id(), cm_get_client_id_by_srv_lsid(a + 1, 1, "ds1v"));
  EXPECT_EQ(md->get_client_id(), cm_get_client_id_by_srv_eid(eid, "md1", 2, "mdds"));
  // An unknown server and a known server with an unknown LS id both give the invalid id, so a
  // caller cannot tell from it which part of the key failed.
  EXPECT_EQ(CM_INVALID_CLIENT_ID, cm_get_client_id_by_srv_lsid(99999, 1, "ds1"));
  EXPECT_EQ(CM_INVALID_CLIENT_ID, cm_get_client_id_by_srv_lsid(a + 1, 7, "ds1"));
  // A non-zero LS id given by the caller wins, and the eid is not consulted. Only 0 makes the
  // function take the id from the eid, here a+3.
  EXPECT_EQ(5u, cm_get_srv_lsid_by_eid(5, eid));
  EXPECT_EQ(a + 3, cm_get_srv_lsid_by_eid(0, eid));

  // The registry's lists: clusters in creation order, groups by name, services by LS id.
  torvo::vector<std::shared_ptr<local_service>> all_a;
  cms_a->get_all_local_service(&all_a);
  ASSERT_EQ(2u, all_a.size());
  // Group order comes before LS id order: LS 2 of "md1" precedes LS 1 of the default group.
  EXPECT_EQ(ls_a2, all_a[0]) << "\"md1\" sorts before \"root--mdomain\"";
  u32 repeated = CM_INVALID_CLIENT_ID;
  auto again = reg(1, "ds1", CM_CLIENT_TYPE_PRACTICAL, on_command, on_event);
  // A registration with the same LS id, name, kind and handlers as an open client is reported as
  // repeated, and the open client's id is written to the second argument.
  EXPECT_EQ(1, ls_a1->has_repeated_client(&again, &repeated));
  EXPECT_EQ(practical->get_client_id(), repeated);
}

TEST_F(CmClientTree, MasterRules) {
  const u32 a = next_server_base();
  auto cms = cluster("cM" + std::to_string(a), hosts(a, 3));
  ASSERT_NE(nullptr, cms);
  // Three cases of a master: the default group takes it from the configured servers, "mdA" gets a
  // worker through a partition view, and "mdB" never appears in a view.
  auto client = open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds", CM_CLIENT_TYPE_VIRTUAL));
  auto md_client = open(cms, "mdA", 2, reg(2, "mds", CM_CLIENT_TYPE_MDOMAIN));
  auto lonely = open(cms, "mdB", 3, reg(3, "mdb", CM_CLIENT_TYPE_MDOMAIN));
  ASSERT_NE(nullptr, client);
  ASSERT_NE(nullptr, md_client);
  ASSERT_NE(nullptr, lonely);
  auto ls = client->get_local_service();
  cm_server_ip_info_s master{};

  EXPECT_EQ(0u, ls->get_master_lsid()) << "no master known";
  // In the default group an unknown master is no failure: the call returns 0 and leaves an empty
  // address, so a caller has to look at the address too. An md-domain group without a worker
  // returns -1 instead.
  EXPECT_EQ(0, ls->get_master_address(&master));
  EXPECT_STREQ("", master.ip);
  EXPECT_EQ(0, ls->update_master_address(a + 2));
  EXPECT_EQ(a + 2, ls->get_master_lsid());
  EXPECT_EQ(0, ls->get_master_address(&master));
  EXPECT_STREQ("10.0.0.2:902", master.ip);
  cm_test::FreshClock clock;  // the counted lines are not yet limited
  cm_test::CmLog log;
  EXPECT_EQ(-1, ls->update_master_address(99999)) << "the master is always a configured server";
  EXPECT_EQ(1u, log.count("CMC: master_lsid=99999 not found"));
  // The refused update leaves the previous master in place instead of clearing it.
  EXPECT_EQ(a + 2, ls->get_master_lsid());
  // The lower 5 after 7 is dropped, and the repeated 7 changes nothing.
  ls->update_master_version(7);
  ls->update_master_version(5);
  ls->update_master_version(7);
  EXPECT_EQ(7u, ls->get_master_version()) << "versions only rise";
  EXPECT_EQ(3u, ls->GetCmServerNum());

  // The md-domain group's master is its domain's worker in the partition view.
  auto md_ls = md_client->get_local_service();
  auto no_domain = lonely->get_local_service();
  EXPECT_EQ(0u, md_ls->get_master_lsid());
  master = {};
  EXPECT_EQ(-1, md_ls->get_master_address(&master));
  // An address with an IP but neither LS id nor port must not pass for a worker, so the group
  // still has no master after version 4.
  push_ptview(cms, 4, "mdA", 0, 0, "10.9.9.9");
  EXPECT_EQ(-1, md_ls->get_master_address(&master)) << "a worker of LS id 0 and port 0 is none, IP or not";
  push_ptview(cms, 5, "mdA", a + 50, 7000, "10.1.0.1");
  EXPECT_EQ(a + 50, md_ls->get_master_lsid());
  EXPECT_EQ(0, md_ls->get_master_address(&master));
  EXPECT_STREQ("10.1.0.1:7000", master.ip);
  EXPECT_EQ(a + 50, master.ls_id);
  // For an md-domain group the master version is that of the partition view, and its server count
  // is the one worker rather than the three servers of the cluster.
  EXPECT_EQ(5u, md_ls->get_master_version());
  EXPECT_EQ(1u, md_ls->GetCmServerNum());
  // Returns 0 although a+60 does not become the master: the check below still finds a+50, because
  // the worker in the view decides.
  EXPECT_EQ(0, md_ls->update_master_address(a + 60));
  push_ptview(cms, 5, "mdA", a + 70, 7001, "10.1.0.2");
  EXPECT_EQ(a + 50, md_ls->get_master_lsid()) << "a view of the same version changes nothing";
  // A domain missing from the view has no worker, so the reads give 0 or -1, and here an update is
  // refused too.
  EXPECT_EQ(0u, no_domain->get_master_lsid());
  EXPECT_EQ(-1, no_domain->get_master_address(&master));
  EXPECT_EQ(0u, no_domain->GetCmServerNum());
  EXPECT_EQ(-1, no_domain->update_master_address(a + 50));
  torvo::vector<cm_md_info_s> domains;
  EXPECT_EQ(0, md_ls->get_mdomain_array(domains));
  ASSERT_EQ(1u, domains.size()) << "the record without a name is left out";
  EXPECT_EQ("mdA", domains[0].md_name);
}

TEST_F(CmClientTree, OneCommandHandlerPerDsNameAndFailedSetUps) {
  const u32 a = next_server_base();
  auto cms = cluster("cR" + std::to_string(a), hosts(a, 1));
  ASSERT_NE(nullptr, cms);
  cm_test::FreshClock clock;  // the counted lines are not yet limited
  cm_test::CmLog log;
  ASSERT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds", CM_CLIENT_TYPE_PRACTICAL, on_command)));
  EXPECT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds", CM_CLIENT_TYPE_VIRTUAL)))
      << "without a command handler the same DS name is accepted";
  // Refused because "ds" on this LS already has a command handler. Another client kind and another
  // handler function make no difference.
  EXPECT_EQ(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "ds", CM_CLIENT_TYPE_SIMPLE, on_other_command)));
  EXPECT_EQ(1u, log.count("CMC: check_client_valid failed ds_name=ds"));
  EXPECT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "", CM_CLIENT_TYPE_PRACTICAL, on_command)));
  EXPECT_NE(nullptr, open(cms, CM_DEFAULT_GROUP_NAME, 1, reg(1, "", CM_CLIENT_TYPE_SIMPLE, on_command)))
      << "an empty DS name does not count";
  BigLock lock;
  auto ls = cms->get_local_service(1);
  // Four were accepted: "ds" with a handler, "ds" without one, and the two with an empty name. The
  // refused client must not be left in the list.
  EXPECT_EQ(4u, ls->get_all_client().size());
  EXPECT_EQ(-1, ls->add_new_client(nullptr));

  // A local service whose set-up fails is not kept, and the next try starts anew.
  msg_.fail_regedit = -5;
  // The registration of LS 2 is made to fail with -5, so the service is not returned, and the
  // lookup that follows must not find a half-made one.
  EXPECT_EQ(nullptr, cms->create_local_service(torvo::string(CM_DEFAULT_GROUP_NAME), 2, nullptr, 0));
  EXPECT_EQ(1u, log.count("CM_MSG_REGEDIT_NORMAL_EID failed, ls_id=2, ret=-5."));
  EXPECT_EQ(1u, log.count("CMC: local service init failed, lsid=2"));
  EXPECT_EQ(nullptr, cms->get_local_service(2));
  // The same LS id now succeeds without the failure being reset first, so it applied to one
  // registration only. This address is also the source the message layer got.
  auto second = cms->create_local_service(torvo::string(CM_DEFAULT_GROUP_NAME), 2, "10.0.0.8:0", 0);
  ASSERT_NE(nullptr, second);
  services_.emplace_back(cms->get_local_service_group(CM_DEFAULT_GROUP_NAME), 2);
  // The address "other" is ignored, as LS 2 already exists and is returned as it stands.
  EXPECT_EQ(second, cms->create_local_service(torvo::string(CM_DEFAULT_GROUP_NAME), 2, "other", 0));
  EXPECT_EQ("10.0.0.8:0", std::string(second->get_local_ip().c_str())) << "an existing LS is not set up again";
  EXPECT_EQ("10.0.0.8:0", msg_.eid_of(2)->src);
}

TEST_F(CmClientTree, WhenTheOwnerIsGone) {
  const u32 a = next_server_base();
  cm_test::FreshClock clock;  // the counted lines are not yet limited
  cm_test::CmLog log;
  BigLock lock;
  // A cluster outside the registry, so that it can go.
  auto cms = torvo::make_shared<cm_server_info>(hosts(a, 2).c_str(), "gone");
  ASSERT_EQ(0, cms->init());
  auto group = cms->create_local_service_group(torvo::string(CM_DEFAULT_GROUP_NAME), CM_CLIENT_TYPE_PRACTICAL);
  ASSERT_NE(nullptr, group);
  auto ls = group->create_local_service(1, nullptr);
  ASSERT_NE(nullptr, ls);
  // A master is set while the cluster still exists, so the zeros and errors below come from the
  // lost owner and not from a master that was never known.
  ASSERT_EQ(0, ls->update_master_address(a + 1));
  // Drops the last reference to the cluster. The group does not keep it alive, so each of its
  // calls has to cope with a cluster that is gone.
  cms.reset();
  cm_server_ip_info_s out{};
  // A marker value: the failed call must leave the caller's structure alone, which a zeroed one
  // could not show.
  out.ls_id = 77;
  EXPECT_EQ(0u, group->get_master_lsid());
  EXPECT_EQ(-1, group->get_master_address(&out));
  EXPECT_EQ(77u, out.ls_id) << "untouched";
  EXPECT_EQ(-1, group->update_master_address(a + 1));
  EXPECT_EQ(0u, group->get_master_version());
  EXPECT_TRUE(group->get_cm_server_address().empty());
  EXPECT_EQ("", std::string(group->get_local_service_group_path().c_str()));
  EXPECT_EQ("none", std::string(group->get_cluster_name().c_str()));
  torvo::vector<cm_md_info_s> domains;
  EXPECT_EQ(CM_ERROR_CODE_NOT_EXIST, group->get_mdomains(domains)) << "at once: no view can come";

  // The group lets go of the service first, and the test's own pointer keeps it alive. Then the
  // group goes too, leaving a service with neither group nor cluster above it.
  group->remove_local_service(1);
  group.reset();
  // Without its group the service still answers with the default group name, while the cluster
  // name falls back to "none".
  EXPECT_EQ(CM_DEFAULT_GROUP_NAME, std::string(ls->get_group_name().c_str()));
  EXPECT_EQ("none", std::string(ls->get_cluster_name().c_str()));
  EXPECT_EQ(0u, ls->get_master_lsid());
  EXPECT_EQ(-1, ls->get_master_address(&out));
  EXPECT_EQ(-1, ls->update_master_address(a + 1));
  EXPECT_EQ(0u, ls->GetCmServerNum());
  EXPECT_EQ(nullptr, ls->get_cm_server_info());
  EXPECT_EQ(-1, ls->get_mdomain_array(domains));
  EXPECT_EQ(1u, log.count("Local service group is null."));
  ls.reset();
}

TEST_F(CmClientTree, CachedViewsByWholeNames) {
  cm_test::FreshClock clock;  // the counted lines are not yet limited
  cm_test::CmLog log;
  auto cms = torvo::make_shared<cm_server_info>("1:a:1", "cache");
  ASSERT_NE(nullptr, cms);
  // The two sides of the limit: 31 characters are still accepted, 32 are refused as a whole and
  // not cut to 31, which would make them collide with the first name.
  const torvo::string name31(31, 'v'), name32(32, 'v');
  CM_LS_VIEW_CACHE_S *first = cms->create_cache_lsview(name31);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, cms->get_cache_lsview(name31)) << "31 characters are stored whole";
  EXPECT_EQ(nullptr, cms->create_cache_lsview(name32)) << "a longer name is refused";
  EXPECT_EQ(1u, log.count("is too long to cache"));
  torvo::vector<torvo::string> names;
  cms->getCacheLsviewName(names);
  EXPECT_EQ(1u, names.size()) << "and nothing of it stored";
  // Gives the entry a view, which the test does not free itself. Until then the entry has only a
  // name, and such entries are left out when views are copied.
  first->cacheLsView = CmMallocDynamicLsView(2);
  ASSERT_NE(nullptr, first->cacheLsView);
  first->cacheLsView->lsNum = 2;
  first->cacheLsView->version = 4;
  // Creating a name a second time adds another entry, yet the pointer returned is the first one's.
  // That the second exists shows only after the delete below, when the name is still found.
  CM_LS_VIEW_CACHE_S *second = cms->create_cache_lsview(name31);
  CM_LS_VIEW_CACHE_S *other = cms->create_cache_lsview("ds");
  EXPECT_EQ(first, second) << "a lookup finds the first of a name";
  EXPECT_EQ(first, cms->get_cache_lsview(name31)) << "entries keep their addresses as others come";
  // Three entries exist by now, but only the first has a view, so one copy comes back. It is
  // separate from the cached view and belongs to the caller, who frees it.
  torvo::vector<CM_LS_VIEW_S *> copies;
  EXPECT_EQ(0, cms->CopyCacheLsview(copies));
  ASSERT_EQ(1u, copies.size()) << "only entries with a view";
  EXPECT_EQ(4u, copies[0]->version);
  EXPECT_NE(first->cacheLsView, copies[0]);
  CmFreeLsView(copies[0]);
  cms->deleteCacheLsview(name31);
  EXPECT_NE(nullptr, cms->get_cache_lsview(name31)) << "only the first goes";
  EXPECT_EQ(other, cms->get_cache_lsview("ds"));
}

TEST_F(CmClientTree, SixtyClientIdsAndTheirReuse) {
  auto *mgr = cm_client_manager::get_instance();
  torvo::vector<std::shared_ptr<cm_client>> open_now;
  mgr->get_all_client(&open_now);
  // The manager is one instance for the whole process. A client left open elsewhere would hold an
  // id and shift the ids expected below.
  ASSERT_TRUE(open_now.empty()) << "another case left a client open";
  cm_test::FreshClock clock;  // the counted lines are not yet limited
  cm_test::CmLog log;
  std::vector<std::shared_ptr<cm_client>> clients;
  // Ids are handed out in rising order from 0 to 59, and the kinds take turns: with four kinds,
  // client 5 gets kind 1. That the limit holds does not depend on the kind.
  for (u32 i = 0; i < CM_MAX_CLIENT_NUM; ++i) {
    auto r = reg(1, "ds" + std::to_string(i), static_cast<CM_CLIENT_TYPE_E>(i % CM_CLIENT_TYPE_BUTT));
    clients.push_back(mgr->create_client(&r, nullptr));
    ASSERT_NE(nullptr, clients.back());
    EXPECT_EQ(i, clients.back()->get_client_id());
    EXPECT_EQ(static_cast<CM_CLIENT_TYPE_E>(i % CM_CLIENT_TYPE_BUTT), clients.back()->get_client_type());
  }
  auto r = reg(1, "ds61", CM_CLIENT_TYPE_VIRTUAL);
  EXPECT_EQ(nullptr, mgr->create_client(&r, nullptr));
  EXPECT_EQ(1u, log.count("CMC: too many client has opened, max_num=60"));
  // The removed client is handed back to the caller and its id becomes free at once, although the
  // vector here still holds the object.
  EXPECT_EQ(clients[17], mgr->remove_client(17));
  EXPECT_EQ(nullptr, mgr->remove_client(17)) << "not open";
  EXPECT_EQ(nullptr, mgr->get_client(17));
  // With 17 as the only free id, a failed creation must give it back. If it did not, the next
  // create would find no id left.
  auto bad = reg(1, "bad", CM_CLIENT_TYPE_BUTT);
  EXPECT_EQ(nullptr, mgr->create_client(&bad, nullptr));
  EXPECT_EQ(1u, log.count("CMC: unsupport clientType=4"));
  auto reused = mgr->create_client(&r, nullptr);
  ASSERT_NE(nullptr, reused);
  EXPECT_EQ(17u, reused->get_client_id()) << "the lowest free id, also after a failed kind";
  EXPECT_EQ(nullptr, mgr->create_client(nullptr, nullptr));
  // A null output list is accepted and nothing is returned.
  mgr->get_all_client(nullptr);
  mgr->get_all_client(&open_now);
  ASSERT_EQ(CM_MAX_CLIENT_NUM, open_now.size());
  // The list is in id order, so the reused 17 stands at its old place and not at the end. Removing
  // all of them leaves the shared manager empty for the next test.
  for (u32 i = 0; i < CM_MAX_CLIENT_NUM; ++i) {
    EXPECT_EQ(i, open_now[i]->get_client_id());
    EXPECT_NE(nullptr, mgr->remove_client(i));
  }
}

// Subscriptions and receive histories of one client (no local service needed).
TEST(CmClientRecords, SubscriptionsByWholeNameAndReceiveHistory) {
  auto r = reg(1, "ds", CM_CLIENT_TYPE_VIRTUAL);
  cm_virtual_client client(3, &r, nullptr);
  int ctx1 = 0, ctx10 = 0, ctx_new = 0;
  auto view_cb = [](void *, CM_LS_VIEW_S *) {};
  auto other_cb = [](void *, CM_LS_VIEW_S *) {};
  cmc_subscribe_res_t ds1{"ds1", view_cb, nullptr, &ctx1, nullptr, nullptr, 0};
  cmc_subscribe_res_t ds10{"ds10", view_cb, nullptr, &ctx10, nullptr, nullptr, 0};
  // "ds10" goes in first on purpose: a search that compared only the length of "ds1" would then
  // hit the wrong entry.
  client.cache_sublsview_res(&ds10);
  client.cache_sublsview_res(&ds1);
  torvo::vector<subscribe_ls_view_t> subs;
  client.get_all_sublsview_array(subs);
  ASSERT_EQ(2u, subs.size()) << "\"ds1\" and \"ds10\" keep two entries";
  ASSERT_NE(nullptr, client.get_exist_sublsview("ds1"));
  EXPECT_EQ(&ctx1, client.get_exist_sublsview("ds1")->ctx) << "\"ds1\" does not find the entry of \"ds10\"";
  EXPECT_EQ(&ctx10, client.get_exist_sublsview("ds10")->ctx);
  EXPECT_EQ(nullptr, client.get_exist_sublsview("ds"));
  {
    cm_test::FreshClock clock;
    cm_test::CmLog log;
    client.set_sublsview_recv_flag("ds1");
    // The first call sets the flag, so the second logs nothing. The flag belongs to one
    // subscription, and "ds10" stays at 0.
    client.set_sublsview_recv_flag("ds1");
    EXPECT_EQ(1u, log.count("CMC: first time recive view_name=ds1 client_id=3"));
    EXPECT_EQ(0, client.get_exist_sublsview("ds10")->recvFlag);
  }
  cmc_subscribe_res_t again{"ds1", other_cb, nullptr, &ctx_new, nullptr, nullptr, 0};
  // Subscribing again under the same name replaces the old entry's callback and context and takes
  // its flag from 1 back to 0, so the next view counts as the first again.
  client.cache_sublsview_res(&again);
  EXPECT_EQ(&ctx_new, client.get_exist_sublsview("ds1")->ctx) << "the newer callback and context";
  EXPECT_EQ(0, client.get_exist_sublsview("ds1")->recvFlag);
  client.clear_sublsview_res("ds1");
  EXPECT_EQ(nullptr, client.get_exist_sublsview("ds1"));
  EXPECT_NE(nullptr, client.get_exist_sublsview("ds10")) << "removal by the whole name too";

  // What a topic's history keeps: a version is stored only if it is above the last one, so 5, 5, 4
  // leaves just 5, and no more than ten are held, so of 1 to 12 the oldest two drop out.
  struct History {
    const char *name;
    std::vector<u64> versions;
    std::vector<u64> kept;
  } histories[] = {
      {"t1", {5, 5, 4}, {5}},
      {"t2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const History &h : histories) {
    for (u64 v : h.versions) client.record_receive_topic(h.name, v);
    std::vector<u64> kept;
    for (const auto &rec : client.get_topic_records().at(h.name)) kept.push_back(rec.version);
    EXPECT_EQ(h.kept, kept) << h.name;
  }
  // Starts at 99 to show that the call writes its output even when the topic is unknown: it
  // returns 0 and sets the version to 0.
  u64 last = 99;
  EXPECT_EQ(1, client.get_last_receive_version("t2", &last));
  EXPECT_EQ(12u, last);
  EXPECT_EQ(0, client.get_last_receive_version("none", &last));
  EXPECT_EQ(0u, last);
  EXPECT_EQ(1, client.is_recieve_sub_topic("t1"));

  // An LS view of an md group keeps its history while the group's subscription stands.
  client.record_receive_topic("g--d1", 1);
  client.clear_sublsview_res("g--d1");
  EXPECT_EQ(1, client.is_recieve_sub_topic("g--d1")) << "no md-group subscription named \"g\"";
  cmc_subscribe_res_t group{"g", view_cb, nullptr, nullptr, nullptr, nullptr, 0};
  client.cache_sub_mdgroup_view_res(&group);
  client.clear_sublsview_res("g--d1");
  EXPECT_EQ(0, client.is_recieve_sub_topic("g--d1"));
  client.clear_sublsview_res("t1");
  EXPECT_EQ(0, client.is_recieve_sub_topic("t1")) << "a name without \"--\" always loses its history";
}

TEST(CmClientRecords, MasterVersionsByKind) {
  // Only the practical and the simple kind store master versions. The other two accept the updates
  // without an error and go on reading 0.
  struct Case {
    CM_CLIENT_TYPE_E type;
    bool keeps;
  } cases[] = {{CM_CLIENT_TYPE_PRACTICAL, true}, {CM_CLIENT_TYPE_VIRTUAL, false},
               {CM_CLIENT_TYPE_SIMPLE, true},    {CM_CLIENT_TYPE_MDOMAIN, false}};
  auto *mgr = cm_client_manager::get_instance();
  for (const Case &c : cases) {
    auto r = reg(1, "ds", c.type);
    auto client = mgr->create_client(&r, nullptr);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(0, client->init()) << "no command handler: nothing to set up";
    // The cached and the current master version are separate values, hence 8 and 9: a mix-up of
    // the two would show.
    client->update_cache_master_version(8);
    client->update_master_version(9);
    EXPECT_EQ(c.keeps ? 8u : 0u, client->get_cache_master_version());
    EXPECT_EQ(c.keeps ? 9u : 0u, client->get_master_version());
    client->clear_cache_master_version();
    EXPECT_EQ(0u, client->get_cache_master_version());
    auto same = reg(1, "ds", c.type);
    EXPECT_EQ(1, client->is_same_client(&same));
    // An empty DS name does not match "ds", even with the same LS id and kind.
    auto unnamed = reg(1, "", c.type);
    EXPECT_EQ(0, client->is_same_client(&unnamed));
    client->run_cache_command();  // no runner: nothing
    // Gives the id back to the shared manager, since the test of the sixty ids needs it empty.
    EXPECT_EQ(client, mgr->remove_client(client->get_client_id()));
  }
}

}  // namespace
