// Volume attach and detach through the handle script; the refresh script keeps the node's record.
#include "handlers/volume_attach.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kVolumeScriptTimeout = 600;
constexpr const char *kStateAttached = "2";
constexpr const char *kStateDetached = "3";

// "<script folder><script> <words...>", each word quoted into one argument; empty when a word is
// refused or the folder is unknown.
std::string ScriptLine(const char *script, std::initializer_list<std::string_view> words) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  std::string cmd = std::string(dir) + script;
  for (std::string_view w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return "";
    cmd += ' ';
    cmd += q;
  }
  return cmd;
}

// Runs a script line; an unbuildable line counts as a script that did not run.
void RunScript(const std::string &cmd, shell_rsp *sh) {
  memset(sh, 0, sizeof(*sh));
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "script command can not be built");
    sh->status = DA_ERR_RUN_SHELL;
    return;
  }
  shell_operate(cmd.c_str(), sh, kVolumeScriptTimeout);
}

// "attach_volume" / "detach_volume" of the handle script.
void HandleVolume(const char *op, const st_volume_info &volume, shell_rsp *sh) {
  RunScript(ScriptLine("norvane_agent_handle.sh", {op, volume.vol_name, volume.manager_ip}), sh);
}

// Records the volume's state through the refresh script; a failure is only logged, it never changes
// the answer.
void write_volume_info_to_file(const char *state, const st_volume_info &volume) {
  shell_rsp sh;
  RunScript(ScriptLine("norvane_agent_refresh_volume.sh", {volume.manager_ip, volume.vol_name, state}), &sh);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "excute script refresh volume info failed- status=%d, value=%s", sh.status, sh.value);
    return;
  }
  ORU_LOG(ORU_LOG_DEBUG, "volume write to file success");
}

// The detach and its record: the status of the handle script. A volume that is not attached is
// recorded too, so the node's record does not keep it.
int DetachVolume(const st_volume_info &volume) {
  shell_rsp sh;
  HandleVolume("detach_volume", volume, &sh);
  if (sh.status == 0 || sh.status == DA_ERR_VOLUME_NOT_ATTACHED) write_volume_info_to_file(kStateDetached, volume);
  if (sh.status != 0) ORU_LOG(ORU_LOG_ERROR, "detach volume fail. error code=%d", sh.status);
  return sh.status;
}

}  // namespace

int norvane_agent_attach_volume(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_attach_volume start.");
  st_volume_info volume;
  if (analyze_volume_info(req, &volume) != 0) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "attach volume:type=0x%x, ip=%s volname=%s", static_cast<unsigned>(req->type),
          volume.manager_ip, volume.vol_name);
  shell_rsp sh;
  HandleVolume("attach_volume", volume, &sh);
  if (sh.status != 0 && sh.status != DA_ERR_VOLUME_HAVE_ATTACHED) {
    ORU_LOG(ORU_LOG_ERROR, "attach volume shell(%s) failed. error code=%d.", volume.vol_name, sh.status);
    rsp->status = sh.status;
    return 0;
  }
  rsp->status = sh.status;
  write_volume_info_to_file(kStateAttached, volume);
  auto *body = static_cast<uint8_t *>(calloc(1, ATTACH_VOLUME_RSP_LEN));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  // The device name fills at most its field; the bytes after it stay zero.
  memcpy(body + ATTACH_VOLUME_DEV_NAME_OFFSET, sh.value, strnlen(sh.value, ATTACH_VOLUME_DEV_NAME_LEN));
  rsp->value = body;
  rsp->length = ATTACH_VOLUME_RSP_LEN;
  ORU_LOG(ORU_LOG_INFO, "dev_name=%.128s", sh.value);
  return 0;
}

int norvane_agent_detach_volume(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_detach_volume start");
  st_volume_info volume;
  if (analyze_volume_info(req, &volume) != 0) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "detach volume:type=0x%x,ip=%s,name=%s", static_cast<unsigned>(req->type),
          volume.manager_ip, volume.vol_name);
  rsp->status = DetachVolume(volume);
  return 0;
}

int sdi_volume_handle(int cmd_type, norvane_agent_req_hdr *req) {
  ORU_LOG(ORU_LOG_INFO, "sdi_volume_handle start");
  st_volume_info volume;
  int ret = analyze_volume_info(req, &volume);
  if (ret != 0) return ret;
  const char *op = nullptr;
  if (cmd_type == 137) {
    op = "attach";
  } else if (cmd_type == 139) {
    op = "detach";
  } else {
    ORU_LOG(ORU_LOG_ERROR, "cmd is not supported, cmd_type=%d", cmd_type);
    return 1;
  }
  shell_rsp sh;
  RunScript(ScriptLine("norvane_sdi_handle.sh", {op, volume.vol_name, volume.manager_ip, "0"}), &sh);
  if (sh.status != 0) ORU_LOG(ORU_LOG_ERROR, "map vol failed, err_code=%d, cmd_type=%d", sh.status, cmd_type);
  return sh.status;
}

int sdi_detach_vol(norvane_agent_req_hdr *req) {
  st_volume_info volume;
  int ret = analyze_volume_info(req, &volume);
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_INFO, "detach volume:type=0x%x,ip=%s,name=%s", 139U, volume.manager_ip, volume.vol_name);
  return DetachVolume(volume) == 0 ? 0 : 1;
}
