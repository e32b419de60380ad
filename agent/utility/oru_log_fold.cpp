#include "utility/oru_log_fold.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <utility>

namespace {

// What a line holds before the message, the file and function names aside: the date with milliseconds
// (25), the level (8), the thread id (up to 10), the line number and the brackets (up to 12), with room.
constexpr size_t kLineHeadMax = 64;

thread_local OruLogFold *t_pending = nullptr;

}  // namespace

OruLogFold::OruLogFold(int level, const char *file, int line, const char *function, std::string head, std::string sep)
    : level_(level), file_(file), line_(line), function_(function), head_(std::move(head)), sep_(std::move(sep)) {
  const size_t taken = kLineHeadMax + strlen(file_) + strlen(function_);
  room_ = taken < ORU_LOG_LINE_MAX - 1 ? ORU_LOG_LINE_MAX - 1 - taken : 0;
}

void OruLogFold::Add(const char *format, ...) {
  char item[ORU_LOG_LINE_MAX];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(item, sizeof(item), format, ap);
  va_end(ap);
  if (n < 0) return;
  if (!items_.empty() && head_.size() + items_.size() + sep_.size() + static_cast<size_t>(n) > room_) Write();
  if (!items_.empty()) items_ += sep_;
  items_ += item;
}

void OruLogFold::Write() {
  if (items_.empty()) return;
  // Cleared before the line goes out: the line itself must not find the items still held.
  std::string items = std::move(items_);
  items_.clear();
  oru_log(level_, "[%s,%d] %s:%s%s", file_, line_, function_, head_.c_str(), items.c_str());
}

OruLogFoldPending::OruLogFoldPending(OruLogFold &fold) : previous_(t_pending) { t_pending = &fold; }

OruLogFoldPending::~OruLogFoldPending() { t_pending = previous_; }

void oru_log_fold_before_line(int level) {
  if (t_pending != nullptr && level > t_pending->level()) t_pending->Write();
}
