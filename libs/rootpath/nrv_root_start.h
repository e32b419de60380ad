// The root a program takes at its start: NORVANE_ROOT judged once, before anything reads it, and
// replaced by the real path it names.
//
// The agent joins its root into the command lines of the scripts it runs, and its script check splits
// a line into words at blanks; the scripts run them through a shell. So a root is used by its real path
// (a relative or linked name would reach them as a path that is not under the root), and a real path
// holding a character that cannot stand inside one such word is refused.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

// How a program takes NORVANE_ROOT.
struct NrvRootStart {
  const char *who;         // the start of each refusal line, e.g. "norvane_agent: not started"
  const char *empty_hint;  // what the line for an empty root says after "NORVANE_ROOT is set but empty: "
  bool must_exist;         // a root that does not exist or is not a folder is refused; otherwise the
                           // folders it lacks are taken as named
};

// What becomes of one NORVANE_ROOT value (null: unset).
struct NrvRootVerdict {
  bool refused = false;
  std::string root;     // the real absolute path to use; "" when unset
  std::string refusal;  // when refused: the one line that says why, without its line end
};
// Judges value as nrv_root_settle does, relative to the working folder; changes nothing.
NrvRootVerdict nrv_root_judge(const char *value, const NrvRootStart &how);

// Called in main, once its arguments are judged and before anything reads the root, by every program
// that reads NORVANE_ROOT. Unset: the node's real paths, nothing changed. Set: refused when empty, when
// how.must_exist and it is not a folder, when it cannot be resolved, or when its real path holds a
// character of nrv_root_refused_char; otherwise NORVANE_ROOT is replaced by the real path in this
// process's environment, which is what the program uses and passes on to the programs it runs.
// 0, or 1 after the refusal's one line on standard error. Makes nothing.
int nrv_root_settle(const NrvRootStart &how);

// The position of the first byte of text that a word of the agent's command lines cannot hold: a
// blank, a control character (below 0x20, and 0x7f) or one of root_shell_chars.h (quotes, the
// backslash, and what the shell gives a meaning: $ ; & | < > ( ) * ? [ ] { } ~ # ! ^). Bytes from 0x80
// on are taken. npos when there is none.
size_t nrv_root_refused_char(std::string_view text);
// How a refusal names such a byte: "a blank", "a tab", "a newline", "a control character (0x1B)",
// "a quote (')", "a backquote (`)", "a backslash (\)", "a shell character ($)".
std::string nrv_root_char_name(unsigned char c);
