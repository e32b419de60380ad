// Whole-file replacement of configuration files (move and rename procedures) and the backup copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "conf_internal.h"
#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr size_t kTmpNameMax = 255;

void log_temp_failure(const oru_conf::TempFileResult &r, const std::string &prefix) {
  ORU_LOG_ERRNO_FILE(r.err, r.path.empty() ? prefix.c_str() : r.path.c_str());
  if (strcmp(r.step, "open") == 0 || strcmp(r.step, "name") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "open file(%s) failed.", prefix.c_str());
  } else if (strcmp(r.step, "write") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "fputs file failed.");
  } else if (strcmp(r.step, "fsync") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "fsync file failed.");
  } else if (strcmp(r.step, "fchmod") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "chomd or chown renamefile error");
  } else {
    ORU_LOG(ORU_LOG_ERROR, "fclose error.");
  }
}

// Move procedure: the temporary file lies in the agent's conf folder and the root script moves it.
int move_procedure(const char *file, const char *w_buf) {
  if (file == nullptr || w_buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null");
    return -1;
  }
  const char *slash = strrchr(file, '/');
  const char *base = slash != nullptr ? slash + 1 : file;
  char name[kTmpNameMax + 1];
  int n = snprintf(name, sizeof(name), "%s_bak_%d_%s", ORU_CONF_TMP_FILE_PREFIX, static_cast<int>(time(nullptr)),
                   base);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(name) - 7) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail(%d (%s_bak_%d_%s))", n, ORU_CONF_TMP_FILE_PREFIX,
            static_cast<int>(time(nullptr)), base);
    return -1;
  }
  std::string prefix = oru_conf::rooted(name);
  ORU_LOG(ORU_LOG_DEBUG, "tmp_file:%s file:%s buff:%s)", prefix.c_str(), file, oru_conf::masked_text(w_buf).c_str());
  // The agent's umask gives its configuration files 0600; the moved file keeps this mode.
  oru_conf::TempFileResult r =
      oru_conf::write_temp_file(prefix, w_buf, strlen(w_buf), 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  if (r.err != 0) {
    log_temp_failure(r, prefix);
    return -1;
  }
  int ret = shell_operate_for_mv_file_with_return(r.path.c_str(), file);
  // A move that reports success but left its source in place did not happen.
  if (ret == 0 && access(r.path.c_str(), F_OK) == 0) ret = 1;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mv cmd fail(%d %s %s)", ret, r.path.c_str(), file);
    // The temporary file holds the request's text: one left per failed call would pile up unbounded.
    if (unlink(r.path.c_str()) != 0 && errno != ENOENT) {
      ORU_LOG_ERRNO_FILE(errno, r.path.c_str());
      ORU_LOG(ORU_LOG_ERROR, "remove file error.");
    }
    return -1;
  }
  return 0;
}

// True when name is one the move procedure gives its temporary files: "tmp_file_bak_<seconds>_<base
// name>.<six letters or digits>".
bool is_move_temp_name(std::string_view name) {
  constexpr std::string_view kStem = "tmp_file_bak_";
  constexpr size_t kSuffix = 7;  // '.' and six characters
  if (name.substr(0, kStem.size()) != kStem) return false;
  size_t i = kStem.size();
  size_t digits = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == digits || i >= name.size() || name[i] != '_') return false;
  std::string_view rest = name.substr(i + 1);
  if (rest.size() < kSuffix + 1 || rest[rest.size() - kSuffix] != '.') return false;
  for (char c : rest.substr(rest.size() - kSuffix + 1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

int sweep_conf_move_leftovers() {
  std::string prefix = oru_conf::rooted(ORU_CONF_TMP_FILE_PREFIX);
  std::string dir = prefix.substr(0, prefix.rfind('/'));
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;  // no conf folder: the steps that need it say so
  DIR *d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    return 0;
  }
  int removed = 0;
  while (struct dirent *e = readdir(d)) {
    if (!is_move_temp_name(e->d_name)) continue;
    // Only a regular file of that name is ours; a link is not followed, nor removed.
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlinkat(dfd, e->d_name, 0) != 0) {
      const std::string path = dir + "/" + e->d_name;
      ORU_LOG_ERRNO_FILE(errno, path.c_str());
      continue;
    }
    ORU_LOG(ORU_LOG_INFO, "removed %s/%s, left by a configuration move that did not end", dir.c_str(), e->d_name);
    ++removed;
  }
  closedir(d);
  return removed;
}

int write_string_file_operation(int file_not_exit, const char *file, const char *w_buf) {
  (void)file_not_exit;
  return move_procedure(file, w_buf);
}

int write_string_file_operation_with_return(int file_not_exit, const char *file, const char *w_buf) {
  (void)file_not_exit;
  return move_procedure(file, w_buf);
}

int write_string_to_file(const char *file, const char *w_buf) { return write_string_file_operation(0, file, w_buf); }

int write_string_file_operation_without_mv(int file_not_exist, const char *file, const char *w_buf) {
  if (file == nullptr || w_buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null");
    return -1;
  }
  struct stat st {};
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  mode_t mode = 0666 & ~oru_conf::current_umask();
  if (file_not_exist == 0) {
    if (stat(file, &st) != 0) {
      ORU_LOG_ERRNO_FILE(errno, file);
      ORU_LOG(ORU_LOG_ERROR, "get file stat failed.");
      return -1;
    }
    mode = st.st_mode & 07777;
    uid = st.st_uid;
    gid = st.st_gid;
  }
  char name[4096];
  int n = snprintf(name, sizeof(name), "%s_bak_%d", file, static_cast<int>(time(nullptr)));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(name)) {
    ORU_LOG(ORU_LOG_ERROR, "gen new file name failed");
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "tmp_file:%s file:%s buff:%s)", name, file, oru_conf::masked_text(w_buf).c_str());
  oru_conf::TempFileResult r = oru_conf::write_temp_file(name, w_buf, strlen(w_buf), mode, uid, gid);
  if (r.err != 0) {
    log_temp_failure(r, name);
    return -1;
  }
  if (rename(r.path.c_str(), file) != 0) {
    ORU_LOG_ERRNO_FILE(errno, file);
    ORU_LOG(ORU_LOG_ERROR, "rename renamefile error.");
    if (remove(r.path.c_str()) != 0) {
      ORU_LOG_ERRNO_FILE(errno, r.path.c_str());
      ORU_LOG(ORU_LOG_ERROR, "remove file error.");
    }
    return -1;
  }
  oru_conf::sync_parent_dir(file);
  return 0;
}

int refresh_file_to_usb(const char *file_name) {
  if (file_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb input para error");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "refresh_file_to_usb start, file is %s", file_name);
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string quoted = OruShellQuote(file_name);
  char cmd[512];
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "norvane_agent_handle.sh", "refresh_usb", quoted.c_str());
  if (quoted.empty() || n <= 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb failed, file is %s", file_name);
    return 1;
  }
  shell_rsp rsp{};
  {
    ConfFileLock lock;
    shell_operate(cmd, &rsp, 600);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb failed, file is %s", file_name);
    return 1;
  }
  return 0;
}
