// The raised-alarm list: pairs of alarm id and key that the handler script keeps in conf/oru_alarm_info.
// The agent reads the file at start-up and changes it only through the script.
#include <errno.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "alarm/oru_agent_alarm.h"
#include "config/oru_conf_file.h"
#include "safemem/safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

// Keeps the raised alarms in memory as a circular list of heap entries, each identified by id and
// key, in step with the file. At start-up the file is read line by line, and well-formed lines
// become entries without the script being asked. Later changes go through write_alarm_to_file,
// which runs the script and then has the file backed up. An add links the entry first and tries to
// take it out again on failure; a delete unlinks only after script and backup succeeded. One mutex
// guards the links, and it isn't held while the script runs.
list_head_t g_alarm_list = {&g_alarm_list, &g_alarm_list};
pthread_mutex_t g_alarm_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

std::string alarm_info_file_path() { return std::string(g_uvi_agent_dir) + "/" ORU_ALARM_INFO_FILE; }

// Status takes no part: id 12 with slot3 and id 12 with slot4 are two alarms, while entries that
// differ only in status are one.
bool same_alarm(const alarm_info &a, const alarm_info &b) {
  return a.alarm_id == b.alarm_id && std::strncmp(a.key, b.key, ORU_ALARM_KEY_LEN) == 0;
}

struct AlarmListLock {
  AlarmListLock() { pthread_mutex_lock(&g_alarm_lock); }
  ~AlarmListLock() { pthread_mutex_unlock(&g_alarm_lock); }
  AlarmListLock(const AlarmListLock &) = delete;
  AlarmListLock &operator=(const AlarmListLock &) = delete;
};

// The caller must hold g_alarm_lock. The mutex isn't recursive, so this helper can't take it again
// itself.
bool in_list_locked(const alarm_info &info) {
  for (list_head_t *p = g_alarm_list.next; p != &g_alarm_list; p = p->next) {
    if (same_alarm(list_entry(p, alarm_info_list, head)->alarm_info, info)) return true;
  }
  return false;
}

}  // namespace

int write_alarm_to_file(long long alarm_id, const char *key, char *action) {
  if (key == nullptr || action == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "key para failed");
    return 1;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  // The key comes from the alarm raisers: it reaches the script as one word whatever it holds.
  std::string quoted_key = OruShellQuote(key);
  std::string quoted_action = OruShellQuote(action);
  if (quoted_key.empty() || quoted_action.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "%s alarm info failed", action);
    return 1;
  }
  char cmd[2048] = {0};
  // The directory and the script name are joined with nothing between them, so dir has to end in a
  // slash. snprintf_s gives a negative result when the command doesn't fit, so a cut command is
  // never run.
  if (snprintf_s(cmd, sizeof cmd, sizeof cmd - 1, "%s%s %s %s %lld %s", dir, "norvane_agent_handle.sh", "alarm",
                 quoted_action.c_str(), alarm_id, quoted_key.c_str()) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s alarm info failed", action);
    return 1;
  }
  shell_rsp rsp;
  std::memset(&rsp, 0, sizeof rsp);
  shell_operate(cmd, &rsp, ORU_ALARM_SCRIPT_TIMEOUT);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s alarm info failed", action);
    return 1;
  }
  // A failed backup copy counts as failure although the script has already succeeded, so a result
  // of 1 doesn't prove that the file is unchanged.
  return refresh_file_to_usb(alarm_info_file_path().c_str()) == 0 ? 0 : 1;
}

int check_alarm_in_list(alarm_info_list *entry) {
  if (entry == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alarm_info para failed");
    return 1;
  }
  AlarmListLock lock;
  return in_list_locked(entry->alarm_info) ? 0 : 1;
}

// A result of 0 covers both an entry now listed, which the list owns from then on, and a
// duplicate, which stays with the caller; list_check_in_queue on its head tells them apart.
int add_alarm_to_list(alarm_info_list *entry, int w_flag) {
  if (entry == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alarm_info para failed");
    return 1;
  }
  {
    // The test and the append share one hold of the lock, so two callers can't both append the same.
    AlarmListLock lock;
    if (in_list_locked(entry->alarm_info)) return 0;
    list_add_tail(&entry->head, &g_alarm_list);
  }
  // The lock has been released here: the script may take a while, and delete_alarm_from_list below
  // takes the same lock itself.
  if (w_flag != 0) {
    char action[] = "add";
    if (write_alarm_to_file(entry->alarm_info.alarm_id, entry->alarm_info.key, action) != 0) {
      (void)delete_alarm_from_list(entry);
      return 1;
    }
  }
  return 0;
}

int delete_alarm_from_list(alarm_info_list *entry) {
  if (entry == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alarm_info para failed");
    return 1;
  }
  // The entry may be one of those freed below: work on a copy of what identifies it.
  alarm_info wanted = entry->alarm_info;
  char action[] = "delete";
  if (write_alarm_to_file(wanted.alarm_id, wanted.key, action) != 0) return 1;
  {
    AlarmListLock lock;
    // The successor is saved before the node is freed, and the walk goes on after a match so that
    // later equal entries go too.
    for (list_head_t *p = g_alarm_list.next, *n = p->next; p != &g_alarm_list; p = n, n = p->next) {
      alarm_info_list *cur = list_entry(p, alarm_info_list, head);
      if (!same_alarm(cur->alarm_info, wanted)) continue;
      list_del_node(p);
      UVO_MEM_FREE(cur);
    }
  }
  return 0;
}

void list_each_alarm() {
  AlarmListLock lock;
  for (list_head_t *p = g_alarm_list.next; p != &g_alarm_list; p = p->next) {
    const alarm_info &a = list_entry(p, alarm_info_list, head)->alarm_info;
    ORU_LOG(ORU_LOG_INFO, "alarm info: id=%lld, key=%s, status=%d", a.alarm_id, a.key, a.status);
  }
}

int analyze_alarm_info(char *line) {
  if (line == nullptr) return 1;
  long long id = 0;
  char key[ORU_ALARM_KEY_LEN] = {0};
  // Both fields must convert. For id=15;key= only the id does, so the count is 1 and the line is
  // refused; for id=16;key=disk 3 the key stops at the blank and becomes disk.
  if (sscanf_s(line, "id=%19lld;key=%63s", &id, key, sizeof key) != 2) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,alarm_info=%s", line);
    return 1;
  }
  auto *entry = static_cast<alarm_info_list *>(ORU_ZMALLOC(sizeof(alarm_info_list)));
  if (entry == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc alarm_info_list failed");
    return 1;
  }
  list_init_head(&entry->head);
  entry->alarm_info.alarm_id = id;
  std::memcpy(entry->alarm_info.key, key, sizeof key);
  entry->alarm_info.status = 1;
  // The flag is 0 because the line came from the file: recording it again would call the script
  // for each alarm at start-up.
  if (add_alarm_to_list(entry, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add alarm to list failed,alarm_info=%s", line);
    UVO_MEM_FREE(entry);
    return 1;
  }
  // An entry already listed was not taken: it is still ours.
  if (list_check_in_queue(&entry->head) == 0) UVO_MEM_FREE(entry);
  return 0;
}

int read_alarm_from_file() {
  std::string path = alarm_info_file_path();
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path.c_str());
    ORU_LOG(ORU_LOG_ERROR, "Open norvane agent file failed, file name = %s", path.c_str());
    return 1;
  }
  char line[ORU_ALARM_LINE_MAX + 1];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    size_t len = std::strlen(line);
    bool whole = len > 0 && line[len - 1] == '\n';
    if (whole) line[--len] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "get alarm info:%s", line);
    (void)analyze_alarm_info(line);
    // The rest of an over-long line is not a line of its own.
    if (!whole && len == sizeof line - 1) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
  }
  std::fclose(f);
  return 0;
}

// Must run before other threads use the list, since it resets the head and the mutex. An
// unreadable file isn't an error: the result of the read is dropped and the agent starts with an
// empty list.
int oru_alarm_init() {
  ORU_LOG(ORU_LOG_DEBUG, "norvane agent alarm start init");
  list_init_head(&g_alarm_list);
  if (list_is_empty(&g_alarm_list) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "Init g_alarm_list error.");
    return 1;
  }
  if (pthread_mutex_init(&g_alarm_lock, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Init g_monitor_lock error.");
    return 1;
  }
  (void)read_alarm_from_file();
  list_each_alarm();
  ORU_LOG(ORU_LOG_DEBUG, "norvane agent alarm init end");
  return 0;
}

void TEST_oru_alarm_list_clear() {
  AlarmListLock lock;
  while (list_head_t *p = list_del_first_node(&g_alarm_list)) {
    UVO_MEM_FREE(list_entry(p, alarm_info_list, head));
  }
}
