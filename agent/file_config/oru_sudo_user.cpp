// The script user map: loading, lookup, and the user switch put in front of a command line.
#include "file_config/oru_sudo_user.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "file_config/oru_peer_users.h"
#include "rootpath/nrv_root.h"
#include "safemem/safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_log.h"

uvo_access_file_t g_access_file_map = {0, nullptr, PTHREAD_RWLOCK_INITIALIZER};

namespace {

constexpr size_t kMapBytes = sizeof(FileManagementListStru) * FILE_MANAGEMENT_MAX_NUM;
constexpr int kLineLen = 512;
constexpr int kScriptWordLen = 512;
constexpr size_t kScratchLen = 2 * 1024 * 1024;
static_assert(kMapBytes == 81920, "the map is 256 entries of 320 bytes");

// One map line: "path=user"; the caller holds the write lock.
int AddLine(const char *line) {
  char path[FILE_MANAGEMENT_NAME_LEN] = {0};
  char user[FILE_MANAGEMENT_USER_LEN] = {0};
  if (sscanf_s(line, "%255[^=]=%32[^=]", path, sizeof(path), user, sizeof(user)) != 2) {
    ORU_LOG(ORU_LOG_ERROR, "parser file management line fail(%s)", line);
    return 1;
  }
  if (g_access_file_map.file_map == nullptr || g_access_file_map.count_num >= FILE_MANAGEMENT_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "parser file management line fail(%s, %s)", user, path);
    return 1;
  }
  FileManagementListStru &e = g_access_file_map.file_map[g_access_file_map.count_num];
  errno_t ret = strncpy_s(e.file_name, sizeof(e.file_name), path, strlen(path));
  if (ret == EOK) ret = strncpy_s(e.file_user, sizeof(e.file_user), user, strlen(user));
  if (ret != EOK) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed : %d", ret);
    memset(&e, 0, sizeof(e));
    return 1;
  }
  g_access_file_map.count_num++;
  return 0;
}

// Reads the map file into the map; the caller holds the write lock.
void LoadLocked() {
  std::string file = nrv_rooted(ORU_SUDO_USER_FILE);
  FILE *fp = fopen(file.c_str(), "re");
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "config file is not exist(%s)", file.c_str());
    return;
  }
  char line[kLineLen];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    if (line[0] == '#') continue;
    ORU_LOG(ORU_LOG_DEBUG, "%s", line);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\t')) line[--n] = '\0';
    if (AddLine(line) != 0) ORU_LOG(ORU_LOG_ERROR, "parse line faild(%s)", line);
  }
  fclose(fp);
}

void ClearLocked() {
  g_access_file_map.count_num = 0;
  if (g_access_file_map.file_map != nullptr) memset(g_access_file_map.file_map, 0, kMapBytes);
  ORU_LOG(ORU_LOG_DEBUG, "g_file_management_buff malloc size is (%d)", static_cast<int>(kMapBytes));
}

bool IsRoot(const char *user) { return strcmp(user, "root") == 0; }

// The user switch for a line that needs one: "" when the map does not name its script.
int UserPrefix(const char *cmd, std::string *prefix) {
  prefix->clear();
  std::string scratch(cmd);
  char word[kScriptWordLen] = {0};
  if (get_file_name(scratch.data(), word, sizeof(word)) != 0) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "file name:%s command is %s", word, OruCmdLogText(cmd).c_str());
  char user[FILE_MANAGEMENT_USER_BUF] = {0};
  if (GetFileUser(word, user, sizeof(user)) != 0) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "user ame:%s, %u command is %s", user, static_cast<unsigned>(strlen(user)),
          OruCmdLogText(cmd).c_str());
  *prefix = IsRoot(user) ? std::string("sudo ") : "sudo -u " + std::string(user) + " ";
  return 0;
}

}  // namespace

void file_management_map_init(void) {
  pthread_rwlock_wrlock(&g_access_file_map.lock);
  g_access_file_map.count_num = 0;
  if (g_access_file_map.file_map == nullptr) {
    g_access_file_map.file_map = static_cast<FileManagementListStru *>(calloc(1, kMapBytes));
    if (g_access_file_map.file_map == nullptr) ORU_LOG(ORU_LOG_ERROR, "malloc fail (%d)", static_cast<int>(kMapBytes));
  }
  ClearLocked();
  pthread_rwlock_unlock(&g_access_file_map.lock);
}

// The users' ids are resolved after the lock is given back: a slow name service must hold up neither
// the script runs that look the map up nor the ports that admit its users.
void parse_file_management(void) {
  pthread_rwlock_wrlock(&g_access_file_map.lock);
  LoadLocked();
  pthread_rwlock_unlock(&g_access_file_map.lock);
  OruPeerUsersResolve(true);
}

void clear_file_acess_map(void) {
  pthread_rwlock_wrlock(&g_access_file_map.lock);
  ClearLocked();
  pthread_rwlock_unlock(&g_access_file_map.lock);
  OruPeerUsersResolve(true);
}

void print_all_file_management_map(void) {
  pthread_rwlock_rdlock(&g_access_file_map.lock);
  for (nrv_u32 i = 0; i < g_access_file_map.count_num; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "common cmd map(file_name=%s,file_user=%s", g_access_file_map.file_map[i].file_name,
            g_access_file_map.file_map[i].file_user);
  }
  pthread_rwlock_unlock(&g_access_file_map.lock);
}

// Emptying and refilling under one write lock: a lookup in between would otherwise find no entry and
// run its script without the user switch.
void agent_reload_access_file(void) {
  pthread_rwlock_wrlock(&g_access_file_map.lock);
  ClearLocked();
  LoadLocked();
  pthread_rwlock_unlock(&g_access_file_map.lock);
  OruPeerUsersResolve(true);
  print_all_file_management_map();
}

nrv_s32 InitFileManagement(void) {
  file_management_map_init();
  parse_file_management();
  print_all_file_management_map();
  return 0;
}

int ReloadAccessFile(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  (void)req;
  (void)rsp;
  ORU_LOG(ORU_LOG_INFO, "ReloadAccessFile start.");
  if (g_access_file_map.file_map == nullptr) file_management_map_init();
  agent_reload_access_file();
  return 0;
}

int UvoIsTheSameName(const char *key1, nrv_u32 key1_len, const char *key2, nrv_u32 key2_len) {
  if (key1 == nullptr || key2 == nullptr || key1_len != key2_len) return 1;
  return memcmp(key1, key2, key1_len) == 0 ? 0 : 1;
}

int GetFileUser(const char *file_name, char *user, int user_buff_len) {
  if (file_name == nullptr || user == nullptr || user_buff_len <= 0) return 1;
  const char *name = oru_unrooted_path(file_name);
  nrv_u32 name_len = static_cast<nrv_u32>(strlen(name));
  int ret = 1;
  pthread_rwlock_rdlock(&g_access_file_map.lock);
  for (nrv_u32 i = 0; i < g_access_file_map.count_num; ++i) {
    const FileManagementListStru &e = g_access_file_map.file_map[i];
    if (UvoIsTheSameName(name, name_len, e.file_name, static_cast<nrv_u32>(strlen(e.file_name))) != 0) continue;
    size_t n = strnlen(e.file_user, static_cast<size_t>(user_buff_len) - 1);
    memcpy(user, e.file_user, n);
    user[n] = '\0';
    user[user_buff_len - 1] = '\0';
    ret = 0;
    break;
  }
  pthread_rwlock_unlock(&g_access_file_map.lock);
  return ret;
}

bool check_need_insert_user(char *cmd, int len) {
  if (cmd == nullptr || len <= 0) return false;
  ORU_LOG(ORU_LOG_DEBUG, "command is %s", OruCmdLogText(cmd).c_str());
  return strncmp(cmd, "sudo ", 5) != 0;
}

int insert_user_for_cmd(const char *cmd, char *cmd_tmp, char *buff, int len) {
  if (cmd == nullptr || cmd_tmp == nullptr || buff == nullptr || len <= 0) return 1;
  std::string prefix;
  (void)cmd_tmp;  // the script-word search works on its own copy
  UserPrefix(cmd, &prefix);
  std::string line = prefix + cmd;
  if (line.size() >= static_cast<size_t>(len)) {
    ORU_LOG(ORU_LOG_ERROR, "copy string failed: %d, user :%s, command is %s, bufflen:%u", SAFEMEM_ERANGE,
            prefix.c_str(), OruCmdLogText(cmd).c_str(), static_cast<unsigned>(len));
    return 1;
  }
  memcpy(buff, line.c_str(), line.size() + 1);
  if (!prefix.empty()) {
    ORU_LOG(ORU_LOG_DEBUG, "end cmd:%s script:%s user %s", OruCmdLogText(buff).c_str(), OruCmdLogText(cmd).c_str(),
            prefix.c_str());
  }
  return 0;
}

int proc_shell_cmd_insert_user(const char *cmd, char *buff, int buff_len) {
  if (cmd == nullptr || buff == nullptr || buff_len <= 0) return 1;
  size_t cmd_len = strlen(cmd);
  if (cmd_len >= static_cast<size_t>(buff_len) || cmd_len >= kScratchLen) {
    ORU_LOG(ORU_LOG_ERROR, "shell command process fail, cmd len:%u, but buff len :%u, command is %s",
            static_cast<unsigned>(cmd_len), static_cast<unsigned>(buff_len), OruCmdLogText(cmd).c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "begin cmd:%s, cmd len :%u", OruCmdLogText(cmd).c_str(), static_cast<unsigned>(cmd_len));
  std::string scratch(cmd);
  if (!check_need_insert_user(scratch.data(), static_cast<int>(cmd_len))) {
    memcpy(buff, cmd, cmd_len + 1);
    ORU_LOG(ORU_LOG_DEBUG, "cmd:%s, cmd len :%u, command is %s", OruCmdLogText(buff).c_str(),
            static_cast<unsigned>(cmd_len), OruCmdLogText(cmd).c_str());
    return 0;
  }
  return insert_user_for_cmd(cmd, scratch.data(), buff, buff_len);
}

int OruInsertSuForShellCmd(char *cmd, size_t cmdBufLen) {
  if (cmd == nullptr || cmdBufLen == 0 || cmdBufLen > 0x7fffffffUL) return 1;
  char *tmp = static_cast<char *>(calloc(1, cmdBufLen));
  if (tmp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory for temp shell command failed");
    return DA_ERR_MALLOC_FAIL;
  }
  int ret = proc_shell_cmd_insert_user(cmd, tmp, static_cast<int>(cmdBufLen));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "insert user for shell command failed: %d, command: %s", ret, OruCmdLogText(cmd).c_str());
    free(tmp);
    return 1;
  }
  memset(cmd, 0, cmdBufLen);
  errno_t cr = strcpy_s(cmd, cmdBufLen, tmp);
  free(tmp);
  if (cr != EOK) {
    ORU_LOG(ORU_LOG_ERROR, "copy processed shell command failed: %d", cr);
    return 1;
  }
  return 0;
}

int add_non_root_user(char *buff, int len, const char *user, int user_len, const char *format, va_list args) {
  if (buff == nullptr || len <= 0 || user == nullptr || format == nullptr) return 1;
  int n = snprintf_s(buff, static_cast<size_t>(len), static_cast<size_t>(len) - 1, "sudo -u %.*s ", user_len, user);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s exec fail len:%u\n", static_cast<unsigned>(len));
    return 1;
  }
  size_t room = static_cast<size_t>(len - n);
  if (vsnprintf_s(buff + n, room, room - 1, format, args) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "vsnprintf_s exec fail len:%u\n", static_cast<unsigned>(len));
    return 1;
  }
  return 0;
}

int get_shell_excute_script(char *buff, int len, const char *script, const char *format, ...) {
  if (buff == nullptr || len <= 0 || format == nullptr || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get shell, buff:%#x len:%d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(buff)),
            len);
    return 1;
  }
  char user[FILE_MANAGEMENT_USER_BUF] = {0};
  int found = GetFileUser(script, user, sizeof(user));
  ORU_LOG(ORU_LOG_DEBUG, "get shell,script:%s, %d\n", script, found);
  va_list args;
  va_start(args, format);
  int ret = 0;
  size_t size = static_cast<size_t>(len);
  if (found != 0) {
    if (vsnprintf_s(buff, size, size - 1, format, args) < 0) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s exec fail, script:%s\n", script);
      ret = 1;
    }
  } else if (!IsRoot(user)) {
    ret = add_non_root_user(buff, len, user, static_cast<int>(strlen(user)), format, args);
  } else {
    int n = snprintf_s(buff, size, size - 1, "%s", "sudo ");
    if (n < 0) {
      ORU_LOG(ORU_LOG_ERROR, "sudo exec fail, script:%s len:%u\n", script, static_cast<unsigned>(len));
      ret = 1;
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "get shell,script:%s, %d, %d %s\n", script, len, n, user);
      size_t room = size - static_cast<size_t>(n);
      if (vsnprintf_s(buff + n, room, room - 1, format, args) < 0) {
        ORU_LOG(ORU_LOG_ERROR, "vsnprintf_s exec fail,  script:%s, len:%u\n", script, static_cast<unsigned>(len));
        ret = 1;
      }
    }
  }
  va_end(args);
  return ret;
}
