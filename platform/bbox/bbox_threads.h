// The dump task: a raw clone that attaches every thread of the process with ptrace and runs the core
// writer while they are stopped.
#pragma once

#include "bbox_types.h"

struct TASK_ATTACH_INFO {
  pid_t pid;
  uint8_t cIsAttached;
};

struct TASK_CHECK_RESUME_ARGS {
  TASK_ATTACH_INFO *pstTaskInfo;
  int32_t iThreadCount;
  GET_THREAD_TYPE enType;
  pid_t tProcess;  // the traced threads' process
};

// Runs pCallback in the dump task with the threads stopped, then pDone(pDoneArgs) there. The further
// arguments reach pCallback through its va_list. Returns the dump task's result and sets errno from it;
// -1 with EALREADY while another dump runs.
int32_t BBOX_GetAllThreads(GET_THREAD_TYPE enType, BBOX_GetAllThreadDone pDone, void *pDoneArgs,
                           BBOX_GetAllThreadsCallBack pCallback, ...);

// Resume function handed to the callback: a snapshot lets its threads run on from here.
void BBOX_CheckResumeThread(void *pArgs);

// Writes the black box log (text and its NUL) into the file, mode 0600.
void BBOX_PrintFailedLog(const char *pFileName);
