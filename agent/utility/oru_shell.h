// The script runner: runs a product script's command line with a time-out and reads its one-line reply
// "result=<text>;value=<text>" into a status and a value.
//
// Every run checks the line (oru_cmd_check.h), puts the mapped user switch in front of it
// (file_config/oru_sudo_user.h) and runs it in a child (oru_child.h). The reply is the first thing the
// command prints on standard output. Status: 0 when the result text begins with '0', else the result's
// decimal value (as atoi reads it, one beyond an int held to INT_MAX or INT_MIN); DA_ERR_RUN_SHELL (500005) when the command did not run to an end (refused, time-out,
// killed, no child); DA_ERR_INNER_ERROR (500000) when it printed no valid reply.
//
// Building a command line from outside words (a request field, a file name): pass each such word
// through OruShellQuoteArg, so it reaches the script as exactly one argument whatever blanks, quotes,
// globs or '#' it holds. A secret (a key, a password, a decrypted text) never stands on a command line,
// where every account reads it in /proc/PID/cmdline: it goes to the script's standard input, through
// shell_operate_value_on_stdin (the call forms of docs/scripts.md) or shell_operate_with_private_param.
// The child runner refuses a line that holds a marked secret word (oru_cmd_mask.h).
//
// Threads: all functions are re-entrant. g_log_print (reply logging) is written only under
// g_log_print_lock (oru_log.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "utility/nrv_types.h"

#define SHELL_RSP_VALUE_LEN 1024
#define SHELL_OUTPUT_LEN 2048          // output buffer of the shell_rsp variants
#define SHELL_CMD_MAX_LEN (2 * 1024 * 1024)  // longest command line with its user switch

typedef struct {
  nrv_s32 status;
  char value[SHELL_RSP_VALUE_LEN];
} shell_rsp;

typedef struct {
  nrv_s32 status;
  char value[2048];
} shell_rsp_size2048;

typedef struct {
  nrv_s32 status;
  char value[4096];
} shell_rsp_size_4k;

typedef struct {
  nrv_s32 status;
  char value[8192];
} shell_rsp_size_8k;

// One field parser of a multi-record value ("name=v@name=v@...").
typedef struct {
  char format[20];   // scan format with exactly one conversion
  nrv_u16 offset;    // offset of the field in the destination structure
  nrv_u16 buff_len;  // destination size for a string conversion; 0 for a number
} shell_rsp_parser_body;

typedef enum {
  SHELL_NORMAL = 0,
  SHELL_TIMEOUT = 1,
  SHELL_ERROR = 2,
} SHELL_EXIT_STATUS;

// Reply logging switch: 1 logs reply texts and failures. Callers that pass or receive secrets take
// g_log_print_lock, set it to 0, run, set it back to 1 and release the lock.
extern int g_log_print;

// ---- Command layer: a new output buffer (free() it) or null. time_out in seconds, 0 = no limit. ----
char *run_command(const char *cmd, int time_out, int size);
char *run_command_by_component(const char *cmd, int time_out, int size);
char *run_command_inner_with_size(const char *cmd, int time_out, int size, int flag);
char *run_command_with_size(const char *cmd, int time_out, int size);
// status (may be null): SHELL_TIMEOUT after a time-out, SHELL_ERROR after any other failed run.
char *run_command_inner(const char *cmd, int time_out, int size, int flag, SHELL_EXIT_STATUS *status);
// Output discarded. 0 when the command ran to an end, else 1.
int run_command_without_return(const char *cmd, int time_out, int flag);
// param (required, up to its NUL) goes to the command's standard input, never its command line.
char *run_command_with_private_param(const char *cmd, int time_out, int size, char *param, int length);

// The last word of a script call whose secret arrives as one line on the script's standard input
// (docs/scripts.md); the secret's own argument, where it has one, is then an empty word.
#define ORU_VALUE_ON_STDIN "value_on_stdin"

// ---- Reply layer ----
void shell_operate(const char *cmd, shell_rsp *rsp, int timeout);
// As shell_operate for a script whose reply value is a secret (a key password): no log line shows the
// value or the raw reply.
void shell_operate_secret_reply(const char *cmd, shell_rsp *rsp, int timeout);
void shell_operate_by_component(const char *cmd, shell_rsp *rsp, int timeout);
void shell_operate_inner(const char *cmd, shell_rsp *rsp, int timeout, int flag);
// 0 when the command ran and replied (rsp->status holds the result); 500005 / 500000 on a run / reply
// failure (status stays 0); DA_ERR_PARA for null arguments.
nrv_s32 shell_operate_with_return(const char *cmd, shell_rsp *rsp, int timeout);
// The value runs to the end of the line and may hold ';'.
void shell_operate_ib_switch(char *cmd, shell_rsp *rsp, int timeout);
void shell_operate_with_private_param(const char *cmd, shell_rsp *rsp, int timeout, char *param, int length);
// Runs cmd with the word ORU_VALUE_ON_STDIN added and secret written as one line on the script's standard
// input: no command line or environment of the run holds it. The status and the value (at most size - 1
// characters, up to the first ';') as shell_operate_with_size sets them; 500005 also for a secret that
// the private-parameter check refuses (a line break or a double quote); DA_ERR_PARA for null arguments.
// No log line shows the reply's value (a script may echo what it read). value may be null (size 0):
// the reply's value is then read and dropped.
void shell_operate_value_on_stdin(const char *cmd, const char *secret, nrv_s32 *status, char *value, size_t size,
                                  int timeout);
// Sized variants: the whole output must fit in size - 1 bytes of value.
void shell_operate_with_size(const char *cmd, nrv_s32 *status, char *value, size_t size, int timeout);
void shell_operate_ib_switch_with_size(char *cmd, nrv_s32 *status, char *value, size_t size, int timeout);
void shell_operate_with_size_do_read(const char *cmd, nrv_s32 *status, char *value, size_t size, int timeout);
// Reply not read: status 0 when the command ran to an end, else 1.
void shell_operate_without_return(const char *cmd, shell_rsp *rsp, int timeout);
void shell_operate_without_return_reset_sigchld(const char *cmd, shell_rsp *rsp, int timeout);

// ---- Formatted runners ----
// Formats into 4096 bytes and runs as shell_operate; the resulting status (DA_ERR_PARA for null args,
// 500013 without memory, 500000 when formatting fails).
int ShellOperateCmdArgList(shell_rsp *resp, size_t timeout, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Formats into 512 bytes and runs as shell_operate; true when the command was run, whatever its status.
bool ShellExcuteCommon(int timeOut, shell_rsp *resp, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Numeric reply "result=<integer>;value=...": 0, the script's non-zero result (one beyond an int held to
// INT_MAX or INT_MIN), or DA_ERR_PARA (bad arguments, refused line), 500013, 500000. The value goes to
// resp_buf (at most buf_size - 1 chars).
int OruExecShellWithoutSu(size_t timeout, char *resp_buf, size_t buf_size, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int OruExecShellWithSu(size_t timeout, char *resp_buf, size_t buf_size, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int OruExecShellWithoutSuInner(const char *cmd, size_t timeout, char *resp_buf, size_t buf_size);

// ---- Root-script file operations (agent_operate_sys.sh, 30 s): 0 on success, 1 on failure ----
int shell_operate_for_operate_file(const char *op, const char *file);
int shell_operate_for_mv_file(const char *src, const char *dst);
int shell_operate_for_mv_file_with_return(const char *src, const char *dst);
int shell_operate_for_cp_file(const char *src, const char *dst);

// ---- Multi-record value parsers: number of structures filled, 0 on any failure ----
int parser_shell_rsp(shell_rsp *rsp, void *shell_parser_dst, size_t parser_dest_size, int max_struct_num,
                     const shell_rsp_parser_body *shell_rsp_parser, int parser_size);
int parser_shell_rsp_with_size(char *rsp_value, void *shell_parser_dst, size_t parser_dest_size,
                               int max_struct_num, const shell_rsp_parser_body *shell_rsp_parser,
                               int parser_size);

// ---- One argument from an outside word ----
// Writes word into buf as one single-quoted shell word ('it'"'"'s' for it's), so that the shell passes
// it to the script as exactly one argument, unexpanded. The safety check accepts this form.
// 0; DA_ERR_PARA for a null argument, a word holding a line feed, carriage return or one of the secret
// marks of oru_cmd_mask.h, or a buf too small
// (buf is then emptied).
int OruShellQuoteArg(const char *word, char *buf, size_t buf_len);
// The same as a string; empty when the word would be refused.
std::string OruShellQuote(std::string_view word);
