// Small helpers that several files of the supervision share.
#pragma once

#include <string.h>

#include <string>

#include "process_monitor.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"

namespace supervision_helpers {

// True when text begins with word.
inline bool starts_with(const char *text, const char *word) { return strncmp(text, word, strlen(word)) == 0; }

// The process record of a node of a process list.
inline process_node_s *node_of(list_head_t *pos) { return list_entry(pos, process_node_s, head); }

// The monitor file's path; empty when it cannot be had, or as far as it was written.
inline std::string monitor_file() {
  char path[ORU_DIR_LEN] = {0};
  (void)DumpOruConfMonitorFilePath(path, sizeof(path));
  return path;
}

// The monitor file's path; empty when it cannot be had.
inline std::string monitor_file_checked() {
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0) return {};
  return file;
}

}  // namespace supervision_helpers
