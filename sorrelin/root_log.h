// sorrelin's run log and alarm log.
//
// One line per call: "[date time:ms]  [TAG] [tid] message\n", carriage returns and line feeds of the
// message turned into tabs. A writer never waits: both logs take their mutex with a try-lock and drop
// the line when another thread is writing. A message that does not fit into the 1024-byte line is
// dropped whole. The run log is deleted when it grows past 1 MiB; the alarm log is never cut.
#pragma once

#include <pthread.h>
#include <stddef.h>

#define ROOT_LOG_DEBUG 0
#define ROOT_LOG_INFO 1
#define ROOT_LOG_WARN 2
#define ROOT_LOG_ERROR 3

#define ROOT_LOG_LINE_LEN 1024
#define ROOT_LOG_MAX_FILE_SIZE 1048576

struct RootLogStru {
  int logLevel;
  pthread_mutex_t rootLogLock;
};

extern RootLogStru g_rootLogger;
extern RootLogStru g_alarmLogger;

// Creates the run log folder and sets the run log to info level. Always 0.
int InitRootLog();
// One line to the run log when level >= the run log's level (info): debug lines never reach it.
void ROOT_LogText(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One line to the alarm log, whatever the level.
void AlarmLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Line prefix (time, milliseconds, level tag, thread id) into buffer; empty when the clock fails.
void AppendTimeToLogInfo(char *buffer, size_t size, int level);
// Tabs for CR/LF inside the text, then the closing line feed (into the last byte when the text fills
// the buffer).
void AppendEnterToLogEnd(char *buffer, size_t size);
