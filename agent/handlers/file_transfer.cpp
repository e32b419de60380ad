// The transfer of a file to the node: an exact allow-list and an exclusive temporary file renamed over
// the target.
#include "handlers/file_transfer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "handlers/maint_bodies_decode.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// Writes all of buf, repeating partial writes. The number of bytes written.
size_t do_write(int fd, const uint8_t *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The mode the new file gets: an existing regular file's, else 0600 (a planted link gives nothing).
mode_t TargetMode(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0600;
}

// Creates a fresh temporary file beside path: its descriptor and name, or -1.
int CreateTemp(const std::string &path, std::string *tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(attempt);
    int fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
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
  const std::string path = nrv_rooted(name);
  std::string tmp;
  int fd = CreateTemp(path, &tmp);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "open file %s failed", name);
    rsp->status = DA_ERR_OPEN_FILE;
    return 0;
  }
  bool ok = do_write(fd, decoded.content, content_len) == content_len;
  ok = ok && fchmod(fd, TargetMode(path)) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    ORU_LOG(ORU_LOG_ERROR, " write file error");
    rsp->status = DA_ERR_TRANSFER_FILE_LOCAL_FAIL;
    return 0;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "uvi_transfer_file_local end");
  return 0;
}
