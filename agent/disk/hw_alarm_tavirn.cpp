/*
 * Watches a node's BMC state, expander temperature sensors and expander PHY rates, and turns
 * changes into raise and clear alarms. For each of the three tasks, init allocates a context,
 * execute runs one round and destroy frees it. A round takes a script's text, has it parsed into
 * readings and hands them to a sync function. All three tasks then meet in find_alarm_row, which
 * picks a rule by old and new status, and sync_alarm_row, which delays or sends the alarm. Status
 * and counters live in the context, so successive rounds must be given the same one.
 */
#include "disk/hw_alarm_tavirn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <type_traits>

#include "alarm/oru_alarm_record.h"
#include "config/oru_sys_val.h"
#include "disk/hw_alarm_bmc.h"
#include "disk/hw_alarm_service.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

// Statuses are single bits, so a mask is a set of them. A change from OK (2) to WRONG (8) meets
// the first row: the old mask is 1 + 2 + 4 = 7, 7 & 2 is non-zero, and so is 8 & 8. OK to
// AUTH_FAIL meets neither row and gives no alarm.
const bmc_alarm_map_t g_bmc_alarm_map[2] = {
    {BMC_STATUS_INIT | BMC_STATUS_OK | BMC_STATUS_AUTH_FAIL, BMC_STATUS_WRONG, 0, 3},
    {BMC_STATUS_INIT | BMC_STATUS_WRONG, BMC_STATUS_OK | BMC_STATUS_AUTH_FAIL, 1, 3},
};
const exp_alarm_map_t g_exp_alarm_map[2] = {
    {EXP_STATUS_INIT | EXP_STATUS_WRONG, EXP_STATUS_OK, 1, 3},
    {EXP_STATUS_INIT | EXP_STATUS_OK, EXP_STATUS_WRONG, 0, 3},
};
// Columns are first and last PHY, old mask, new mask, type and count. UNKNOWN (8) is a fault on
// PHYs 19 to 22, where 28 is 4 + 8 + 16, but healthy on 0 to 14, where 10 is 2 + 8. Within a range
// the raise and clear rows share no new status, so the row order does not matter for a single-bit
// reading.
const phy_alarm_rule_t g_phy_alarm_rule_table[4] = {
    {19, 22, 3, 28, 0, 3},  // INIT, OK -> SPEED_DOWN, UNKNOWN, OTHERS
    {19, 22, 29, 2, 1, 3},  // INIT, SPEED_DOWN, UNKNOWN, OTHERS -> OK
    {0, 14, 11, 20, 0, 3},  // INIT, OK, UNKNOWN -> SPEED_DOWN, OTHERS
    {0, 14, 21, 10, 1, 3},  // INIT, SPEED_DOWN, OTHERS -> OK, UNKNOWN
};

namespace {

// The BMC's management address: its fixed link-local address through the host's veth interface.
constexpr const char *kBmcEndpoint = "\"[fe80::9e7d:a3ff:fe28:6ffb%veth]\"";
constexpr int kTavirnScriptTimeout = 600;
constexpr int kPhyTimeout = 30;
constexpr size_t kBmcCredLen = 129;
constexpr size_t kBmcParamLen = 258;
constexpr size_t kExpCredLen = 256;
// The terminator has to fit as well, so the longest state text accepted is 63 characters.
constexpr size_t kBmcStatusMax = 64;
constexpr size_t kExpStatusMax = 1024;
constexpr size_t kPhyValueLen = 4096;

// Joins directory and name without adding a separator, so the directory text has to end in one.
// The result is empty when the directory cannot be had.
std::string script(const char *name) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return {};
  return std::string(dir) + name;
}

// Sends one alarm of the first-series tasks. 0, or the send's failure.
int send_alarm(long long id, int type, const std::string &location) {
  oru_alarm_t a{};
  a.internal_id = id;
  a.alarm_type = type;
  a.alarm_level = 2;
  a.alarm_cause = 0;
  a.dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(a.sv_moc, sizeof a.sv_moc, "Sys_handles");
  snprintf(a.sv_resourceID, sizeof a.sv_resourceID, "KL_AGENT");
  // The location tells apart units that share an alarm id; snprintf cuts it to the field's size.
  snprintf(a.sv_location_info, sizeof a.sv_location_info, "%s", location.c_str());
  return oru_send_alarm(&a);
}

// The first row whose old mask holds the last status and whose new mask the new one, and which
// `match` accepts (the PHY rules by PHY range; nullptr when the status pair alone picks the row).
template <typename Row, typename Match>
const Row *find_alarm_row(const Row *rows, size_t n, uint32_t last, uint32_t now, Match match) {
  for (size_t i = 0; i < n; ++i) {
    // Both masks must share a bit with their status. A status of 0 therefore fits no row.
    if ((rows[i].old_status & last) == 0 || (rows[i].new_status & now) == 0) continue;
    // A null pointer constant cannot be called, so the call must be discarded at compile time for
    // tables without a match function; a plain if would not build.
    if constexpr (!std::is_null_pointer_v<Match>) {
      if (!match(rows[i])) continue;
    }
    return &rows[i];
  }
  return nullptr;
}

// The common synchronisation of one unit against its row (null: none). -1 when the alarm is delayed,
// 1 when sending failed, 0 otherwise. *last and *counter change only as the rule says.
template <typename Row, typename Delay, typename Send>
int sync_alarm_row(const Row *row, uint32_t *last, uint32_t now, int *counter, Delay delay, Send send) {
  // A change without a row, such as OK to OK, is stored silently. The counter stays as it is, so
  // WRONG, OK, WRONG, OK, WRONG after a stored OK still reaches 3.
  if (row == nullptr) {
    *last = now;
    return 0;
  }
  // Only raises are counted; a clear goes straight to the send, whatever its row's sync_cnt.
  if (row->alarm_type == 0) {
    *counter += 1;
    // With a sync_cnt of 3 the first two sightings leave here with *last unchanged. That matters:
    // if the faulty status were stored now, the next faulty reading would find no raise row and
    // the alarm would never go out.
    if (*counter < row->sync_cnt) {
      delay(*last, now, *counter, row->sync_cnt);
      return -1;
    }
  }
  // A failed send leaves status and counter alone. For a raise the counter has then already
  // reached sync_cnt, so the next faulty reading tries again without a new wait.
  if (send(row->alarm_type) != 0) return 1;
  *last = now;
  *counter = 0;
  return 0;
}

// Reads the credentials and joins them for a script's standard input. 0 or 1.
int bmc_param(size_t cred_len, char *param, size_t size) {
  std::unique_ptr<char[]> account(new char[cred_len]);
  std::unique_ptr<char[]> password(new char[cred_len]);
  int rc = get_bmc_account_password(account.get(), cred_len, password.get(), cred_len);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc account failed %d", rc);
    // Releasing the arrays does not clear them, so they are wiped before this early return.
    bmc_wipe(account.get(), cred_len);
    bmc_wipe(password.get(), cred_len);
    return 1;
  }
  rc = bmc_private_param(account.get(), password.get(), cred_len, param, size);
  bmc_wipe(account.get(), cred_len);
  return rc;
}

}  // namespace

// ---- BMC ----

void *oru_4861_alarm_bmc_init(int) {
  // calloc sets the counter to 0, so only the status needs a value. INIT is in the old mask of
  // both BMC rows: a good first reading sends a clear at once, a bad one starts the count.
  auto *ctx = static_cast<ctx_t *>(calloc(1, sizeof(ctx_t)));
  if (ctx != nullptr) ctx->last_status = BMC_STATUS_INIT;
  return ctx;
}

int oru_4861_alarm_bmc_destroy(void *ctx) {
  free(ctx);
  return 0;
}

namespace {

const bmc_alarm_map_t *get_bmc_alarm_type(uint32_t last, uint32_t now) {
  return find_alarm_row(g_bmc_alarm_map, 2, last, now, nullptr);
}

// The BMC's service state as its script answers it, into status (kBmcStatusMax bytes). 0 or 1.
int get_bmc_service_status(char *status) {
  char param[kBmcParamLen];
  if (bmc_param(kBmcCredLen, param, sizeof param) != 0) return 1;
  std::string cmd = script("norvane_agent_alarm.sh") + " get_bmc_service_status";
  shell_rsp rsp{};
  shell_operate_with_private_param(cmd.c_str(), &rsp, kTavirnScriptTimeout, param, static_cast<int>(sizeof param));
  // Wiped before the script's result is looked at, so that the failure returns below are covered
  // too.
  bmc_wipe(param, sizeof param);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get bmc service status failed %d", rsp.status);
    return 1;
  }
  size_t len = strnlen(rsp.value, sizeof rsp.value);
  if (len == 0 || len >= kBmcStatusMax) {
    ORU_LOG(ORU_LOG_ERROR, "invalid length of bmc status %zu", len);
    return 1;
  }
  // The terminator is copied along; parse_bmc_service_status reads up to it.
  memcpy(status, rsp.value, len + 1);
  return 0;
}

// A failed script or an unreadable text ends the round before the sync, so neither status nor
// counter moves.
int handle_bmc_alarm_task(ctx_t *ctx) {
  char text[kBmcStatusMax];
  if (get_bmc_service_status(text) != 0) return 1;
  bmc_status_t status = BMC_STATUS_INIT;
  if (parse_bmc_service_status(text, &status) != 0) return 1;
  return sync_bmc_alarm_status(ctx, status);
}

}  // namespace

// The shared code works on uint32_t, so the status passes through a local copy that is written
// back in each case. After a delay or a failed send the copy still holds the old status.
int sync_bmc_alarm_status(ctx_t *ctx, bmc_status_t status) {
  uint32_t last = ctx->last_status;
  const auto now = static_cast<uint32_t>(status);
  int rc = sync_alarm_row(
      get_bmc_alarm_type(last, now), &last, now, &ctx->alarm_sync_cnt,
      [](uint32_t l, uint32_t n, int c, int s) {
        ORU_LOG(ORU_LOG_WARN, "delay to send bmc alarm, last status %d, new status %d, waiting sync[%d/%d]...",
                static_cast<int>(l), static_cast<int>(n), c, s);
      },
      [](int type) {
        int r = send_alarm(ALARM_ID_BMC, type, g_agent_sys_val.node_manager_ip);
        if (r != 0) ORU_LOG(ORU_LOG_ERROR, "send bmc alarm failed %d, type %d", r, type);
        return r;
      });
  ctx->last_status = static_cast<bmc_status_t>(last);
  // A delayed raise (-1) is a normal round and gives 0.
  return rc == 1 ? 1 : 0;
}

int oru_4861_alarm_bmc_execute(void *p) {
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null context to be handle");
    return DA_ERR_PARA;
  }
  return handle_bmc_alarm_task(static_cast<ctx_t *>(p));
}

// ---- Expander temperature ----

void *oru_4861_alarm_expander_init(int hardwareType) {
  auto *ctx = static_cast<TavirnExpCtx *>(calloc(1, sizeof(TavirnExpCtx)));
  if (ctx == nullptr) return nullptr;
  // The expander ids depend on the node id, so no context is handed out without it.
  int rc = get_srv_node_id(&ctx->srv_node_id);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]get control id failed %d", rc);
    free(ctx);
    return nullptr;
  }
  ctx->srvHdType = hardwareType;
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    int id = get_expander_id_by_index(ctx->srv_node_id, i);
    if (id < 0) {
      ORU_LOG(ORU_LOG_ERROR, "no expander id of index %d", i);
      continue;
    }
    ctx->last_exp_info[i] = {id, EXP_STATUS_INIT};
  }
  return ctx;
}

int oru_4861_alarm_expander_destroy(void *ctx) {
  free(ctx);
  return 0;
}

namespace {

const exp_alarm_map_t *get_exp_alarm_type(uint32_t last, uint32_t now) {
  return find_alarm_row(g_exp_alarm_map, 2, last, now, nullptr);
}

// One expander's reading against its last entry and counter.
void sync_alarm_unit(TavirnExpCtx *ctx, int index, const exp_info_t &now) {
  // Refers into the context, so the assignment to last.status at the end carries the outcome to
  // the next round.
  exp_info_t &last = ctx->last_exp_info[index];
  uint32_t status = last.status;
  const auto reading = static_cast<uint32_t>(now.status);
  const int id = now.exp_id;
  (void)sync_alarm_row(
      get_exp_alarm_type(status, reading), &status, reading, &ctx->alarm_delayer_cnt[index],
      [](uint32_t l, uint32_t n, int c, int s) {
        ORU_LOG(ORU_LOG_WARN,
                "delay to send expander temp alarm, last status %d, new status %d, waiting sync[%d/%d]...",
                static_cast<int>(l), static_cast<int>(n), c, s);
      },
      [id](int type) {
        int r = send_alarm(ALARM_ID_EXP_TEMP, type,
                           std::string(g_agent_sys_val.node_manager_ip) + ";" + std::to_string(id));
        if (r != 0) ORU_LOG(ORU_LOG_ERROR, "send expander alarm %d failed %d", id, r);
        return r;
      });
  last.status = static_cast<exp_status_t>(status);
}

// The expander sensors as the BMC answers them, into value (kExpStatusMax bytes). 0 or 1.
int get_expander_status(char *value) {
  char param[kExpCredLen];
  if (bmc_param(kExpCredLen, param, sizeof param) != 0) return 1;
  std::string cmd = script("get_expanders_from_redfish.sh") + " " + kBmcEndpoint;
  shell_rsp rsp{};
  shell_operate_with_private_param(cmd.c_str(), &rsp, kTavirnScriptTimeout, param, static_cast<int>(sizeof param));
  bmc_wipe(param, sizeof param);
  int rc = 0;
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get expander info failed %d", rsp.status);
    rc = 1;
  } else {
    size_t len = strnlen(rsp.value, sizeof rsp.value);
    // Too long a text is refused, not cut: cut JSON would fail to parse and then count as a fault
    // of the expanders.
    if (len == 0 || len >= kExpStatusMax) {
      ORU_LOG(ORU_LOG_ERROR, "invalid length %d of status string", static_cast<int>(len));
      rc = 1;
    } else {
      memcpy(value, rsp.value, len + 1);
    }
  }
  if (rc != 0) ORU_LOG(ORU_LOG_ERROR, "get work status failed %d", rc);
  return rc;
}

// A failed script ends the round without touching the context. An unparsable answer does not: the
// parser has preset the entries to WRONG, so the sync still runs and counts a sighting for each
// matching expander. The result is 0 even then, and also when a send fails.
int handle_expander_alarm_task(TavirnExpCtx *ctx) {
  std::unique_ptr<char[]> value(new char[kExpStatusMax]());
  if (get_expander_status(value.get()) != 0) return 1;
  exp_info_t now[TAVIRN_EXP_NUM];
  int rc = parse_expander_work_status(value.get(), ctx, now);
  if (rc != 0) ORU_LOG(ORU_LOG_ERROR, "parse work status failed %d", rc);
  sync_expander_alarm_status(ctx, now);
  return 0;
}

}  // namespace

void sync_expander_alarm_status(TavirnExpCtx *ctx, const exp_info_t now[TAVIRN_EXP_NUM]) {
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    // Reading and stored entry must name the same expander, or a status would be booked on another
    // unit. A skipped entry keeps its status and counter.
    if (now[i].exp_id < 0 || now[i].exp_id != ctx->last_exp_info[i].exp_id) {
      ORU_LOG(ORU_LOG_ERROR, "invalid expander is %d, %d", now[i].exp_id, ctx->last_exp_info[i].exp_id);
      continue;
    }
    sync_alarm_unit(ctx, i, now[i]);
  }
}

int oru_4861_alarm_expander_execute(void *p) {
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null context to be handle");
    return DA_ERR_PARA;
  }
  return handle_expander_alarm_task(static_cast<TavirnExpCtx *>(p));
}

// ---- PHYs ----

void *oru_4861_alarm_phy_init(int) {
  auto *ctx = static_cast<TavirnPhyCtx *>(calloc(1, sizeof(TavirnPhyCtx)));
  if (ctx == nullptr) return nullptr;
  int rc = get_srv_node_id(&ctx->srv_node_id);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[alarm_init]get control id failed %d", rc);
    free(ctx);
    return nullptr;
  }
  ctx->start_finished = false;
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    // A negative id is stored as it is. parse_phy_work_status and sync_status both pass over such
    // an entry, so the other expanders are still watched.
    ctx->last_status[i].exp_id = get_expander_id_by_index(ctx->srv_node_id, i);
    // The 0 left by calloc is in no rule's old mask; with it the first reading would be stored
    // without an alarm.
    for (phy_status_t &s : ctx->last_status[i].phy_status) s = phy_status_t::PHY_STATUS_INIT;
  }
  return ctx;
}

int oru_4861_alarm_phy_destroy(void *ctx) {
  free(ctx);
  return 0;
}

namespace {

// The range decides what a status means: OK to UNKNOWN finds the first rule for PHY 20, but no
// rule for PHY 3, where the new status is just stored.
const phy_alarm_rule_t *get_phy_alarm_type(int phy, uint32_t last, uint32_t now) {
  return find_alarm_row(g_phy_alarm_rule_table, 4, last, now, [phy](const phy_alarm_rule_t &r) {
    return phy >= r.phy_id_range_begin && phy <= r.phy_id_range_end;
  });
}

// One PHY (by index) of an expander's entry against its new reading.
void sync_status_unit_phy(exp_phy_status_t *last, int index, phy_status_t now) {
  const int exp = last->exp_id;
  // The arrays go by index but the rules and alarm locations by PHY id. The two part at index 15,
  // which is PHY 19.
  const int phy = get_phy_id_by_index(index);
  uint32_t status = static_cast<uint32_t>(last->phy_status[index]);
  const auto reading = static_cast<uint32_t>(now);
  (void)sync_alarm_row(
      get_phy_alarm_type(phy, status, reading), &status, reading, &last->alarm_delayer_cnt[index],
      [exp, phy](uint32_t l, uint32_t n, int c, int s) {
        ORU_LOG(ORU_LOG_WARN,
                "delay to send expander phy(%d-%d) alarm, last status %d, new status %d, waiting sync[%d/%d]...",
                exp, phy, static_cast<int>(l), static_cast<int>(n), c, s);
      },
      [exp, phy](int type) {
        int r = send_alarm(ALARM_ID_EXP_PHY, type,
                           std::string(g_agent_sys_val.node_manager_ip) + ";" + std::to_string(exp) + ";" +
                               std::to_string(phy));
        if (r != 0) ORU_LOG(ORU_LOG_ERROR, "send phy alarm failed %d", r);
        return r;
      });
  last->phy_status[index] = static_cast<phy_status_t>(status);
}

// The PHY rates' answer into value (kPhyValueLen bytes). 0 or 1.
int get_work_status(char *value) {
  std::string cmd = "sh " + script("find_expander_phy_status.sh");
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value, kPhyValueLen, kPhyTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get expander phy status failed %d", status);
    return 1;
  }
  size_t len = strnlen(value, kPhyValueLen);
  // A text of 4095 characters fills the buffer and may have been cut, so the longest one accepted
  // has 4094.
  if (len == 0 || len >= kPhyValueLen - 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid length of status string %zu", len);
    return 1;
  }
  return 0;
}

// As with the expanders, only a failed script skips the sync. After a parse failure the PHYs of
// known expanders stand at OTHERS, which is a fault in both PHY ranges and counts towards a raise.
int handle_single_alarm_task(TavirnPhyCtx *ctx) {
  std::unique_ptr<char[]> value(new char[kPhyValueLen]());
  if (get_work_status(value.get()) != 0) return 1;
  exp_phy_status_t now[TAVIRN_EXP_NUM];
  int rc = parse_phy_work_status(value.get(), ctx, now);
  if (rc != 0) ORU_LOG(ORU_LOG_ERROR, "parse work status failed %d", rc);
  sync_status(ctx, now);
  return 0;
}

}  // namespace

void sync_status(TavirnPhyCtx *ctx, const exp_phy_status_t now[TAVIRN_EXP_NUM]) {
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    exp_phy_status_t &last = ctx->last_status[i];
    // Tested before the comparison below, because two missing ids of -1 would compare equal.
    if (now[i].exp_id < 0 || last.exp_id < 0) {
      ORU_LOG(ORU_LOG_ERROR, "invalid expander id, new %d, last %d", now[i].exp_id, last.exp_id);
      continue;
    }
    if (now[i].exp_id != last.exp_id) {
      ORU_LOG(ORU_LOG_ERROR, "new expander id %d not equal to last %d", now[i].exp_id, last.exp_id);
      continue;
    }
    // A failed send shows only in the log. That PHY keeps its old status for the next round, and
    // the remaining PHYs are still handled.
    for (int p = 0; p < TAVIRN_PHY_NUM; ++p) sync_status_unit_phy(&last, p, now[i].phy_status[p]);
  }
  ctx->start_finished = true;
}

int oru_4861_alarm_phy_execute(void *p) {
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null context to be handle");
    return DA_ERR_PARA;
  }
  return handle_single_alarm_task(static_cast<TavirnPhyCtx *>(p));
}
