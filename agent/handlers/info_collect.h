// Information collection: the management service has logs and metadata backups packed and sent to its
// FTP server (0x459, 0x45a, 0xb23) or a backup fetched from there (0x83a). The product's handle script
// does the work; the agent checks the JSON body, passes every member as one argument and hands the FTP
// password (and, with the encryption switch on, the key pass phrase) to the script on its standard
// input only. Every buffer that held a secret is overwritten three times on every path.
// Synchronous handlers of op_func; they keep no state.
#pragma once

#include <stddef.h>

#include "utility/nrv_req.h"
#include "utility/oru_shell.h"

struct cJSON;

// 1 when "rsa_switch" of conf/pmi.cfg is a non-zero number, or cannot be read; 0 when it is 0.
int get_rsa_switch();
// The collection key's pass phrase into answer->value (deciphered from the script's text, else derived
// by the script from the old domain's master key). 0, or 1 (answer->value wiped).
int agent_info_collect_way_analysis(shell_rsp *answer);

// Member checks. A JSON string with a value.
bool IsJsonStrInfoValid(const cJSON *member);
// The node's manager address or one of its VBS clusters' manager addresses.
bool IsUviIpValid(const cJSON *member);
// Non-empty and holding one of the allowed backup name patterns.
bool verify_reg_in_collect_file_req(const char *reg);
// Exactly one of the metadata backup folders.
bool verify_metadata_path_in_collect_file_req(const char *src);
bool IsMetadataPathValid(const cJSON *member);
bool IsCollectFileJsonValid(const cJSON *json);
bool IsCollectViewLogJsonValid(const cJSON *json);
bool IsGetBackupJsonInfoValid(const cJSON *json);
// Copies "ftpNorvanePasswd" into buf (size bytes with its NUL), then wipes it in the JSON three times.
// 0, or 1 (not a string, or too long; a string is wiped all the same).
int GetFtpPwdFromJson(cJSON *json, char *buf, size_t size);
// The private text of a collection: the password, or "<password>@@@<pass phrase>" with the switch on.
// Wipes the JSON's password. 0, or 1 (private text wiped).
int GetCollectionFtpParam(cJSON *json, char *priv, size_t size);

// 0x459, 0x45a, 0xb23, 0x83a: status 0, DA_ERR_PARA, DA_ERR_MALLOC_FAIL (body not JSON), DA_FAIL
// (0xb23 without a pass phrase) or the script's status; never a body. Return 0.
int agent_file_collect(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int agent_view_log_collect(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int agent_private_log_collect(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int agent_get_backup_from_uvi(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
