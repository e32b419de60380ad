// The MDC's view of an OSD's disk, asked through the agent handle script.
#include "mdc_lookup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "disk/media_flag.h"
#include "disk/node_ip.h"
#include "handlers/deploy_records.h"
#include "disk/ssd_slots.h"
#include "disk_alarm.h"
#include "osd_answers.h"
#include "script_line.h"
#include "supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

int get_disk_info_by_sn_from_mdc(nrv_u16 poolId, const char *disk_sn, osd_info_v52 *p) {
  if (disk_sn == nullptr || p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is null in get_disk_info_by_sn_from_mdc;");
    return 1;
  }
  // Set before the script runs, so the caller's entry holds the pool even when the lookup fails.
  p->pool_id = poolId;
  std::string cmd = script_line("norvane_agent_handle.sh", {"check_osd_from_mdc", std::to_string(poolId), disk_sn});
  shell_rsp rsp{};
  // An empty command line means there is nothing to run, and the caller gets the same 1 as for no
  // link.
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "check osd(%s) from mdc could not run", disk_sn);
    return 1;
  }
  shell_operate(cmd.c_str(), &rsp, 10);
  ORU_LOG(ORU_LOG_DEBUG, "command:%s , result:%d", cmd.c_str(), rsp.status);
  if (rsp.status == 2) {
    ORU_LOG(ORU_LOG_INFO, "OSD SN:%s is kicked from MDC!", disk_sn);
  } else if (rsp.status == 1) {
    ORU_LOG(ORU_LOG_ERROR, "Can not link with MDC!");
  } else {
    // Status 0 and any status other than 1 and 2 come here, so the value must parse before the
    // status is passed on. Status 7 with the value x returns 1, not 7.
    int r = parse_mdc_osd_answer(rsp.value, p);
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command response failed return string=%s ret=%d", rsp.value, r);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "get_disk_info_by_sn_from_mdc OSD SN:%s is found!", disk_sn);
  }
  return rsp.status;
}

// For callers that need the status alone; the parsed entry is dropped.
int get_disk_info_by_sn_from_mdc(nrv_u16 poolId, const char *disk_sn) {
  osd_info_v52 entry{};
  return get_disk_info_by_sn_from_mdc(poolId, disk_sn, &entry);
}

int check_get_esn_fail_reason(process_node_s *n, int phy_no) {
  // A card whose battery has failed (its medium write-protected) keeps the OSD down; a card that cannot
  // be asked leaves the decision to the MDC.
  int bm = query_ssd_card_bm_info(n->process.para);
  if (bm == DA_ERR_SSD_BATTERY) {
    ORU_LOG(ORU_LOG_ERROR, "error, DA_ERR_SSD_BATTERY=%d", bm);
    return 1;
  }
  if (bm != 0) ORU_LOG(ORU_LOG_ERROR, "error, call handle_query_bm_ssd");
  osd_info_v52 entry{};
  int r = get_disk_info_by_sn_from_mdc(n->poolId, n->process.para, &entry);
  if (r == 1) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to get osd info from mdc");
    return 1;
  }
  // Kicked is the one answer that lets the start go on, and it needs neither the storage addresses
  // nor the alarm.
  if (r == 2) return 0;
  query_node_ip_rsp ips{};
  if (get_multi_storage_ip(&ips) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_storage_ip failed");
    return 1;
  }
  // The alarm carries the addresses from get_multi_storage_ip instead of those the MDC gave.
  // Clearing all of them first matters when there are fewer new ones: with two from the MDC and
  // one new, the second must end up empty.
  memset(entry.osd_storage_be_ips, 0, sizeof(entry.osd_storage_be_ips));
  for (int i = 0; i < ips.ip_num && i < 4 && i < OSD_IP_LIST_MAX; ++i) {
    snprintf(entry.osd_storage_be_ips[i], sizeof(entry.osd_storage_be_ips[i]), "%.63s", ips.ip_info[i].ip);
  }
  // Replaces the slot the MDC reported: if it answered 9 and phy_no is 12, the alarm says 12.
  entry.slot_no = static_cast<nrv_u16>(phy_no);
  char real_sn[64] = {0};
  if (get_ssd_real_sn(n->process.para, real_sn, sizeof(real_sn)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd real_sn failed, osd_sn:%s ", n->process.para);
    return 1;
  }
  // The alarm names the serial of the card, not the OSD's own name: for C7_64 that is C7.
  snprintf(entry.osd_sn, sizeof(entry.osd_sn), "%.63s", real_sn);
  disk_alarm_send(&entry);
  ORU_LOG(ORU_LOG_INFO, "SSD SN %s.Osd is not kicked by MDC!", real_sn);
  return 1;
}

void check_and_release_ssd_no() {
  std::string cmd = script_line("norvane_agent_handle.sh", {"check_release_ssd"});
  if (cmd.empty()) return;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 10);
  // Status 2 alone reports a card that has left the cluster information; with any other status
  // there is nothing to release.
  if (rsp.status != 2) return;
  ORU_LOG(ORU_LOG_INFO, "check_ssd_card not exist in norvane_cluster_info");
  char phy_esn[128] = {0};
  nrv_u16 pool = 0;
  // The serial ends at the first @ and fits the 128 bytes with its terminator.
  // phy_esn=CARD1@pool_id=5 gives CARD1 and 5; without the pool part only one value converts and
  // nothing is released.
  if (sscanf(rsp.value, "phy_esn=%127[^@]@pool_id=%hu", phy_esn, &pool) != 2) {
    ORU_LOG(ORU_LOG_ERROR, "parser norvane_agent_value failed, rsp_value:%s", rsp.value);
    return;
  }
  {
    // Held while the MDC is asked about each piece, so the table stays put during the walk. The
    // block closes before the two release calls, which run without it.
    PthreadLock lock(&g_ssd_list_mutex);
    for (int i = 0; i < ssd_osd_info_list.ssd_osd_num && i < SSD_OSD_MAX_NUM; ++i) {
      const ssd_osd_info_t &e = ssd_osd_info_list.ssd_osd_info[i];
      if (strncmp(e.phy_esn, phy_esn, sizeof(e.phy_esn)) != 0) continue;
      // The bounded copy gives a terminated string even if the table's field is filled to its last
      // byte.
      char esn[sizeof(e.esn)];
      snprintf(esn, sizeof(esn), "%.*s", static_cast<int>(sizeof(e.esn) - 1), e.esn);
      osd_info_v52 entry{};
      // A single piece that is not kicked ends the whole release, and an unreachable MDC (1)
      // counts the same. A card with no row in the table never gets here and is released at once.
      if (get_disk_info_by_sn_from_mdc(pool, esn, &entry) != 2) {
        ORU_LOG(ORU_LOG_DEBUG, "the osd[%s] is not kicked by mdc", esn);
        return;
      }
    }
  }
  if (dm_ssd_release_slot_no(phy_esn) != 0) ORU_LOG(ORU_LOG_ERROR, "release ssd[%s] slot_no in memory failed", phy_esn);
  // Tried even if the release in memory failed; each failure is logged by itself.
  if (release_ssd_no_from_conf(phy_esn) != 0) ORU_LOG(ORU_LOG_ERROR, "release ssd[%s] slot_no in file failed", phy_esn);
  ORU_LOG(ORU_LOG_INFO, "release ssd[%s] slot_no", phy_esn);
}
