#include "config/oru_conf_mutex.h"

// Static initialiser: usable before the core's "UvoGlobalMutex" step runs.
pthread_mutex_t g_conf_file_mutex = PTHREAD_MUTEX_INITIALIZER;
