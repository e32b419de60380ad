// The monitor configuration's two commands: 0xF86 (write the file, run the script) and 0xF87 (return
// the VBS's file).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "report/perf_mon_cfg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

// The format must contain exactly one %s, as the two path patterns in the header do. The 64 extra
// bytes leave room for the fixed part, which is 23 characters in "/conf/perf_stat.cfg.new". The
// result is copied into a string, so the local buffer does not escape.
std::string PerfStatPath(const char *format, const char *dir) {
  char path[ORU_DIR_LEN + 64];
  snprintf(path, sizeof path, format, dir);
  return path;
}

// The script's result as the management service knows it.
int32_t PerfStatScriptStatus(int32_t result) {
  // Called for non-zero results. 4 and 5 are the script's two limit errors and keep a status of
  // their own; any other value, such as 1, becomes the general parameter error.
  switch (result) {
    case 4:
      return DA_ERR_PERFORMANCE_MONITOR_INI_EXCEED_MAX;
    case 5:
      return DA_ERR_PERFORMANCE_MONITOR_LUN_EXCEED_MAX;
    default:
      return DA_ERR_PARA;
  }
}

}  // namespace

int WriteVbsPerfStatConfigFile(const uint8_t *value, uint32_t length) {
  // Checked before the file is opened, so a body too short for the 4-byte LUN count leaves an
  // earlier file as it was.
  if (value == nullptr || length <= 3) {
    ORU_LOG(ORU_LOG_ERROR, "invalid value length: %u", length);
    return DA_ERR_PARA;
  }
  const std::string path = PerfStatPath(PERF_STAT_CFG_NEW_FILE, g_uvi_agent_dir);
  // Opening with "w" empties an existing file at once, so from here on the old content is lost
  // even if the body is refused. The "e" sets close-on-exec, which keeps the descriptor out of
  // programs started meanwhile by other threads.
  FILE *file = fopen(path.c_str(), "we");
  if (file == nullptr) {
    // errno is saved first because the calls that follow may change it.
    int err = errno;
    char text[128];
    if (oru_strerror(err, text, sizeof text) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "open file [%s] failed - error number = %d, error string = %s", path.c_str(), err, text);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "open file [%s] failed - error number = %d, no errno despcrition", path.c_str(), err);
    }
    return DA_FAIL;
  }
  int rc = vbs_perf_stat_write_body(file, value, length);
  // A file that did not reach the disk whole is no configuration either.
  if (fflush(file) != 0 && rc == 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file failed!");
    rc = DA_ERR_PARA;
  }
  // fclose stands first in the condition so that the stream is closed on every path, including
  // after an earlier failure. The rc == 0 part keeps the first error from being replaced.
  if (fclose(file) != 0 && rc == 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file failed!");
    rc = DA_ERR_PARA;
  }
  // Done after the close, and for a refused body and a failed write alike, so the script cannot
  // pick up half a configuration.
  if (rc != 0) (void)unlink(path.c_str());
  return rc;
}

// Needs a valid p_rsp; configVbsPerfStat has checked it. The calling thread waits for the script,
// for which a limit of 300 seconds is passed.
int OperateVbsPerfStatConf(int32_t operate_type, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start operate(%d) vbs performance cfg", operate_type);
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) {
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  char cmd[ORU_DIR_LEN + 64];
  // The directory and the script name are joined without a separator, so the directory has to end
  // in a slash. For type 11 the command ends in "operate_perf_stat_cfg.sh 11".
  snprintf(cmd, sizeof cmd, "%s%s %d", dir, PERF_STAT_CFG_SCRIPT, operate_type);
  ORU_LOG(ORU_LOG_INFO, "command is %s.", cmd);
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, PERF_STAT_CFG_SCRIPT_TIMEOUT_S);
  if (rsp.status == 0) {
    p_rsp->status = 0;
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "excute command(%s) fail(result %d, timeout %ds)!", cmd, rsp.status,
          PERF_STAT_CFG_SCRIPT_TIMEOUT_S);
  p_rsp->status = PerfStatScriptStatus(rsp.status);
  return 1;
}

// The body starts with a 4-byte operate type; the write types have the LUN and initiator lists
// behind it. A missing header or body returns 1 with the answer untouched, while later failures
// also set the status.
int configVbsPerfStat(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param %s", p_req == nullptr ? "p_req" : p_rsp == nullptr ? "p_rsp" : "p_req->value");
    return 1;
  }
  // The answer is reset before the first check that can fail on content, so an error answer
  // carries no body length.
  p_rsp->status = 0;
  p_rsp->length = 0;
  // Four bytes are the minimum, the type alone, which is all that type 10 needs. A write type with
  // nothing behind it passes here and is refused by WriteVbsPerfStatConfigFile.
  if (p_req->length <= 3) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u", p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  int32_t type;
  // Copied rather than read through a cast pointer, because the body need not be aligned for an
  // int32_t. The bytes are taken in the host's order.
  memcpy(&type, p_req->value, sizeof type);
  switch (type) {
    case PERF_STAT_OP_WRITE_0:
    case PERF_STAT_OP_WRITE_1:
    case PERF_STAT_OP_WRITE_11: {
      // The subtraction cannot wrap, since the length is at least 4 at this point.
      int rc = WriteVbsPerfStatConfigFile(p_req->value + sizeof type, p_req->length - static_cast<uint32_t>(sizeof type));
      if (rc != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write vbs perf stat config file failed: %d", rc);
        p_rsp->status = rc;
        return 1;
      }
      ORU_LOG(ORU_LOG_INFO, "norvane agent start opreate cfg");
      break;
    }
    // Leaves the file alone and lets the script work with what is there.
    case PERF_STAT_OP_SCRIPT_ONLY:
      break;
    default:
      ORU_LOG(ORU_LOG_ERROR, "operate type(%d) not support!", type);
      p_rsp->status = DA_ERR_PARA;
      return 1;
  }
  return OperateVbsPerfStatConf(type, p_rsp);
}

int queryVbsPerfStatConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "configVbsPerfStat input pointer empty");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  // The deleter is free because the buffer comes from malloc; it is released on every return
  // below.
  std::unique_ptr<char, void (*)(void *)> buf(static_cast<char *>(malloc(MAX_FILE_SIZE)), free);
  if (!buf) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  const std::string path = PerfStatPath(PERF_STAT_CFG_VBS_FILE, g_vbs_dir);
  int size = 0;
  int rc;
  {
    // The block ends right after the read, so the lock is not held while the answer is allocated
    // and copied.
    ConfFileLock lock;
    rc = load_ini_file(path.c_str(), buf.get(), &size);
  }
  if (rc != 0 || size <= 0) {
    ORU_LOG(ORU_LOG_DEBUG, "load perf config failed.");
    return 0;
  }
  // The answer gets a block of its own, of the file's exact size. It comes from malloc and passes
  // to the answer header, so whoever consumes the answer releases it with free.
  auto *body = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
  if (body == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc message body to save conf failed.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  memcpy(body, buf.get(), static_cast<size_t>(size));
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(size);
  ORU_LOG(ORU_LOG_INFO, "query VbsPerfStatConfig success");
  return 0;
}
