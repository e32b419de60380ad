// Process services of the platform abstraction library: names, number text, reboot.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Readies the OS abstraction for a component that uses it; repeated calls are harmless. 0.
int32_t osax_init(void);

// The name the process was started under (the last component of its first argument), cut to len - 1
// characters. 0, or -1 when it cannot be read or buf is missing.
int32_t tvax_get_process_exe_name(char *buf, uint32_t len);

// An unsigned decimal (blanks around it allowed); (uint64_t)-1 for empty text, any other character, a
// sign or a value beyond 64 bits.
uint64_t tvax_str_tou64(const char *text);
// 0 when text is an unsigned decimal that tvax_str_tou64 converts, non-zero otherwise.
int32_t tvax_str_isuint(const char *text);
// A signed decimal (one sign, blanks around it allowed); -1 for empty text, any other character or a
// value beyond 64 bits, so that -1 also stands for "no number".
int64_t tvax_str_tos64(const char *text);

// Names module mid (e.g. 392 "CM") for the platform's listings; a later call renames it. 0, or -1 for a
// null or empty name.
int32_t tvax_pid_set_name(uint32_t mid, const char *name);
// Copies the name of mid into buf (terminated, cut to len - 1). 0, or -1 for an unnamed module.
int32_t tvax_pid_get_name(uint32_t mid, char *buf, uint32_t len);

// Reboots the node (type and code say who asks, text why). Under a sandbox root (NORVANE_ROOT) the node
// is never rebooted: the request is appended to ROOT/calls as "reboot [type] [code] [text]", as the
// stand-in scripts record their calls, and 0 is returned. Otherwise the file systems are synced and the
// node rebooted; -1 when that is refused (no right).
int32_t tvax_Reboot(uint32_t type, uint32_t code, const char *text);

#ifdef __cplusplus
}
#endif
