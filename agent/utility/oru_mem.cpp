// Allocation wrappers that log their caller, whole-file reading and descriptor closing.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// The wrappers log with their caller's place in the prefix, not their own.
#define ORU_LOG_AT(level, file, line, func, fmt, ...) \
  oru_log((level), "[%s,%d] %s: " fmt, (file), (line), (func), ##__VA_ARGS__)

bool size_in_limit(const char *file, const char *func, int line, size_t size) {
  if (size >= 1 && size <= ORU_MEM_SIZE_LIMIT) return true;
  ORU_LOG_AT(ORU_LOG_ERROR, file, line, func, "invalid memory size[%u] to allocate", (unsigned)size);
  return false;
}

// Logs the two forms of a failed file call: with the error text, or without when none can be had.
void log_file_errno(const char *what, const char *file_name, int err) {
  char text[128];
  if (oru_strerror(err, text, sizeof(text)) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s the file[%s] failed - error number = %d, error string = %s", what, file_name, err,
            text);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "%s the file[%s] failed - error number = %d, no errno despcrition", what, file_name, err);
  }
}

}  // namespace

int oru_strerror(int err, char *buf, size_t len) {
  if (buf == nullptr || len == 0) return -1;
  buf[0] = '\0';
  // glibc's GNU form (g++ defines _GNU_SOURCE): returns the text, maybe a static one rather than buf.
  const char *text = strerror_r(err, buf, len);
  if (text == nullptr) return -1;
  if (text != buf) {
    size_t n = strnlen(text, len - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
  }
  return buf[0] == '\0' ? -1 : 0;
}

void *oru_malloc(const char *file, const char *func, int line, size_t size) {
  void *p = malloc(size);
  if (p == nullptr) {
    int err = errno;
    char text[128];
    if (oru_strerror(err, text, sizeof(text)) != 0) strcpy(text, "none");
    ORU_LOG_AT(ORU_LOG_ERROR, file, line, func, "malloc failed, error number = %d, error string = %s", err, text);
  }
  return p;
}

void *oru_zmalloc(const char *file, const char *func, int line, size_t size) {
  void *p = oru_malloc(file, func, line, size);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void *oru_malloc_size_limited(const char *file, const char *func, int line, size_t size) {
  if (!size_in_limit(file, func, line, size)) return nullptr;
  return oru_malloc(file, func, line, size);
}

void *oru_zmalloc_size_limited(const char *file, const char *func, int line, size_t size) {
  if (!size_in_limit(file, func, line, size)) return nullptr;
  return oru_zmalloc(file, func, line, size);
}

void uvo_mem_free(const char *file, const char *function, int line, void *buf) {
  if (buf == nullptr) {
    ORU_LOG_AT(ORU_LOG_ERROR, file, line, function, "null buffer to be free");
    return;
  }
  free(buf);
}

int OruCloseFd(int fd, const char *funName, int line) {
  if (fd <= 2) {
    ORU_LOG(ORU_LOG_ERROR, "fun[%s] line[%d] fd[%d] is invalid", funName != nullptr ? funName : "", line, fd);
  }
  return close(fd);
}

int OruReadFile(const char *fileName, char **buf, size_t *readLen) {
  if (fileName == nullptr || fileName[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "null file name to be read");
    return DA_ERR_PARA;
  }
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null buffer to save the file content");
    return DA_ERR_PARA;
  }
  *buf = nullptr;
  if (access(fileName, F_OK) != 0) {
    log_file_errno("access", fileName, errno);
    return 1;
  }
  struct stat st;
  if (stat(fileName, &st) != 0) {
    log_file_errno("stat", fileName, errno);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  char *data = (char *)ORU_ZMALLOC(size + 1);
  if (data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory failed, size: %u", (unsigned)(size + 1));
    return 1;
  }
  int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log_file_errno("open", fileName, errno);
    UVO_MEM_FREE(data);
    return 1;
  }
  // read may return less than asked before the end; keep going until the stat size or EOF.
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (got < size) {
    ORU_LOG(ORU_LOG_ERROR, "read the file[%s] failed: %d/%u", fileName, (int)got, (unsigned)size);
    UVO_MEM_FREE(data);
    return 1;
  }
  *buf = data;
  if (readLen != nullptr) *readLen = size;
  return 0;
}
