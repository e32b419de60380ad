// The first-series (two-blade) alarm tasks of the alarm service: the BMC service state, the expander
// temperature sensors (both asked of the BMC with the node's BMC credentials on the scripts' standard
// input) and the link rates of 19 PHYs of each of the blade's four expanders. Each unit's status is
// compared with the last through a small map; a raise waits until the fault has been seen the row's
// count of times (sightings add up until an alarm goes out), a clear goes out at once; the new status
// is kept only when the alarm was sent.
//
// Threads: the alarm thread; contexts are private to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ALARM_ID_BMC 0x1EA62009CLL
#define ALARM_ID_EXP_TEMP 0x1EA62009BLL
#define ALARM_ID_EXP_PHY 0x1EA62009ALL
#define TAVIRN_EXP_NUM 4
#define TAVIRN_PHY_NUM 19

typedef enum { BMC_STATUS_INIT = 1, BMC_STATUS_OK = 2, BMC_STATUS_AUTH_FAIL = 4, BMC_STATUS_WRONG = 8 } bmc_status_t;
typedef enum { EXP_STATUS_INIT = 1, EXP_STATUS_OK = 2, EXP_STATUS_WRONG = 4 } exp_status_t;
// Scoped: the second series' PHY task has states of the same names.
enum class phy_status_t : uint32_t {
  PHY_STATUS_INIT = 1,
  PHY_STATUS_OK = 2,
  PHY_STATUS_SPEED_DOWN = 4,
  PHY_STATUS_UNKNOWN = 8,
  PHY_STATUS_OTHERS = 16,
};

typedef struct {
  uint32_t old_status;  // masks
  uint32_t new_status;
  int alarm_type;       // 0 raise, 1 clear
  int sync_cnt;
} bmc_alarm_map_t;
typedef bmc_alarm_map_t exp_alarm_map_t;

typedef struct {
  int phy_id_range_begin;  // inclusive
  int phy_id_range_end;
  uint32_t old_status;
  uint32_t new_status;
  int alarm_type;
  int sync_cnt;
} phy_alarm_rule_t;

typedef struct context {
  bmc_status_t last_status;
  int alarm_sync_cnt;
} ctx_t;
typedef struct {
  int exp_id;
  exp_status_t status;
} exp_info_t;
struct TavirnExpCtx {
  exp_info_t last_exp_info[TAVIRN_EXP_NUM];
  int alarm_delayer_cnt[TAVIRN_EXP_NUM];
  int srv_node_id;
  int srvHdType;
};
// The rate texts, tried in order by substring: the first found names the PHY's status.
typedef struct {
  phy_status_t status;
  const char *status_str;
} phy_status_map_t;
typedef struct {
  int exp_id;
  phy_status_t phy_status[TAVIRN_PHY_NUM];
  int alarm_delayer_cnt[TAVIRN_PHY_NUM];
} exp_phy_status_t;
struct TavirnPhyCtx {
  exp_phy_status_t last_status[TAVIRN_EXP_NUM];
  bool start_finished;
  int srv_node_id;
};

extern const bmc_alarm_map_t g_bmc_alarm_map[2];
extern const exp_alarm_map_t g_exp_alarm_map[2];
extern const phy_alarm_rule_t g_phy_alarm_rule_table[4];
extern const int g_phy_id_list[TAVIRN_PHY_NUM];

// Row operations. Execute: 0, 1 on a failure, DA_ERR_PARA for a null context. Destroy frees (null too).
void *oru_4861_alarm_bmc_init(int hardwareType);
int oru_4861_alarm_bmc_execute(void *ctx);
int oru_4861_alarm_bmc_destroy(void *ctx);
void *oru_4861_alarm_expander_init(int hardwareType);
int oru_4861_alarm_expander_execute(void *ctx);
int oru_4861_alarm_expander_destroy(void *ctx);
void *oru_4861_alarm_phy_init(int hardwareType);
int oru_4861_alarm_phy_execute(void *ctx);
int oru_4861_alarm_phy_destroy(void *ctx);

// Inner steps.
// The BMC's answer: 0 with *status (1 to 8), else 1.
int parse_bmc_service_status(const char *text, bmc_status_t *status);
// One BMC reading against the context: 0, or 1 when the alarm could not be sent.
int sync_bmc_alarm_status(ctx_t *ctx, bmc_status_t status);
// The sensors' JSON into four entries, each first {last id of index i, WRONG}. 0, or 1 when the text
// is no JSON array.
int parse_expander_work_status(const char *json, const TavirnExpCtx *ctx, exp_info_t out[TAVIRN_EXP_NUM]);
void sync_expander_alarm_status(TavirnExpCtx *ctx, const exp_info_t now[TAVIRN_EXP_NUM]);
// The PHY answer's JSON into four entries (OTHERS, then UNKNOWN per expander found in a valid array).
// 0, or 1 when the text is no JSON array of 1 to 4 elements.
int parse_phy_work_status(const char *json, const TavirnPhyCtx *ctx, exp_phy_status_t out[TAVIRN_EXP_NUM]);
// The PHY id watched at index 0 to 18, else -1.
int get_phy_id_by_index(int index);
// A rate text: "6.0 Gbit" OK, any other " Gbit" SPEED_DOWN, "Unknown" UNKNOWN, else OTHERS.
phy_status_t parse_single_phy_status(const char *rate);
void sync_status(TavirnPhyCtx *ctx, const exp_phy_status_t now[TAVIRN_EXP_NUM]);
