// The diagnosis library's printing: DBG_Print and DBG_PrintBuf write to the output of the debug command
// that the calling thread runs.
//
// Whoever runs a debug command on a thread (the diagnosis shell, a test) sets that thread's output for
// the time of the command; text printed on a thread without an output is dropped.
#pragma once

#include <stddef.h>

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

// The diagnose agents of the process, one per LS id, named after the component that serves commands
// through it. Init: 0 (again for a known id: the name is kept), -1 for a null or empty name.
int DBG_DiagnoseAgentInit(unsigned int lsId, const char *name);
// 0, or -1 for an id without an agent.
int DBG_DiagnoseAgentDestroy(unsigned int lsId);
// 1 while lsId has an agent.
int DBG_DiagnoseAgentExists(unsigned int lsId);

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

}  // namespace dbg
#endif
