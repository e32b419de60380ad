// String, memory, file and pipe helpers of the black box: plain loops and raw system calls, safe inside a
// signal handler and in the dump task.
#pragma once

#include <stddef.h>
#include <sys/types.h>

void *bbox_memset(void *dst, int c, size_t n);
void *bbox_memcpy(void *dst, const void *src, size_t n);
int bbox_memcmp(const void *a, const void *b, long n);  // -1, 0, 1; n <= 0 gives 0
size_t bbox_strlen(const char *s);
size_t bbox_strnlen(const char *s, size_t n);
int bbox_strcmp(const char *a, const char *b);                // -1, 0, 1 (unsigned bytes)
int bbox_strncmp(const char *a, const char *b, size_t n);     // difference as signed bytes
char *bbox_strncpy(char *dst, const char *src, size_t n);     // writes exactly n bytes
char *bbox_strncat(char *dst, const char *src, size_t n);     // at most n characters and a NUL
const char *bbox_strstr(const char *s1, const char *s2);      // empty s2 gives s1
int bbox_atoi(const char *s);
int bbox_skip_atoi(const char **s);
int bbox_get_exec_path(pid_t pid, char *buf, size_t len);
ssize_t bbox_pread(int fd, void *buf, size_t count, off_t offset);

// Creates every directory of the chain with mode 0700; existing ones are fine.
int bbox_mkdir(const char *path);

// Calls cb(dir, name, args) for every entry of dir ("." and ".." too); a non-zero result ends the listing
// and is returned. -1 when the directory cannot be opened or read.
typedef int (*BBOX_LIST_DIR_CALLBACK)(const char *dir, const char *name, void *args);
int bbox_listdir(const char *path, BBOX_LIST_DIR_CALLBACK cb, void *args);

// Pipe runner: "bash -c cmd" with its standard output ("r") or input ("w") on the returned descriptor.
// At most 32 at a time. sys_pclose returns the child's wait status.
int sys_popen(const char *cmd, const char *mode);
int sys_pclose(int fd);
// Mode "w" with the command's standard output on out_fd (the caller keeps and closes its copy).
int sys_popen_to(const char *cmd, int out_fd);
// Tests: hook(slot) runs after the runner saw the slot free and before it takes it; nullptr removes it.
void bbox_TEST_set_pipe_claim_hook(void (*hook)(int slot));
