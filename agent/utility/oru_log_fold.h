// One run-log line for a list that would otherwise take a line per item (the settings a reader took,
// the threads registered with the watchdog): the items follow a head, sep between them, and the line is
// written by Write() or when the object ends. A list too long for one line goes on in a further line
// with the same head, so that no item is split between two lines. An item longer than a line's room
// stands alone on its line and is cut at the line's end, as the line of its own it replaces was.
#pragma once

#include <string>

#include "utility/oru_log.h"

class OruLogFold {
 public:
  // file, line, function: the call site the line names (ORU_LOG_FOLD fills them in).
  OruLogFold(int level, const char *file, int line, const char *function, std::string head, std::string sep);
  ~OruLogFold() { Write(); }
  OruLogFold(const OruLogFold &) = delete;
  OruLogFold &operator=(const OruLogFold &) = delete;

  // Appends one item (at most a log line's length of it is kept); an item that would not fit the line's
  // room writes the items held first.
  void Add(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the items held, if any, as one line and forgets them.
  void Write();
  int level() const { return level_; }

 private:
  int level_;
  const char *file_;
  int line_;
  const char *function_;
  std::string head_;
  std::string sep_;
  std::string items_;
  size_t room_;  // for the head and the items in one line
};

// While one lives, the fold it names is this thread's pending list: a line of a higher level that the
// thread writes (a warning, an error) writes the list's items first, so that the list keeps its place
// before it and a failure's first error line stays the one that says why (oru_log_reason).
class OruLogFoldPending {
 public:
  explicit OruLogFoldPending(OruLogFold &fold);
  ~OruLogFoldPending();
  OruLogFoldPending(const OruLogFoldPending &) = delete;
  OruLogFoldPending &operator=(const OruLogFoldPending &) = delete;

 private:
  OruLogFold *previous_;
};

// Called by oru_log before it writes a line of level: writes this thread's pending fold's items when the
// line's level is above the fold's.
void oru_log_fold_before_line(int level);

#define ORU_LOG_FOLD(level, head, sep) OruLogFold((level), oru_log_basename(__FILE__), __LINE__, __func__, (head), (sep))
