// The maintenance tool's dump of the supervision lists.
#include "supervision/memory_dump.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "nrv_root.h"
#include "supervision/process_info.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {
constexpr const char *kDumpDir = "/var/log/oam/uvo/data/";
constexpr const char *kDumpFile = "/var/log/oam/uvo/data/memInfo-uvo.log";
}  // namespace

// On success the body belongs to whoever takes the answer and is released with free, hence calloc.
// The zeroed block also keeps the bytes behind the path defined.
int ReturnDumpMemoryResult(norvane_agent_rsp_hdr *rsp) {
  auto *body = static_cast<nrv_memory_info_s *>(calloc(1, sizeof(nrv_memory_info_s)));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc temp_disk_info failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  // Carries the plain path, not the one from nrv_rooted that the file was opened with.
  snprintf(body->filename, sizeof body->filename, "%s", kDumpFile);
  rsp->status = 0;
  rsp->value = reinterpret_cast<uint8_t *>(body);
  rsp->length = sizeof(nrv_memory_info_s);
  return 0;
}

int norvane_agent_dump_memory_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  (void)req;
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_dump_memory_info start");
  // Cleared first, so that each error return below leaves an answer without a body.
  rsp->length = 0;
  rsp->value = nullptr;
  const std::string dir = nrv_rooted(kDumpDir);
  // Creates only the last folder, so its parent must exist. An existing folder is accepted and
  // keeps its mode.
  if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to create directory [ %s].", kDumpDir);
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 0;
  }
  const std::string path = nrv_rooted(kDumpFile);
  // fopen asks for 0666, and the mask 077 reduces that to 0600 for a new file. The mask applies to
  // the whole process, so it is restored right after the open.
  mode_t old_mask = umask(077);
  FILE *fp = fopen(path.c_str(), "ae");
  umask(old_mask);
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "fopen file failed.");
    rsp->status = DA_ERR_OPEN_FILE;
    return 0;
  }
  if (fseek(fp, 0, SEEK_END) != 0) {
    fclose(fp);
    ORU_LOG(ORU_LOG_ERROR, "fseek file failed.");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 0;
  }
  int ret = dump_monitor_info_to_file(fp);
  if (ret != 0) {
    fclose(fp);
    ORU_LOG(ORU_LOG_ERROR, "dump_monitor_info_to_buff failed. ret=%d", ret);
    rsp->status = ret;
    return 0;
  }
  // Buffered text may reach the disk only at this point, so a full disk can first show here and
  // must count as a failed dump.
  if (fclose(fp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fclose file failed.");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 0;
  }
  if (ReturnDumpMemoryResult(rsp) == 0) ORU_LOG(ORU_LOG_INFO, "norvane_agent_dump_memory_info end");
  return 0;
}
