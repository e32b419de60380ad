// The detached threads that start and stop OSD services (osd_dual_ctrl.cpp, osd_instance_start.cpp):
// nothing joins them, so they are counted while they run.
#pragma once

// Runs body(arg) on a detached thread: 0, or pthread_create's error number (body is then not run).
int osd_thread_start(void *(*body)(void *), void *arg);

// Waits up to timeout_ms until none of these threads runs: false when one still does then (tests: a case
// ends only after the threads it started, which read the state its end restores).
bool osd_threads_TEST_await_none(int timeout_ms);
