// The account local scripts log in to the node's BMC with: the account file conf/bmc_accout.cfg
// ("accout=", the enciphered "password=" of key domain 50, "status=0"), the management commands that
// store a pushed password (0xb21), change the password on the BMC (0xb310) and ask the BMC for the
// chassis id (0xb19), and the reader the temperature services use.
//
// A plain password never reaches a command line or a log line: scripts get the account text (user,
// byte 0x1F, password...) on standard input, and every plain copy is wiped (three passes of zeros)
// before it is freed, on every path.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

#define BMC_ACCOUNT_FILE "bmc_accout.cfg"  // under the agent's conf/
#define BMC_KEY_DOMAIN 50
#define BMC_ACCOUNT_SEP '\x1f'
#define BMC_USER_LEN 64
#define BMC_PWD_LEN 256
#define BMC_SYNC_PWD_BODY_LEN (BMC_USER_LEN + BMC_PWD_LEN)  // 0xb21: user, cipher text
#define BMC_ACCOUNT_TEXT_LEN 256
#define BMC_CHASSIS_ACCOUNT_LEN 1024
#define BMC_CHASSIS_RSP_LEN 16
#define BMC_MODIFY_RSP_LEN 68
#define BMC_CAUSE_MIN 1
#define BMC_CAUSE_MAX 20
#define BMC_CAUSE_DEFAULT 5

#pragma pack(push, 1)
// 0xb310's body: both passwords in the enciphered text form.
struct ModifyLumacPwdInfo {
  char username[BMC_USER_LEN];
  char curPwd[BMC_PWD_LEN];
  char newPwd[BMC_PWD_LEN];
};
#pragma pack(pop)
static_assert(sizeof(ModifyLumacPwdInfo) == 576, "0xb310 body is 576 bytes");
static_assert(BodyLayoutSize(kModifyLumacPwdBody, 0) == sizeof(ModifyLumacPwdInfo) &&
              BodyFieldSize(kModifyLumacPwdFields[0], 0) == sizeof(ModifyLumacPwdInfo::username) &&
              BodyFieldOffset(kModifyLumacPwdBody, 1, 0) == offsetof(ModifyLumacPwdInfo, curPwd) &&
              BodyFieldSize(kModifyLumacPwdFields[1], 0) == sizeof(ModifyLumacPwdInfo::curPwd) &&
              BodyFieldOffset(kModifyLumacPwdBody, 2, 0) == offsetof(ModifyLumacPwdInfo, newPwd) &&
              BodyFieldSize(kModifyLumacPwdFields[2], 0) == sizeof(ModifyLumacPwdInfo::newPwd));
static_assert(BodyLayoutSize(kSyncBmcPwdBody, 0) == BMC_SYNC_PWD_BODY_LEN &&
              BodyFieldSize(kSyncBmcPwdFields[0], 0) == BMC_USER_LEN &&
              BodyFieldSize(kSyncBmcPwdFields[1], 0) == BMC_PWD_LEN);

// Writes the account file (user, cipher text as given, status 0) through a temporary file renamed over
// the old one, mode 0600: a reader never finds it half written and a failed write keeps the old file.
// 0, or 1.
int SyncBmcNewPwd2Cfg(const char *username, const char *pwd);

// Writes "<account>\x1f<plain password>" into bmcAct (actLen bytes with the terminator). 0, or 1 (no
// file, no key, no decryption, too long: bmcAct is then wiped).
int agent_get_bmc_accout_and_pwd(char *bmcAct, size_t actLen);

// "<user>\x1f<current>\x1f<new>" with both passwords decrypted, into accountInfo. 0, or 1.
int BuildAccountInfo(ModifyLumacPwdInfo *userInfo, char *accountInfo, int maxSize);

// Changes the password on the BMC through the REST script. 0, DA_ERR_INNER_ERROR, or
// DA_ERR_LUMAC_INNER_ERROR with the script's result in *lumacErrCode.
int RevokeModifyLumacPassword(ModifyLumacPwdInfo *userInfo, int *lumacErrCode);

// The 68-byte 0xb310 failure body's cause: within 1..20, else 5.
int BmcErrorCause(int code);

int query_chassisId_from_redfish(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xb19
int sync_bmc_new_password(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);         // 0xb21
int ModifyLumacPassword(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xb310
