// Set-up services of the CM modules: the shared start and stop of the notification library, the table
// runner of start-up steps, opening a file by its real path, the local IP check and the application
// scenario of the node.
#pragma once

#include <stdio.h>

#include "cm_types.h"

// User types of the modules that share the notification library (bit numbers of the module flag).
#define CM_MSG_USER_TYPE_CMC 1
#define CM_MSG_USER_TYPE_NS 2

extern u32 g_cm_pruv_module_flag;
extern s32 g_cm_pruv_start_flag;

// The first user starts the library (a library another part of the process started counts as started).
// 0, or -1 (the module's bit stays set). Callers serialise init and finit (g_cmc_ns_client_lock).
s32 cm_pruv_common_init(u32 user_type);
// The last user stops it. 0, or the library's (or an armed trace point's) error.
s32 cm_comm_pruv_finit(u32 user_type);
void cm_pruv_set_module_flag(u32 module_type);
void cm_pruv_clear_module_flag(u32 module_type);

typedef struct tagCmTblDriven {
  void *arg;
  s32 (*func)(void *arg);  // null: the row is skipped
  const char *desc;
} CmTblDriven;

// Step results.
#define CM_TBL_STEP_OK 0
#define CM_TBL_STEP_FAIL 1      // ends the run with -1
#define CM_TBL_STEP_CONTINUE 2
#define CM_TBL_STEP_TO_LAST 3   // on to the last row (the clean-up step)

// Runs the rows in order. 0 when they are exhausted, -1 for a step that failed with 1 (and for a 3 from
// the last row, which has no clean-up step after it), or another step result as it was returned.
s32 CmRunTblDriven(const CmTblDriven *tbl, u32 tblLen);

// The file at the resolved real path of file_path, opened for reading (the caller closes it), or null.
FILE *cm_get_file_fp(const char *file_path);
// 0 when localIp is null or shorter than ipLength characters; -1 otherwise.
s32 cm_checkLocalIp(const char *localIp, u64 ipLength);

#define CM_APP_SCENARIO_LEN 64
#define CM_NETWORK_CONFIG_FILE "/opt/network/network_config.ini"
#define CM_SURVEILLANCE_SCENARIO "ovt_scenes"

typedef struct tagCM_APP_SCENARIO_MGR_S {
  char productAppScenario[CM_APP_SCENARIO_LEN];
  u8 isSurveillanceScenario;
} CM_APP_SCENARIO_MGR_S;

extern CM_APP_SCENARIO_MGR_S g_cmAppScenario;

// Reads [GLOBAL] solution_scenario of confPath (used as given) into g_cmAppScenario.
void CmParseAppScenarioFromConfig(const char *confPath);
// Reads the network configuration file (under the sandbox root) and sets the surveillance flag. 0.
s32 CmInitProductAppScenario(void);
s32 CmIsSurveillanceScenario(void);
const char *CmGetProductAppScenario(void);
