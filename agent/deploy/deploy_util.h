// Small helpers shared by the deployment handlers.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>

#include "config/oru_conf_file.h"
#include "handlers/deploy_records.h"
#include "utility/oru_dir.h"

namespace deploy_util {

// The text of a fixed character field of n bytes: up to its first NUL, or all n bytes.
inline std::string field(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// The OSD records of an add request.
inline nrv_u32 record_count(const add_osd_req_v52 *req) {
  return req->osd_info == nullptr ? 0 : req->osd_info_len / static_cast<nrv_u32>(sizeof(osd_info_v52));
}

// Copies the file whose path dump writes to the USB mirror: 0 done, 1 no path, else the copy's answer.
inline int copy_to_usb(int (*dump)(char *, size_t)) {
  char file[ORU_DIR_LEN] = {0};
  if (dump(file, sizeof(file)) != 0) return 1;
  return refresh_file_to_usb(file);
}

}  // namespace deploy_util
