// The agent's base directories and the getters of the fixed paths built from them.
//
// The directories are the product's fixed paths with the sandbox root (NORVANE_ROOT) in front. The
// globals are empty until oru_dir_init() fills them: the agent's start, once its root is settled (by the
// name as given, before main, they would keep a relative or linked name); tests, after setting the root.
// The getters always build from the current root, so any thread may call them at any time.
#pragma once

#include <stddef.h>

#define ORU_DIR_LEN 256

#define ORU_AGENT_DIR "/opt/kelvane/agent"
#define ORU_VBS_DIR "/opt/norvane/vbs"
#define ORU_UVO_P_DIR "/opt/kelvane/persistence_layer"
#define ORU_INFRASTRUCTURE_DIR "/opt/norvane/infrastructure"

extern char g_uvi_agent_dir[ORU_DIR_LEN];         // agent directory: conf/, script/, tool/
extern char g_vbs_dir[ORU_DIR_LEN];               // block client directory
extern char g_uvo_p_dir[ORU_DIR_LEN];             // persistence layer
extern char g_infrastructure_dir[ORU_DIR_LEN];    // infrastructure (configuration database scripts)

// Fills the four globals from the current root. 0, or 500000 when a path does not fit.
int oru_dir_init(void);

// Each writes one NUL-terminated path into buf (callers pass 256 bytes): 0, or 500000
// (DA_ERR_INNER_ERROR) after one error line when it does not fit; buf is then emptied.
int DumpOruScriptDirPath(char *buf, size_t bufSize);                  // <agent>/script/
int DumpOruScriptHandlerPath(char *buf, size_t bufSize);              // <agent>/script/norvane_agent_handle.sh
int DumpOruConfigDirPath(char *buf, size_t bufSize);                  // <agent>/conf/
int DumpOruConfigFilePath(char *buf, size_t bufSize);                 // <agent>/conf/norvane_agent_conf
int DumpOruConfClusterInfoFilePath(char *buf, size_t bufSize);        // <agent>/conf/norvane_cluster_info
int DumpOruConfMonitorFilePath(char *buf, size_t bufSize);            // <agent>/conf/agentMonitor
int DumpOruConfServiceDriverInfoFilePath(char *buf, size_t bufSize);  // .../componentConfig/service_driver_info.cfg
int DumpOruConfComponentDeployFilePath(char *buf, size_t bufSize);    // .../componentConfig/component_deploy.cfg
int DumpOruScriptSubHealthDirPath(char *buf, size_t bufSize);         // <agent>/script/net_sub_health/
int DumpMdcConfigFilePath(char *buf, size_t bufSize);                 // <persistence>/mdc/conf/mdc_conf.cfg
int DumpVbsDirPath(char *buf, size_t bufSize);                        // <vbs> (no closing slash)
int DazCcdbScriptCachePath(char *buf, size_t bufSize);                // <infra>/ccdb/ccdb_server/script/cache/
int DumpNorvaneAgentConfFilePath(char *buf, size_t bufSize);          // <agent>/conf/norvane_agent_conf
