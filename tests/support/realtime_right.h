// For cases that check a real-time thread's fallback: drops the right to real-time scheduling from the
// calling process (run it in a forked child).
#pragma once

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Drops the capability that lifts the limit, then the limit itself. True when a real-time policy is
// then refused.
inline bool NrvDropRealtimeRight() {
  struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) == 0) {
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    if (syscall(SYS_capset, &hdr, data) != 0) return false;
  }
  struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
  struct sched_param p = {1};
  return pthread_setschedparam(pthread_self(), SCHED_RR, &p) != 0;
}
