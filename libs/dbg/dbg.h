// The diagnosis library: a process's debug shell. Agents of the process ("nsclient", "cmclient",
// "cmagent", side by side) register command words, as debug commands and as CLI commands; a shell line
// is split into words and handed to the routine registered for its first word.
//
// DBG_Print and DBG_PrintBuf write to the output of the debug command that the calling thread runs.
// Whoever runs a debug command on a thread (the shell, a test) sets that thread's output for the time
// of the command; text printed on a thread without an output is dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

void DBG_Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same through the buffered output (one output here: the text arrives in the same order).
void DBG_PrintBuf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Receives each printed text of the calling thread.
typedef void (*DBG_OUTPUT_FN)(void *ctx, const char *text, size_t len);
// Sets (null: removes) the calling thread's output; returns the one it replaces through *old_fn and
// *old_ctx when they are not null.
void DBG_SetThreadOutput(DBG_OUTPUT_FN fn, void *ctx, DBG_OUTPUT_FN *old_fn, void **old_ctx);

typedef void (*DBG_CMD_DO_FN)(int32_t argc, char **argv);
typedef void (*DBG_CMD_HELP_FN)(char *command, int32_t showDetail);

// A command descriptor; both texts padded with zero bytes.
typedef struct tagDBG_CMD_S {
  char szCommand[20];
  char szDescription[64];
  DBG_CMD_DO_FN fnCmdDo;
  DBG_CMD_HELP_FN fnPrintCmdHelp;
} DBG_CMD_S;

// Lines longer than this, or with more words, are refused without running anything.
enum { DBG_LINE_MAX = 1024, DBG_ARGS_MAX = 64 };

// Announces an agent of the process by name with its LS id. 0; -1 for a null, empty or overlong name
// (31 characters at most) or a name already announced.
int32_t DBG_DiagnoseAgentInit(uint32_t id, const char *name);
// Removes the agents announced with the id; their commands stay until unregistered. 0; -1 when none.
int32_t DBG_DiagnoseAgentDestroy(uint32_t id);
// Registers a debug (DBG_RegCmd) or CLI (DBG_RegCmdToCLI) command word. The library keeps its own copy
// of the descriptor. 0; -1 before any agent is announced, for a null descriptor or routine, an empty or
// unterminated word, or a word its table already holds.
int32_t DBG_RegCmd(const DBG_CMD_S *cmd);
int32_t DBG_RegCmdToCLI(const DBG_CMD_S *cmd);
// Removes the debug command word (a CLI command stays). 0; -1 when the debug table did not hold it.
int32_t DBG_UnRegCmd(const char *word);
// Removes the CLI command word: for a test's tear-down, since no program unregisters a CLI command.
int32_t DBG_UnRegCliCmd(const char *word);
// Prints the shell's usage of the command argv[0] for a line that names no sub-command.
void DBG_ShowUsageAndErrMsg(int32_t errCode, char **argv);

// The line entry: runs one shell line on the calling thread, as a debug line (cli 0) or a CLI line
// (cli 1). "help WORD" asks the word's help routine for its details. Lines run one at a time. 0 when a
// routine ran; -1 for an empty, overlong or unknown line (the shell's answer is printed).
int32_t DBG_RunLine(int32_t cli, const char *line);

// The shell on one machine: a UNIX socket at path (mode 0600) taking one command line per connection
// from a peer whose uid (SO_PEERCRED) is allowed, run as a debug line on that connection's thread; the
// answer is what the command printed, then the connection closes. A refused peer reads
// "permission denied\n". 0; -1 for a bad path, a socket that cannot be laid, or a shell already
// serving. Stop closes the socket and waits for the lines running.
int32_t DBG_ShellStart(const char *path);
void DBG_ShellStop(void);
// The process's shell path: the shell starts there when an agent is announced and none serves yet, so
// that a program sets it early (before it turns into a daemon) and the shell's threads start in the
// process that runs the commands. Null: none (the default).
void DBG_ShellSetPath(const char *path);
// The allowed uids (null: back to the default, the process's own uid and root).
void DBG_ShellSetAllowedUids(const uint32_t *uids, size_t n);

// Called by the agent table when an agent is announced: starts the shell at the set path.
void dbg_shell_agent_announced(void);

#ifdef __cplusplus
}

namespace dbg {

// Collects what the calling thread prints while it lives (nests: the outer output comes back after).
class OutputCapture {
 public:
  OutputCapture() { DBG_SetThreadOutput(&OutputCapture::add, this, &old_fn_, &old_ctx_); }
  ~OutputCapture() { DBG_SetThreadOutput(old_fn_, old_ctx_, nullptr, nullptr); }
  OutputCapture(const OutputCapture &) = delete;
  OutputCapture &operator=(const OutputCapture &) = delete;
  const std::string &text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  static void add(void *ctx, const char *text, size_t len) { static_cast<OutputCapture *>(ctx)->text_.append(text, len); }
  std::string text_;
  DBG_OUTPUT_FN old_fn_ = nullptr;
  void *old_ctx_ = nullptr;
};

// Runs one line as DBG_RunLine does and returns what it printed.
std::string run_line(bool cli, const std::string &line);

}  // namespace dbg
#endif
