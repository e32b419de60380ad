// The transfer of a file to the node: an exact allow-list, then the content replaces the target whole,
// only under folders that root, the agent's user or a user of the script user map own (links on the way
// only where root or the agent's user made them).
#include "handlers/file_transfer.h"

#include <string.h>

#include "file_config/oru_peer_users.h"
#include "handlers/maint_bodies_decode.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_owned_file.h"

namespace {

// The steps of OruReplaceOwnedFile that fail before any content was written: the open failed.
bool FailedToOpen(const char *step) {
  for (const char *open_step : {"name", "folder", "target", "open"}) {
    if (strcmp(step, open_step) == 0) return true;
  }
  return false;
}

}  // namespace

int uvi_transfer_file_to_local(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "uvi_transfer_file_local begin");
  rsp->length = 0;
  transfer_file_req decoded;
  if (decode_transfer_file(req, &decoded) != 0) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  const char *name = decoded.file_name;
  const uint32_t content_len = decoded.content_len;
  OruOwnedFileOptions options;
  options.keep_mode = true;  // a new file 0600, an existing one keeps its mode
  options.also_owner = OruMapNamesUser;  // a service's own folders (its user is in the map)
  const OruTempFileResult r =
      OruReplaceOwnedFile(nrv_rooted(name), reinterpret_cast<const char *>(decoded.content), content_len, options);
  if (r.err != 0) {
    // A folder or name that another user could have planted is refused like a failed open.
    const bool at_open = FailedToOpen(r.step);
    if (at_open) {
      ORU_LOG(ORU_LOG_ERROR, "open file %s failed", name);
    } else {
      ORU_LOG(ORU_LOG_ERROR, " write file error");
    }
    ORU_LOG(ORU_LOG_ERROR, "%s: %s failed: %s", name, r.step, strerror(r.err));
    rsp->status = at_open ? DA_ERR_OPEN_FILE : DA_ERR_TRANSFER_FILE_LOCAL_FAIL;
    return 0;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "uvi_transfer_file_local end");
  return 0;
}
