// The script user map: which user runs which product script. Loaded from the file access map
// "/opt/kelvane/agent_safe/conf/omm_sudo_user_info" (lines "script path=user", '#' comments) at the
// first start-up step and on the reload request; the script runner puts "sudo " (root) or
// "sudo -u <user> " in front of a command line whose script the map names.
//
// Sandbox: when NORVANE_ROOT is set the file is read under the root, and a script path under the root
// is looked up without the root prefix (the map names product paths).
//
// Threads: lookups share a read lock; loading and clearing take the write lock.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>

#include "utility/nrv_types.h"

#define ORU_SUDO_USER_FILE "/opt/kelvane/agent_safe/conf/omm_sudo_user_info"
#define FILE_MANAGEMENT_MAX_NUM 256
#define FILE_MANAGEMENT_NAME_LEN 256
#define FILE_MANAGEMENT_USER_LEN 64
#define FILE_MANAGEMENT_USER_BUF 32  // the user buffer every caller passes to GetFileUser

typedef struct {
  char file_name[FILE_MANAGEMENT_NAME_LEN];  // script path, terminated
  char file_user[FILE_MANAGEMENT_USER_LEN];  // user, terminated, at most 32 characters
} FileManagementListStru;

typedef struct {
  nrv_u32 count_num;                // entries in use, 0..256
  FileManagementListStru *file_map;  // 256 entries, allocated once at start, never freed
  pthread_rwlock_t lock;
} uvo_access_file_t;

extern uvo_access_file_t g_access_file_map;

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

// Start-up step "UvoFileMgnt": creates the map, loads the file, logs the entries. Always 0.
nrv_s32 InitFileManagement(void);
// Request 2342 "reload access file": replaces the map with the file's current content (under one write
// lock, so a lookup never sees it empty midway). The body is not read; the reply status stays 0.
int ReloadAccessFile(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// 0 and the user in user (at most user_buff_len - 1 characters, terminated) when the map names
// file_name; 1 when it does not or an argument is null.
int GetFileUser(const char *file_name, char *user, int user_buff_len);
// 0 when the lengths are equal and the bytes agree, else 1.
int UvoIsTheSameName(const char *key1, nrv_u32 key1_len, const char *key2, nrv_u32 key2_len);

// cmd with the user switch in front where the map asks for one, into buff. 0, or 1 on failure.
int proc_shell_cmd_insert_user(const char *cmd, char *buff, int buff_len);
// false for null, len <= 0, or a line that already begins with "sudo ".
bool check_need_insert_user(char *cmd, int len);
// The lookup-and-prefix step; cmd_tmp is a scratch copy of cmd that the script-word search cuts up.
int insert_user_for_cmd(const char *cmd, char *cmd_tmp, char *buff, int len);
// The insertion in place in a buffer of cmdBufLen bytes: 0, 1, or DA_ERR_MALLOC_FAIL.
int OruInsertSuForShellCmd(char *cmd, size_t cmdBufLen);
// Formats a command line for script with the user switch already in front. 0, or 1 on failure.
int get_shell_excute_script(char *buff, int len, const char *script, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// "sudo -u <user> " followed by the formatted command. 0 or 1.
int add_non_root_user(char *buff, int len, const char *user, int user_len, const char *format, va_list args);

// Loading pieces, exposed for the debug listing and tests.
void file_management_map_init(void);
void parse_file_management(void);
void clear_file_acess_map(void);
void print_all_file_management_map(void);
void agent_reload_access_file(void);
