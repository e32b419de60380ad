// Metadata backups. Label and address reach the script each as one quoted argument, after the
// injection check the management service relies on.
#include "handlers/metadata_backup.h"

#include <inttypes.h>
#include <string.h>

#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

// analyze_backup_req looks up the request type here, so each code may appear only once. The second
// column becomes the first word after the script name. The MDC code 0x434 has no row because its
// handler is norvane_agent_bakup_mdc_metadata.
const bakup_metadata_para backup_metadata_types[BACKUP_METADATA_TYPE_NUM] = {
    {0x435, "vbs_meta_bakup", "vbs"},
    {0x780, "backup_ccdb", "ccdb"},
    {0xB13, "backup_zk", "zk"},
    {0xB15, "backup_ccdbx", "ccdbx"},
};

namespace {

// Both handlers use this label width. The assertion in the header keeps the generic body's label
// as wide as the MDC one.
constexpr nrv_u32 kBackupLabelLen = kMdcBackupFields[0].size;
// 64 label bytes plus 8 sequence bytes make 72, the shortest MDC body accepted.
constexpr nrv_u32 kMdcBodyLen = BodyLayoutSize(kMdcBackupBody, 0);
constexpr int kBackupTimeout = 600;

// Runs the handle script with its quoted words; DA_ERR_RUN_SHELL when a word cannot be passed.
int RunBackupHandle(const std::string &words, std::string *cmd) {
  // If the directory lookup fails, cmd stays untouched, so the caller's error line shows an empty
  // command.
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return DA_ERR_RUN_SHELL;
  *cmd = std::string(dir) + "norvane_agent_handle.sh " + words;
  shell_rsp rsp{};
  shell_operate(cmd->c_str(), &rsp, kBackupTimeout);
  return rsp.status;
}

// Stops at the first NUL or after max bytes, so unterminated input is fine. Callers pass the field
// width minus one: a 64-byte label without NUL yields 63 characters.
std::string Text(const uint8_t *p, size_t max) { return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), max)); }

}  // namespace

int trans_errorcode_for_bakup_mdc_metadata(int status) {
  // The order matters: status n takes entry n - 1, so 4 gives NRV_ZMT_LABEL_ALREADY_EXIST_ERROR.
  // An entry inserted in the middle would shift all the later codes.
  static constexpr int kCodes[] = {
      NRV_ZMT_INTERNAL_ERROR,           NRV_ZMT_ARGUMENTS_ERROR,           NRV_ZMT_DIR_NOT_EXIST_ERROR,
      NRV_ZMT_LABEL_ALREADY_EXIST_ERROR, NRV_ZMT_CONNECT_ZK_ERROR,          NRV_ZMT_GET_METADATA_FROM_ZK_ERROR,
      NRV_ZMT_PUT_METADATA_TO_ZK_ERROR, NRV_ZMT_LABEL_NOT_EXIST_ERROR,     NRV_ZMT_POOL_ID_NOT_MATCH_ERROR,
      NRV_ZMT_VIEW_FILE_NOT_EXIST_ERROR, NRV_ZMT_BAKFILE_CRC_CHECK_ERROR,  NRV_ZMT_VIEW_FILE_NOT_CORRECT_ERROR,
  };
  // Both bounds guard the index, so 0, negative values and 13 fall through to the general code.
  if (status >= 1 && status <= static_cast<int>(sizeof kCodes / sizeof kCodes[0])) return kCodes[status - 1];
  return DA_ERR_BACKUP_MDC_METADATA_FAIL;
}

int trans_errorcode_for_bakup_vbs_metadata(int status) {
  // Statuses 1 to 4 have no case of their own and take the default, as does DA_ERR_RUN_SHELL
  // unless it equals a listed number.
  switch (status) {
    case 5: return NRV_VBS_POOL_SOME_NOT_READY;
    case 6: return NRV_VBS_INPUT_LABLE_EXIST;
    case 7: return NRV_VBS_BACKUP_LABLE_INVALID;
    case 8: return NRV_VBS_BACKUP_GET_RESPONSE_FAILED;
    case 9: return NRV_VBS_BACKUP_WRITE_FILE_FAILED;
    case 10: return NRV_VBS_BACKUP_EXEC_SHELL_FAILED;
    case 255: return NRV_VBS_BACKUP_INTERNAL_ERROR;
    default: return DA_ERR_BACKUP_VBS_METADATA_FAIL;
  }
}

int norvane_agent_bakup_mdc_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  // Only this failure shows in the return value. Later ones return 0 and put their code in
  // p_rsp->status.
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start norvane_agent_bakup_mdc_metadata.");
  // Cleared before the first early exit, so no path leaves an old body in the answer.
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  // A null value counts as length 0, which lets the single comparison below refuse it too.
  nrv_u32 len = p_req->value == nullptr ? 0 : p_req->length;
  if (len < kMdcBodyLen) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", len);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  std::string label = Text(p_req->value, kBackupLabelLen - 1);
  // The check sees the plain text, before quoting adds characters of its own. A '$' is refused
  // here, while a blank or a single quote passes and is left to the quoting.
  if (command_parameter_check(label.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    p_rsp->status = DA_FAIL;
    return 0;
  }
  int64_t sequence = 0;
  // Copied bytewise because a position inside the body need not be aligned for an int64_t.
  memcpy(&sequence, p_req->value + kBackupLabelLen, sizeof sequence);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_bakup_mdc_metadata label:[%s].", label.c_str());
  std::string quoted = OruShellQuote(label);
  std::string cmd;
  // An empty result from the quoting means the label cannot be passed, so the script is not
  // started. That status then goes through the same translation as a script status.
  int status = quoted.empty() ? DA_ERR_RUN_SHELL
                              : RunBackupHandle("zk_metadata_tool backup " + quoted + " " + std::to_string(sequence), &cmd);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", cmd.c_str());
    status = trans_errorcode_for_bakup_mdc_metadata(status);
  }
  p_rsp->status = status;
  return 0;
}

// The outputs for the sub-command and log name are written only on success, but ip_len is already
// set when the length check fails, because the log line needs it.
int analyze_backup_req(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, const char **shell_function_name,
                       const char **backup_type, nrv_u32 *ip_len) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start analyze backup req.");
  const bakup_metadata_para *row = nullptr;
  for (const bakup_metadata_para &r : backup_metadata_types) {
    if (r.req_type == p_req->type) row = &r;
  }
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->type=0x%x is wrong, only support vbs, ccdb, ccdbx, zk.", static_cast<unsigned>(p_req->type));
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  // The four codes share one body.
  *ip_len = BodyFieldSize(kMetadataBackupFields[0], p_req->version);
  nrv_u32 len = p_req->value == nullptr ? 0 : p_req->length;
  // The minimum depends on the version: 16 + 64 + 8 = 88 bytes for version 41, and 64 + 64 + 8 =
  // 136 for version 42.
  if (len < BodyLayoutSize(kCcdbBackupBody, p_req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->length=%d is less than ip_len=%d and label length", static_cast<int>(len),
            static_cast<int>(*ip_len));
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  *shell_function_name = row->shell_function_name;
  *backup_type = row->backup_type;
  return 0;
}

int norvane_agent_bakup_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start norvane_agent_bakup_metadata.");
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  const char *function = nullptr;
  const char *type = nullptr;
  nrv_u32 ip_len = 0;
  // The status is already in the answer at this point, so returning 0 is enough.
  if (analyze_backup_req(p_req, p_rsp, &function, &type, &ip_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze backup req is wrong.");
    return 0;
  }
  std::string ip = Text(p_req->value, ip_len - 1);
  // The label starts right behind the address, so its offset moves with the version: 16 or 64. The
  // length check in analyze_backup_req covers this read and the sequence below.
  std::string label = Text(p_req->value + ip_len, kBackupLabelLen - 1);
  int64_t sequence = 0;
  memcpy(&sequence, p_req->value + ip_len + kBackupLabelLen, sizeof sequence);
  if (command_parameter_check(ip.c_str()) != 0 || command_parameter_check(label.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO,
          "norvane_agent_bakup_metadata type:[%s], label:[%s],manager_ip:[%s],current_sequence:[%" PRId64 "].", type,
          label.c_str(), ip.c_str(), sequence);
  std::string qip = OruShellQuote(ip);
  std::string qlabel = OruShellQuote(label);
  std::string cmd;
  int status = (qip.empty() || qlabel.empty())
                   ? DA_ERR_RUN_SHELL
                   : RunBackupHandle(std::string(function) + " " + qip + " " + qlabel + " " + std::to_string(sequence), &cmd);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", cmd.c_str());
    // Only VBS statuses are translated. The other three types answer with the script's own number,
    // so a ZooKeeper status 7 stays 7.
    if (p_req->type == 0x435) status = trans_errorcode_for_bakup_vbs_metadata(status);
  }
  p_rsp->status = status;
  return 0;
}
