// Run-time configuration requests of the management service: the parameter query (3872), dynamic
// configuration change and removal of the storage processes' keys (1094, 3936), the MDC address change
// (1093), the key-management settings of the block clients (3910) and the certificate updates (3911,
// 3924), with the script operations they share.
//
// The agent never edits a storage process's configuration itself: every change goes through
// multi_pool_oper.sh, every request word reaches a script as exactly one argument (OruShellQuoteArg),
// and no password ever reaches a script's command line or a log line.
//
// Handlers follow the dispatch contract: the reply status is the answer; the return value is ignored by
// the dispatcher. They run on request threads and take no lock of their own; the MDC handlers convert
// the request body in place.
//
// Body layouts are packed, host byte order unless said otherwise (the MDC bodies are big-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

// ---- Process types and pools ----

typedef enum {
  CHANGE_CFG_OSD = 0,
  CHANGE_CFG_MDC = 1,
  CHANGE_CFG_VBS = 2,
  CHANGE_CFG_VFS = 3,
  CHANGE_CFG_ZK = 4,
  CHANGE_CFG_ALL = 5,
  CHANGE_CFG_VFS_VBS = 6,
  CHANGE_CFG_KVS = 7,
  CHANGE_CFG_PLOGCLIENT = 8,
  CHANGE_CFG_ARDENEL = 9,
  CHANGE_CFG_INVALID = 10,
} CHANGE_CFG_TYPE;

inline constexpr nrv_u16 ALL_POOL = 0xFFFF;
inline constexpr nrv_u16 AGENT_ALL_POOL = 0xFFFF;
inline constexpr int ORU_NOTIFY_SIGNAL = 12;  // SIGUSR2: the storage processes re-read their files

// ---- Dynamic change bodies (1094, 3936): address (16 or 64 bytes), head, records ----

#define CFG_CHANGE_KEY_LEN 48
#define CFG_CHANGE_SEG_LEN 16
#define CFG_CHANGE_MAX_LEN 4096

#pragma pack(push, 1)
struct cfg_change_head {
  nrv_u16 poolid;         // ALL_POOL: every pool
  nrv_u16 parameter_len;  // bytes of records that follow
};
struct cfg_change_param {
  nrv_u16 process_type;
  char key[CFG_CHANGE_KEY_LEN];
  char seg[CFG_CHANGE_SEG_LEN];  // section of the process's file
  nrv_u16 value_len;             // value bytes with the terminator
  char value[];
};
struct cfg_remove_param {
  nrv_u16 process_type;
  char key[CFG_CHANGE_KEY_LEN];
  char seg[CFG_CHANGE_SEG_LEN];
};
#pragma pack(pop)
static_assert(sizeof(cfg_change_head) == 4, "change list head is 4 bytes");
static_assert(sizeof(cfg_change_param) == 68, "change record head is 68 bytes");
static_assert(sizeof(cfg_remove_param) == 66, "remove record is 66 bytes");

// Script operations of multi_pool_oper.sh (600 s). 0 when the script answered status 0, else 1 (also
// when a word holds a line break or the command cannot be built).
[[nodiscard]] int dynamic_write_param(nrv_u16 poolid, const char *manager_ip, nrv_u16 process_type, const char *key,
                        const char *value, const char *seg, int add_flag);
[[nodiscard]] int dynamic_remove_param(nrv_u16 poolid, const char *manager_ip, nrv_u16 process_type, const char *key,
                         const char *seg);
[[nodiscard]] int dynamic_conf_notify_process_by_sig(nrv_u16 poolid, const char *manager_ip, nrv_u16 process_type, int sig);

// Apply the records after cfg (they lie in the same writable buffer; terminators are forced in place).
// process_list: 10 flags, set to 1 for each type that received a change. 0, DA_ERR_PARA for a bad
// record (records before it stay applied), DA_ERR_INNER_ERROR when a script operation fails.
[[nodiscard]] int dynamic_cfg_write_common_info(char *manager_ip, cfg_change_head *cfg, int *process_list);
[[nodiscard]] int dynamic_cfg_remove_common_info(cfg_change_head *cfg, char *manager_ip, int *process_list);

int norvane_agent_common_cfg_dynamic(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 1094
int norvane_agent_remove_cfg_dynamic(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 3936

// ---- Parameter query (3872): 48-byte key in, 48-byte value text out ----

#define CONFIG_PARAM_LEN 48
static_assert(BodyLayoutSize(kQueryConfigParamBody, 0) == CONFIG_PARAM_LEN);

struct config_parameter_op_func {
  const char *name;
  int (*func)(const char *key, char *value);  // writes at most 47 characters and a NUL into value
};
extern const config_parameter_op_func g_config_param_op_func[];
extern const size_t g_config_param_op_func_num;

int norvane_agent_query_config_parameter(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// ---- MDC information change (1093) ----

#define MDC_INFO_MAX_NUM 96

#pragma pack(push, 1)
struct mdc_info {  // version 0 record, big-endian integers
  nrv_u16 mdc_id;
  char mdc_ip[16];
  char mdc_be_ip[16];
  nrv_u16 mdc_port;
};
struct mdc_change {  // version 0 body head
  char uviip[16];
  nrv_u16 process_type;
  nrv_u16 mdc_info_len;
  mdc_info info[];
};
struct mdc_change_v52 {  // versioned head as held in memory (address widened to 64 bytes)
  char uviip[64];
  nrv_u16 process_type;
  nrv_u16 mdc_info_len;
};
struct mdc_info_v52_from_v1 {
  nrv_u16 mdc_id;
  char mdc_ips[128];
  char mdc_be_ips[512];
  nrv_u16 mdc_port;
};
struct mdc_info_v51_from_v1 {
  nrv_u16 mdc_id;
  char mdc_ips[128];
  char mdc_be_ips[128];
  nrv_u16 mdc_port;
};
struct mdc_info_v1 {
  nrv_u16 mdc_id;
  char mdc_ips[32];
  char mdc_be_ips[32];
  nrv_u16 mdc_port;
};
#pragma pack(pop)
static_assert(sizeof(mdc_info) == 36 && sizeof(mdc_change) == 20, "version 0 MDC layout");
static_assert(sizeof(mdc_change_v52) == 68, "versioned MDC head");
static_assert(sizeof(mdc_info_v52_from_v1) == 644 && sizeof(mdc_info_v51_from_v1) == 260 &&
                  sizeof(mdc_info_v1) == 68,
              "versioned MDC records");

typedef enum { ADDR_FE = 0, ADDR_BE = 1 } ADDR_TYPE;

struct mdc_url_map_entry {
  nrv_u16 type;
  const char *key;
  ADDR_TYPE addrType;
};
struct mdc_url_map_entry_v52_t {
  nrv_u16 type;
  const char *section;
  const char *key;
  ADDR_TYPE addrType;
};

// 0 or DA_ERR_PARA (body shorter than 20 bytes, or 68 for a non-zero version with 64-byte addresses).
[[nodiscard]] int check_change_mdc_req(norvane_agent_req_hdr *p_req, nrv_u8 version);
// Converts and checks the version-0 body in place: 0 or DA_ERR_PARA.
[[nodiscard]] int change_mdc_msg_ntoh(norvane_agent_req_hdr *p_req);
// Reads the versioned head; *mdc_num records start at *offset. 0 or 1.
[[nodiscard]] int analyze_mdc_msg_v52(norvane_agent_req_hdr *p_req, mdc_change_v52 *head, int *mdc_num, int *offset);
// Widens mdc_num records at offset into out (mdc_num x 644 zeroed bytes) and converts them.
void change_mdc_msg_ntoh_v52(norvane_agent_req_hdr *p_req, int offset, mdc_info_v52_from_v1 *out, int mdc_num);
// "id:address:port" entries joined by commas into buff (len bytes). 0, or 1 when the URL does not fit
// (buff then holds nothing usable and must not be written).
[[nodiscard]] int dynamic_construct_mdc_url(const mdc_info *records, int num, char *buff, size_t len, ADDR_TYPE type);
[[nodiscard]] int dynamic_construct_mdc_url_v52(const mdc_info_v52_from_v1 *records, int num, char *buff, size_t len,
                                  ADDR_TYPE type);

int norvane_agent_change_mdc_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);      // v0
int norvane_agent_change_mdc_info_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // v1+

// ---- Key-management settings (3910) ----

#define KMS_CFG_TEXT_LEN 256
#define KMS_CFG_BODY_LEN 2004  // bytes after the address

struct kms_cfg_t {
  char manager_ip[16];
  char kms_scenario[KMS_CFG_TEXT_LEN];
  char kms_type[KMS_CFG_TEXT_LEN];
  char kms_address[KMS_CFG_TEXT_LEN];
  char iam_address[KMS_CFG_TEXT_LEN];
  char wqv_domain[KMS_CFG_TEXT_LEN];
  char wqv_xrole[KMS_CFG_TEXT_LEN];
  char wqv_account[KMS_CFG_TEXT_LEN];
  char wqv_passwd[KMS_CFG_TEXT_LEN];  // secret: never logged
  nrv_u16 kms_port;
  nrv_u16 iam_port;
};
// The short form lies over the record; the body ends inside wqv_passwd.
static_assert(BodyLayoutSize(kKmsCfgBody, 0) == sizeof(kms_cfg_t::manager_ip) + KMS_CFG_BODY_LEN &&
              BodyFieldSize(kKmsCfgFields[0], 0) == sizeof(kms_cfg_t::manager_ip) &&
              BodyFieldOffset(kKmsCfgBody, 1, 0) == offsetof(kms_cfg_t, kms_scenario) &&
              BodyFieldSize(kKmsCfgFields[1], 0) == sizeof(kms_cfg_t::kms_scenario) &&
              BodyFieldOffset(kKmsCfgBody, 2, 0) == offsetof(kms_cfg_t, kms_type) &&
              BodyFieldSize(kKmsCfgFields[2], 0) == sizeof(kms_cfg_t::kms_type) &&
              BodyFieldOffset(kKmsCfgBody, 3, 0) == offsetof(kms_cfg_t, kms_address) &&
              BodyFieldSize(kKmsCfgFields[3], 0) == sizeof(kms_cfg_t::kms_address) &&
              BodyFieldOffset(kKmsCfgBody, 4, 0) == offsetof(kms_cfg_t, iam_address) &&
              BodyFieldSize(kKmsCfgFields[4], 0) == sizeof(kms_cfg_t::iam_address) &&
              BodyFieldOffset(kKmsCfgBody, 5, 0) == offsetof(kms_cfg_t, wqv_domain) &&
              BodyFieldSize(kKmsCfgFields[5], 0) == sizeof(kms_cfg_t::wqv_domain) &&
              BodyFieldOffset(kKmsCfgBody, 6, 0) == offsetof(kms_cfg_t, wqv_xrole) &&
              BodyFieldSize(kKmsCfgFields[6], 0) == sizeof(kms_cfg_t::wqv_xrole) &&
              BodyFieldOffset(kKmsCfgBody, 7, 0) == offsetof(kms_cfg_t, wqv_account) &&
              BodyFieldSize(kKmsCfgFields[7], 0) == sizeof(kms_cfg_t::wqv_account) &&
              BodyFieldOffset(kKmsCfgBody, 8, 0) == offsetof(kms_cfg_t, wqv_passwd) &&
              BodyFieldSize(kKmsCfgFields[8], 0) <= sizeof(kms_cfg_t::wqv_passwd));

// Writes the ten keys into section "NRV_MID_VBS" of the existing VBS configuration file. 0 or
// DA_ERR_WRITE_NORVANE_FILE (keys before a failing one stay written).
[[nodiscard]] int write_kms_cfg_to_file(kms_cfg_t *kms_cfg);
int norvane_agent_kms_cfg_update(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// ---- Certificate updates (3911, 3924) ----

typedef enum { UVO_SSL_ROOT = 0, UVO_SSL_SELF = 1, CERT_NUM = 2 } cert_type_t;

#define CERT_PATH_LEN 256
#define CERT_PASSWD_LEN 256

#pragma pack(push, 1)
struct cert_t {
  nrv_u32 type;  // cert_type_t
  char cert_encryped_passwd[CERT_PASSWD_LEN];
};
struct cert_update_info_t {  // long form; the short form has a 16-byte address
  char manager_ip[64];
  char zip_path[CERT_PATH_LEN];
  char reserved[256];
  nrv_u32 cert_num;
  cert_t certs[CERT_NUM];
};
struct cert_update_service_info_t {
  char zip_path[CERT_PATH_LEN];
  char install_path[CERT_PATH_LEN];
  nrv_u32 domain_id;
  char reserved[256];
  char service_type[64];
  char cert_encryped_passwd[CERT_PASSWD_LEN];
};
#pragma pack(pop)
static_assert(sizeof(cert_t) == 260, "certificate entry");
static_assert(sizeof(cert_update_info_t) == 1100, "agent certificate request, long form");
static_assert(sizeof(cert_update_service_info_t) == 1092, "service certificate request");
// The agent's request is the record with the address in its long form (message version 42 on).
static_assert(BodyLayoutSize(kCertUpdateBody, 42) == sizeof(cert_update_info_t) &&
              BodyFieldSize(kCertUpdateFields[0], 42) == sizeof(cert_update_info_t::manager_ip) &&
              BodyFieldOffset(kCertUpdateBody, 1, 42) == offsetof(cert_update_info_t, zip_path) &&
              BodyFieldSize(kCertUpdateFields[1], 42) == sizeof(cert_update_info_t::zip_path) &&
              BodyFieldOffset(kCertUpdateBody, 2, 42) == offsetof(cert_update_info_t, reserved) &&
              BodyFieldSize(kCertUpdateFields[2], 42) == sizeof(cert_update_info_t::reserved) &&
              BodyFieldOffset(kCertUpdateBody, 3, 42) == offsetof(cert_update_info_t, cert_num) &&
              BodyFieldSize(kCertUpdateFields[3], 42) == sizeof(cert_update_info_t::cert_num) &&
              BodyFieldOffset(kCertUpdateBody, 4, 42) == offsetof(cert_update_info_t, certs[0].type) &&
              BodyFieldSize(kCertUpdateFields[4], 42) == sizeof(cert_t::type) &&
              BodyFieldOffset(kCertUpdateBody, 5, 42) == offsetof(cert_update_info_t, certs[0].cert_encryped_passwd) &&
              BodyFieldSize(kCertUpdateFields[5], 42) == sizeof(cert_t::cert_encryped_passwd) &&
              BodyFieldOffset(kCertUpdateBody, 6, 42) == offsetof(cert_update_info_t, certs[1].type) &&
              BodyFieldSize(kCertUpdateFields[6], 42) == sizeof(cert_t::type) &&
              BodyFieldOffset(kCertUpdateBody, 7, 42) == offsetof(cert_update_info_t, certs[1].cert_encryped_passwd) &&
              BodyFieldSize(kCertUpdateFields[7], 42) == sizeof(cert_t::cert_encryped_passwd));
static_assert(BodyLayoutSize(kServiceCertUpdateBody, 0) == sizeof(cert_update_service_info_t) &&
              BodyFieldSize(kServiceCertUpdateFields[0], 0) == sizeof(cert_update_service_info_t::zip_path) &&
              BodyFieldOffset(kServiceCertUpdateBody, 1, 0) == offsetof(cert_update_service_info_t, install_path) &&
              BodyFieldSize(kServiceCertUpdateFields[1], 0) == sizeof(cert_update_service_info_t::install_path) &&
              BodyFieldOffset(kServiceCertUpdateBody, 2, 0) == offsetof(cert_update_service_info_t, domain_id) &&
              BodyFieldSize(kServiceCertUpdateFields[2], 0) == sizeof(cert_update_service_info_t::domain_id) &&
              BodyFieldOffset(kServiceCertUpdateBody, 3, 0) == offsetof(cert_update_service_info_t, reserved) &&
              BodyFieldSize(kServiceCertUpdateFields[3], 0) == sizeof(cert_update_service_info_t::reserved) &&
              BodyFieldOffset(kServiceCertUpdateBody, 4, 0) == offsetof(cert_update_service_info_t, service_type) &&
              BodyFieldSize(kServiceCertUpdateFields[4], 0) == sizeof(cert_update_service_info_t::service_type) &&
              BodyFieldOffset(kServiceCertUpdateBody, 5, 0) == offsetof(cert_update_service_info_t, cert_encryped_passwd) &&
              BodyFieldSize(kServiceCertUpdateFields[5], 0) == sizeof(cert_update_service_info_t::cert_encryped_passwd));

inline constexpr int CERT_UPDATE_INFO_SHORT_LEN = 1052;

// 0 or 1.
[[nodiscard]] int cert_update_unzip_file(char *zip_path);
[[nodiscard]] int cert_update_action(cert_t *cert);
[[nodiscard]] int cert_update_uvo_ssl_self(const char *cert_encryped_passwd);
[[nodiscard]] int cert_update_unzip_service_file(cert_update_service_info_t *info);
[[nodiscard]] int cert_update_service_action(cert_update_service_info_t *info);

int norvane_agent_cert_update(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);    // 3911
int norvane_service_cert_update(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 3924

// ---- Services of neighbouring subsystems used above (their owners' folders don't exist yet) ----

// Writes the network sub-health monitor switch ("0" off, "1" on) into the 48-byte value. 0, or 1 for a
// null argument. The switch comes from "enable_sub_health_monitor" of conf/network.cfg (default 1)
// until setNetSubhealthSwitchValue sets it.
[[nodiscard]] int get_net_subhealth_switch(const char *key, char *value);
// Stores 0 or 1 (0); any other value is refused (1). The device monitor is not told.
[[nodiscard]] int setNetSubhealthSwitchValue(int value);
// The switch as it stands (the configured value until one was stored): 0 off, 1 on. With
// setNetSubhealthSwitchDisable the network configuration commands suspend sub-health monitoring
// around a change and restore the saved value afterwards.
int getNetSubhealthSwitchValue();
void setNetSubhealthSwitchDisable();

// 0 when path (product form, at most len bytes) lies under "/opt/norvane/service/", holds no
// injection character and no '.'; 1 otherwise.
[[nodiscard]] int check_service_install_path(const char *path, nrv_u32 len);
// Runs component_process_monitor.sh set_authority <install dir of the component> <path> (10 s). The
// install dir is "installDir" of section "<type>_cluster" in conf/componentConfig/component_deploy.cfg.
// 0, or 1 when the type has no install dir or the script fails.
[[nodiscard]] int set_service_paths_authority(const char *component_type, const char *path);
