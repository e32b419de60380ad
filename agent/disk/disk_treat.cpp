#include "disk/disk_treat.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "disk/dido_media.h"
#include "disk/dido_usr.h"
#include "disk/disk_identity.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kScriptTimeoutS = 600;
constexpr int kFormatAlreadyA = -20;
constexpr int kFormatAlreadyB = -21;
constexpr size_t kCacheListLen = 4096;
constexpr size_t kMaxAllocBytes = 16u * 1024 * 1024;

std::mutex g_treat_limits_mutex;
DiskTreatLimits g_treat_limits;

DiskTreatLimits TreatLimitsNow() {
  std::lock_guard<std::mutex> lock(g_treat_limits_mutex);
  return g_treat_limits;
}

bool TreatOk(int code) { return code == 0 || code == kFormatAlreadyA || code == kFormatAlreadyB; }

std::string PersistenceScript(const char *rel) { return std::string(g_uvo_p_dir) + rel; }

// The existence check of both treatments: 0 go on, 1 nothing to treat (success), -1 failed.
int Exists(const char *esn, const char *who) {
  int ret = check_disk_exist_by_esn(esn);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "%s check disk esn(%s) don't exist", who, esn);
    return 1;
  }
  if (ret != 2) {
    ORU_LOG(ORU_LOG_ERROR, "%s check disk esn(%s) failed", who, esn);
    return -1;
  }
  return 0;
}

// Runs format_ssd.sh format <esn> [flag]: the script's code, or 1 when the line cannot be built.
int Format(const char *esn, const int *flag, std::string *cmd) {
  std::string quoted = OruShellQuote(esn);
  if (quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  *cmd = PersistenceScript("/agent/script/format_ssd.sh") + " format " + quoted;
  shell_rsp rsp{};
  if (flag == nullptr) {
    shell_operate_by_component(cmd->c_str(), &rsp, kScriptTimeoutS);
  } else {
    *cmd += " " + std::to_string(*flag);
    shell_operate(cmd->c_str(), &rsp, kScriptTimeoutS);
  }
  ORU_LOG(ORU_LOG_INFO, "format command(%s), status:%d, value:%s", cmd->c_str(), rsp.status, rsp.value);
  return rsp.status;
}

// One exchange with the user-mode service for the ESN: 0 with the answer's hw_status, or 1.
int ServiceRequest(uint32_t cmd, const char *esn, int32_t *hw_status) {
  aio_jbod_msg_node_t req{};
  req.cmd = cmd;
  strncpy(req.dev_esn, esn, sizeof req.dev_esn - 1);
  std::vector<char> buf(sizeof(aio_jbod_msg_node_t));
  if (aio_dm_monitor_send_req_to_jbod(&req, buf.data(), buf.size()) != 0) return 1;
  aio_jbod_msg_node_t answer;
  memcpy(&answer, buf.data(), sizeof answer);
  *hw_status = static_cast<int32_t>(answer.hw_status);
  return 0;
}

// A treatment of the ESN's device by the user-mode service, named who in the log lines: 0 when the
// service treated it, else 1. The service's hw_status goes to detail (may be null) once it answered.
int ServiceTreat(uint32_t cmd, const char *esn, const char *who, int *detail) {
  int32_t hw_status = 0;
  if (ServiceRequest(cmd, esn, &hw_status) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "request %s device(%s) failed.", who, esn);
    return 1;
  }
  if (detail != nullptr) *detail = hw_status;
  ORU_LOG(ORU_LOG_INFO, "esn(%s) hw_status(%d).", esn, hw_status);
  if (!TreatOk(hw_status)) {
    ORU_LOG(ORU_LOG_ERROR, "%s device(%s) failed.", who, esn);
    return 1;
  }
  return 0;
}

// The last '_' within the first `within` characters cuts the text; none: the whole text.
std::string CutAtLastUnderscore(const char *text, size_t within) {
  std::string s(text, strnlen(text, within));
  size_t pos = s.rfind('_');
  return pos == std::string::npos ? s : s.substr(0, pos);
}

}  // namespace

void TEST_disk_treat_set_limits(const DiskTreatLimits &limits) {
  std::lock_guard<std::mutex> lock(g_treat_limits_mutex);
  g_treat_limits = limits;
}

int SemToolDestroySo(const char *esn) {
  std::string quoted = esn == nullptr ? std::string() : OruShellQuote(esn);
  if (quoted.empty()) return 1;
  std::string cmd = PersistenceScript("/agent/tool/sem_destroy.sh") + " " + quoted;
  ORU_LOG(ORU_LOG_INFO, "sem_destroy command(%s).", cmd.c_str());
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, kScriptTimeoutS);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "sem_destroy disk esn(%s) cmd(%s) failed(%d)", esn, cmd.c_str(), rsp.status);
  }
  return rsp.status;
}

int pretreatment_disk(const char *esn) {
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "esn is null");
    return 1;
  }
  int exists = Exists(esn, "pretreatment_disk");
  if (exists != 0) return exists == 1 ? 0 : 1;
  int ret = SemToolDestroySo(esn);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "sem destroy esn(%s) fail(%d).", esn, ret);
    return ret;
  }
  std::string cmd;
  ret = Format(esn, nullptr, &cmd);
  if (!TreatOk(ret)) {
    ORU_LOG(ORU_LOG_ERROR, "format disk esn(%s) cmd(%s) failed error code:0x%x", esn, cmd.c_str(),
            DISK_TREAT_FORMAT_FAIL);
    return DISK_TREAT_FORMAT_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "format command(%s) status(%d) ok.", cmd.c_str(), ret);
  return 0;
}

int pretreatment_disk_for_change_disk(const char *esn, int formatFlag) {
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "esn is null");
    return 1;
  }
  int exists = Exists(esn, "pretreatment_disk");
  if (exists != 0) return exists == 1 ? 0 : 1;
  int ret = SemToolDestroySo(esn);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "sem destroy esn(%s) fail(%d).", esn, ret);
    return 1;
  }
  std::string cmd;
  ret = Format(esn, &formatFlag, &cmd);
  if (!TreatOk(ret)) {
    ORU_LOG(ORU_LOG_ERROR, "format disk esn(%s) cmd(%s) failed", esn, cmd.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "format command(%s) status(%d) ok.", cmd.c_str(), ret);
  return 0;
}

int pretreatment_add_osd_disk_v52(add_osd_req_v52 *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pretreatment_add_osd req NULL");
    return 1;
  }
  unsigned main_count = req->main_storage_esn.param_len / 64u;
  unsigned cache_count = req->cache_esn.param_len / 64u;
  ORU_LOG(ORU_LOG_INFO, "main_storage_count(%u) cache_count(%u).", main_count, cache_count);
  if (req->main_storage_esn.param_len < 64) {
    size_t count = req->osd_info == nullptr ? 0 : req->osd_info_len / sizeof(osd_info_v52);
    size_t bytes = count * 64;
    if (bytes == 0 || bytes > kMaxAllocBytes || bytes > UINT16_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "no main storage esn in the request, osd_info_len(%u)", req->osd_info_len);
      return 1;
    }
    auto *list = static_cast<char(*)[64]>(calloc(count, 64));
    if (list == nullptr) return 1;
    for (size_t i = 0; i < count; ++i) {
      memcpy(list[i], req->osd_info[i].osd_sn, strnlen(req->osd_info[i].osd_sn, 63));
    }
    free(req->main_storage_esn.para);
    req->main_storage_esn.para = list;
    req->main_storage_esn.param_len = static_cast<uint16_t>(bytes);
    main_count = static_cast<unsigned>(count);
    ORU_LOG(ORU_LOG_INFO, "new main_storage_count(%u).", main_count);
  }
  const esn_list_t *lists[] = {&req->main_storage_esn, &req->cache_esn};
  const unsigned counts[] = {main_count, cache_count};
  for (int l = 0; l < 2; ++l) {
    for (unsigned i = 0; i < counts[l] && lists[l]->para != nullptr; ++i) {
      char esn[64] = {0};
      memcpy(esn, lists[l]->para[i], 63);
      ORU_LOG(ORU_LOG_INFO, "esn[%u]=%s", i, esn);
      int ret = pretreatment_disk(esn);
      if (ret != 0) {
        ORU_LOG(ORU_LOG_ERROR, "pretreatment_disk(%s) failed.", esn);
        return ret;
      }
    }
  }
  ORU_LOG(ORU_LOG_INFO, "pretreatment all disks ok");
  return 0;
}

int posttreatment_disk(const char *esn) {
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "esn is null");
    return 1;
  }
  int exists = Exists(esn, "posttreatment_disk");
  if (exists != 0) return exists == 1 ? 0 : 1;
  if (ServiceTreat(AIO_JBOD_CMD_SPDK_EXCEPT_DEVICE, esn, "posttreatment_disk", nullptr) != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "posttreatment_disk esn(%s) ok.", esn);
  return 0;
}

int replace_disk_kernel_driver_by_esn(char *esn, int *detail_code) {
  if (esn == nullptr || detail_code == nullptr) return 1;
  if (ServiceTreat(AIO_JBOD_CMD_SPDK_CONFIG_DEVICE, esn, "replace_disk_kernel_driver", detail_code) != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "replace_disk_kernel_driver esn(%s) ok", esn);
  return 0;
}

int check_pretreatment_ready_by_esn(const char *esn) {
  if (esn == nullptr) return 1;
  auto *req = static_cast<dido_media_intf_t *>(calloc(1, sizeof(dido_media_intf_t)));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc dido_req failed");
    return 1;
  }
  memcpy(req->esn, esn, strnlen(esn, sizeof req->esn - 1));
  int ret = dido_usr_get_single_media(req, 1);
  free(req);
  return ret;
}

int replace_disk_kernel_driver(char *cache_esn, char *osd_esn) {
  if (osd_esn == nullptr) return 1;
  std::vector<std::string> all;
  if (cache_esn != nullptr) {
    char *save = nullptr;
    for (char *tok = strtok_r(cache_esn, "@", &save); tok != nullptr; tok = strtok_r(nullptr, "@", &save)) {
      int ret = check_disk_exist_by_esn(tok);
      if (ret == 0) {
        ORU_LOG(ORU_LOG_INFO, "check_disk esn(%s) don't exist", tok);
        continue;
      }
      if (ret != 2) {
        ORU_LOG(ORU_LOG_ERROR, "check_disk esn(%s) failed.", tok);
        return 1;
      }
      // The OSD ESN takes the last place: more known cache disks than that is refused whole.
      if (all.size() + 1 >= DISK_TREAT_MAX_ESN) {
        ORU_LOG(ORU_LOG_ERROR, "too many cache esn for one replacement, at most %d", DISK_TREAT_MAX_ESN - 1);
        return 1;
      }
      all.emplace_back(tok, strnlen(tok, 63));
    }
  }
  all.emplace_back(osd_esn, strnlen(osd_esn, 63));
  for (size_t i = 0; i < all.size(); ++i) ORU_LOG(ORU_LOG_INFO, "all_esn.esns[%zu]=%s", i, all[i].c_str());
  std::vector<std::string> wait;
  for (std::string &esn : all) {
    ORU_LOG(ORU_LOG_INFO, "to be replaced esn(%s)", esn.c_str());
    int detail = 0;
    if (replace_disk_kernel_driver_by_esn(esn.data(), &detail) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "request replace_disk_kernel_driver osd_esn(%s) failed.", osd_esn);
      return 1;
    }
    if (detail == 0) {
      wait.push_back(esn);
      ORU_LOG(ORU_LOG_INFO, "new effect esn(%s) now count(%zu)", esn.c_str(), wait.size());
    }
  }
  const DiskTreatLimits limits = TreatLimitsNow();
  std::vector<bool> ready(wait.size(), false);
  size_t ok = 0;
  for (int poll = 0; poll < limits.ready_polls; ++poll) {
    if (limits.sleep_ms != nullptr) {
      limits.sleep_ms(limits.poll_ms);
    } else {
      usleep(limits.poll_ms * 1000);
    }
    for (size_t i = 0; i < wait.size(); ++i) {
      if (ready[i]) continue;
      if (check_pretreatment_ready_by_esn(wait[i].c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "check_pretreatment_ready_by_esn(%s) failed.", wait[i].c_str());
        continue;
      }
      ready[i] = true;
      ++ok;
      ORU_LOG(ORU_LOG_INFO, "another esn(%s) replace ok count(%zu)", wait[i].c_str(), ok);
    }
    if (ok == wait.size()) {
      ORU_LOG(ORU_LOG_INFO, "all reset disk query is ok. Ok num(%zu) total(%zu), no need query again.", ok, wait.size());
      ORU_LOG(ORU_LOG_INFO, "replace_disk_kernel_driver osd_esn(%s) ok", osd_esn);
      return 0;
    }
    ORU_LOG(ORU_LOG_INFO, "Not all reset disk query is ok. Ok num(%zu) total(%zu), need query again.", ok, wait.size());
  }
  return 1;
}

int repace_osd_and_cache_disk_driver(char *osd_para, uint16_t pool_id) {
  if (osd_para == nullptr) return 1;
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof file) != 0) return 1;
  std::string key = "osd_" + std::to_string(pool_id) + "_cache";
  std::vector<char> cache(kCacheListLen, '\0');
  if (read_profile_string("OSD_PROCESS", key.c_str(), cache.data(), static_cast<int>(cache.size()), "", file) == -1) {
    ORU_LOG(ORU_LOG_ERROR, "get cache from agentMonitor failed");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "cache_key_name=%s cache_esn=%s", key.c_str(), cache.data());
  std::string cache_text = cache.data();
  char osd_esn[64] = {0};
  if (get_esn_from_osd_para(osd_para, 1, osd_esn, sizeof osd_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_esn_from_osd_para cache_esn(%s) osd_para(%s) failed", cache_text.c_str(), osd_para);
    return 1;
  }
  if (replace_disk_kernel_driver(cache.data(), osd_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "replace_disk_kernel_driver cache_esn(%s) osd_esn(%s) osd_para(%s) failed",
            cache_text.c_str(), osd_esn, osd_para);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "cache repace_osd_and_cache_disk_driver(cache_esn=%s, osd_esn=%s, pool id=%u)",
          cache_text.c_str(), osd_esn, pool_id);
  return 0;
}

int get_esn_from_osd_para(const char *osd_para, int disk_type, char *osd_esn, int buff_len) {
  if (osd_para == nullptr || osd_esn == nullptr || buff_len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s error");
    return 1;
  }
  std::string esn = disk_type != 0 ? CutAtLastUnderscore(osd_para, 63) : std::string(osd_para);
  size_t n = esn.size() < static_cast<size_t>(buff_len) - 1 ? esn.size() : static_cast<size_t>(buff_len) - 1;
  memcpy(osd_esn, esn.data(), n);
  osd_esn[n] = '\0';
  return 0;
}

int get_diskname(const char *osd_para, char *diskname, int disk_name_len) {
  if (osd_para == nullptr || diskname == nullptr || disk_name_len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_diskname param error");
    return 1;
  }
  char esn[64] = {0};
  if (get_esn_from_osd_para(osd_para, 1, esn, sizeof esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_diskname osd_para(%s) failed", osd_para);
    return 1;
  }
  dido_media_intf_t m{};
  memcpy(m.esn, esn, sizeof esn);
  if (ioctl_query_media(&m) != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "get diskname failed, esn: %s.", esn);
    return 1;
  }
  size_t n = strnlen(m.name, sizeof m.name);
  if (n > static_cast<size_t>(disk_name_len) - 1) n = static_cast<size_t>(disk_name_len) - 1;
  memcpy(diskname, m.name, n);
  diskname[n] = '\0';
  return 0;
}

int query_media_info_from_dido(const char *esn, dido_media_intf_t *media) {
  if (esn == nullptr || media == nullptr) return 1;
  if (ioctl_query_media(media) == DIDO_OK) return 0;
  ORU_LOG(ORU_LOG_ERROR, "get diskname failed, esn: %s.", esn);
  ORU_LOG(ORU_LOG_INFO, "try to query the media treate it as osd_esn when the type is pcie_ssd...");
  std::string card = CutAtLastUnderscore(esn, 64);
  memset(media, 0, sizeof *media);
  memcpy(media->esn, card.data(), card.size() < sizeof media->esn ? card.size() : sizeof media->esn);
  return ioctl_query_media(media) == DIDO_OK ? 0 : 1;
}

void free_add_osd_req_v52_lists(add_osd_req_v52 *req) {
  if (req == nullptr) return;
  free(req->main_storage_esn.para);
  free(req->cache_esn.para);
  req->main_storage_esn = {};
  req->cache_esn = {};
}
