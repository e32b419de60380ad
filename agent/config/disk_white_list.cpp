// The SSD white list: vendor::model lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "config/oru_conf_var.h"
#include "config/oru_time_out.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

disk_white_list_t g_disk_white_list;

int init_disk_white_list_conf() {
  std::string path = oru_conf::rooted(oru_conf::kWhiteListFile);
  FILE *fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path.c_str());
    ORU_LOG(ORU_LOG_ERROR, "Open uvo disk white list conf file fail, file name = %s", path.c_str());
    return 1;
  }
  disk_white_list_t &wl = g_disk_white_list;
  memset(&wl, 0, sizeof(wl));
  char line[128];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    nrv_strltrim_uvo(line, sizeof(line));
    if (line[0] == '\0' || line[0] == ';' || line[0] == '#') continue;
    // vendor up to the first ':', then "::", then the model up to the line end.
    char *colon = strchr(line, ':');
    char *model = colon != nullptr && colon[1] == ':' ? colon + 2 : nullptr;
    size_t model_len = model != nullptr ? strcspn(model, "\n") : 0;
    if (colon == nullptr || colon == line || model == nullptr || model_len == 0) {
      ORU_LOG(ORU_LOG_ERROR, "get disk white list failure buf=%s", line);
      continue;
    }
    size_t vendor_len = static_cast<size_t>(colon - line);
    std::string vendor(line, vendor_len);
    std::string model_text(model, model_len);
    disk_white_list_info_t &e = wl.disk_white_list_info[wl.disk_white_list_num];
    if (vendor_len >= sizeof(e.vendor)) {
      ORU_LOG(ORU_LOG_ERROR, "safe fun error, vendor=%s", vendor.c_str());
      continue;
    }
    if (model_len >= sizeof(e.model)) {
      ORU_LOG(ORU_LOG_ERROR, "safe fun error, model=%s", model_text.c_str());
      continue;
    }
    memcpy(e.vendor, vendor.c_str(), vendor_len + 1);
    memcpy(e.model, model_text.c_str(), model_len + 1);
    ++wl.disk_white_list_num;
    if (wl.disk_white_list_num >= DISK_WHITE_LIST_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "disk white list num=%d exceed max", wl.disk_white_list_num);
      break;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "disk_white_list_num=%d", wl.disk_white_list_num);
  for (int i = 0; i < wl.disk_white_list_num; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "vendor[%d]=%s model[%d]=%s", i, wl.disk_white_list_info[i].vendor, i,
            wl.disk_white_list_info[i].model);
  }
  fclose(fp);
  if (wl.disk_white_list_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "process file failed (%s + %u).", path.c_str(), 0u);
    return 1;
  }
  return 0;
}
