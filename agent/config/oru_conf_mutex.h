// The process-wide configuration-file mutex.
//
// It serialises every load-edit-replace of a configuration file (the ini reads and writes and the
// backup copy). It is defined here with a static initialiser, so the configuration code works even
// before the agent core's "UvoGlobalMutex" step has (re)initialised it with default attributes; that
// step must run before any other thread exists. The mutex is not recursive: a thread that holds it
// must not call read_profile_string, the ini writers or refresh_file_to_usb.
#pragma once

#include <pthread.h>

extern pthread_mutex_t g_conf_file_mutex;

// Scoped holder of g_conf_file_mutex.
class ConfFileLock {
 public:
  ConfFileLock() { pthread_mutex_lock(&g_conf_file_mutex); }
  ~ConfFileLock() { pthread_mutex_unlock(&g_conf_file_mutex); }
  ConfFileLock(const ConfFileLock &) = delete;
  ConfFileLock &operator=(const ConfFileLock &) = delete;
};
