// Small stateless helpers every agent module uses: strings, injection-character checks, the request
// parameter record check, allocation wrappers that log their caller, whole-file reading, descriptor
// closing, millisecond sleep and clock, CRC-32C of heartbeat records, and a bounded mutex try-lock.
//
// All helpers log through the run log and are safe to call from any thread.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "utility/core_agent_msg.h"
#include "utility/nrv_types.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"

// ---- Strings ----

// Overwrites with NUL, from position min(strSize, strlen) - 1 backwards, every character found in
// trimlist until one is not. Returns the index of the last character kept (-1 when all were trimmed);
// 0 without change for a null or empty string or strSize 0.
int agent_rtrim(char *str, size_t strSize, const char *trimlist);

// Forces str[strSize - 1] to NUL, then removes the leading characters found in trimlist.
void agent_ltrim(char *str, size_t strSize, const char *trimlist);

// Lower-cases at most the first 32 characters of up_string into low_string (terminated). Needs
// lowStrSize >= strlen(up_string) + 1. 0, or -1 for a null pointer or a too small destination.
int string_upper_to_lower(const char *up_string, char *low_string, int lowStrSize);

// Upper-cases at most upSize - 1 characters of low_string into up_string (terminated). 0 or -1.
int string_lower_to_upper(const char *low_string, char *up_string, int upSize);

// Splits str at every sep into a new array of new strings; *size gets the count. Null (and *size 0)
// for a null or empty str or on an allocation failure. Free with FreePointArray(array, *size).
char **explode(char sep, const char *str, int *size);
// explode's first step: the zeroed array of (separators + 1) pointers; null for a null or empty str.
char **pre_handle_explode(char sep, const char *str, int *size);
void FreePointArray(char **array, int count);

// Splits src in place at any character of separator (empty tokens skipped); dest must hold every
// token. Null or empty src or separator: nothing is written.
void split(char *src, const char *separator, char **dest, int *num);

// Replaces every character of str found in charset by target_char. Returns 0.
int replase_chars_in_string(char *str, const char *charset, char target_char);

// Number of occurrences of character in str; 0 for a null or empty str.
int OruCountCharInString(const char *str, char character);

// ---- Injection checks ----

// 1 (and an error line) when the text holds any of | ; & $ > < ` \ ! or line feed; 0 otherwise and
// for null.
int command_parameter_check(const char *command_parameter);
// The same without line feed; 0 for null or empty text.
int config_file_parameter_check(const char *command_parameter);
// command_parameter_check for a secret value: the error line names the character, never the text.
int OruSecretParameterCheck(const char *value);

// True for every key whose value must not reach a log line: nrv_secret_name (secretmask/secret_mask.h)
// of the key's first key_len bytes at most.
bool OruKeyIsSecret(const char *key, size_t key_len);

// ---- Request parameter records ----

#define PARAMETER_KEY_LEN 48
#define PARAMETER_HEAD_LEN 50

// One key/value record of a request body; records lie back to back with no padding.
#pragma pack(push, 1)
struct parameter {
  char key[PARAMETER_KEY_LEN];  // NUL-padded; last byte forced to NUL by the check
  nrv_u16 value_len;            // value bytes including the NUL (network order in version-0 bodies)
  char value[];                 // value_len bytes; last byte forced to NUL by the check
};
#pragma pack(pop)
static_assert(sizeof(parameter) == PARAMETER_HEAD_LEN, "parameter head is 50 bytes on the wire");

// Walks param_len bytes of records starting at params, fixing them in place (the buffer must be
// writable); byte_order_change_flg 1 converts each value_len from network to host order in place.
// 0 when every record is sound, 1 otherwise. Fewer than 50 trailing bytes are ignored.
int norvane_agent_check_parameter(nrv_u32 param_len, parameter *params, nrv_u32 byte_order_change_flg);

// ---- Allocation ----

#define ORU_MEM_SIZE_LIMIT 0x1000000U  // 16 MiB, inclusive

// file, func and line are the caller's (pass them through the macros below); failures are logged
// with them. Null on failure; never abort.
void *oru_malloc(const char *file, const char *func, int line, size_t size);
void *oru_zmalloc(const char *file, const char *func, int line, size_t size);
// Accept only 1 <= size <= 16 MiB.
void *oru_malloc_size_limited(const char *file, const char *func, int line, size_t size);
void *oru_zmalloc_size_limited(const char *file, const char *func, int line, size_t size);
// Frees a non-null buf; a null one is only logged.
void uvo_mem_free(const char *file, const char *function, int line, void *buf);

#define ORU_MALLOC(size) oru_malloc(oru_log_basename(__FILE__), __func__, __LINE__, (size))
#define ORU_ZMALLOC(size) oru_zmalloc(oru_log_basename(__FILE__), __func__, __LINE__, (size))
#define ORU_MALLOC_SIZE_LIMITED(size) \
  oru_malloc_size_limited(oru_log_basename(__FILE__), __func__, __LINE__, (size))
#define ORU_ZMALLOC_SIZE_LIMITED(size) \
  oru_zmalloc_size_limited(oru_log_basename(__FILE__), __func__, __LINE__, (size))
#define UVO_MEM_FREE(buf) uvo_mem_free(oru_log_basename(__FILE__), __func__, __LINE__, (buf))

// ---- System-call errors ----

// Writes strerror_r's text for err into buf. 0, or -1 when no text can be had (or it is empty).
int oru_strerror(int err, char *buf, size_t len);

// The first of the two run-log lines of a failed system call, logged at the caller's place.
#define ORU_LOG_ERRNO(err)                                                                        \
  do {                                                                                            \
    int oru_err_ = (err);                                                                         \
    char oru_err_text_[128];                                                                      \
    if (oru_strerror(oru_err_, oru_err_text_, sizeof(oru_err_text_)) == 0)                        \
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", oru_err_, oru_err_text_);    \
    else                                                                                          \
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", \
              oru_err_);                                                                          \
  } while (0)

// The same line for a call on a file: the file's name ends the line, so that the line alone tells
// which file to look at.
#define ORU_LOG_ERRNO_FILE(err, path)                                                                       \
  do {                                                                                                      \
    int oru_err_ = (err);                                                                                   \
    const char *oru_err_path_ = (path);                                                                     \
    char oru_err_text_[128];                                                                                \
    if (oru_err_path_ == nullptr) oru_err_path_ = "";                                                       \
    if (oru_strerror(oru_err_, oru_err_text_, sizeof(oru_err_text_)) == 0)                                  \
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s, file name = %s", oru_err_, oru_err_text_, \
              oru_err_path_);                                                                               \
    else                                                                                                    \
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed), file name = %s", \
              oru_err_, oru_err_path_);                                                                     \
  } while (0)

// ---- Other helpers ----

// 0 when both are non-null; else logs which one is null and returns 1.
int check_input_para(const void *p_req, const void *p_rsp);

// real_sn (cleared over realSnSize first) gets the 64-byte osd_sn up to its last underscore, or the
// whole field without one. 0; 1 for a null real_sn or a failed copy.
int get_ssd_real_sn(const char *osd_sn, char *real_sn, unsigned int realSnSize);

// Sleeps 0 to 999 ms, resuming after signals. 0, or 1 for an out-of-range value or a failure.
int nrv_millisecond(int millisecond);

// Monotonic clock in milliseconds.
unsigned long nrv_get_clock(void);

// Closes fd and returns close's result; a descriptor <= 2 is logged first (with the caller's
// function and line) and closed all the same.
int OruCloseFd(int fd, const char *funName, int line);

// Reads a whole file into a new zeroed buffer one byte longer than the file; *readLen (if non-null)
// gets the size. The caller frees *buf with UVO_MEM_FREE. 0; DA_ERR_PARA for a null or empty name or
// a null buf; 1 for any other failure (then *buf is null).
int OruReadFile(const char *fileName, char **buf, size_t *readLen);

// ---- CRC-32C ----

// Continues the CRC-32C (reflected polynomial 0x82F63B78, no inversion) in *p_crc over len bytes at p.
// 0, or 1 when a pointer is null.
nrv_int nrv_crc32_agent(const void *p, nrv_u32 len, nrv_u32 *p_crc);
// Byte-wise step; returns crc unchanged for null data.
nrv_u32 crc32c_intel_le_hw_byte_agent(nrv_u32 crc, const unsigned char *data, nrv_u32 length);


// ---- Locking ----

// Bounded lock attempt: min(milliseconds, 1000) tries (999 when more than 1000 are asked), 1 ms apart.
// 0 when the mutex was taken, -1 otherwise (also for milliseconds <= 0).
int util_mutex_trylock_milliseconds(pthread_mutex_t *mutex, int milliseconds);
