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
  const char *empty_hint;  // what the line for an empty root (or "/") says after its reason: how to run on
                           // the node's own paths, or in a sandbox
  bool must_be_laid;       // a program that runs in the root: it must be a folder that sandbox/lay laid,
                           // holding its mark (root_mark.h). Otherwise (a tool that only names a root's
                           // objects) a root that does not exist is taken as named, its folders as missing
};

// What becomes of one NORVANE_ROOT value (null: unset).
struct NrvRootVerdict {
  bool refused = false;
  std::string root;     // the real absolute path to use; "" when unset
  std::string refusal;  // when refused: the one line that says why, without its line end
};
// Judges value as nrv_root_settle does, relative to the working folder; changes nothing. The name is
// walked once, part by part from "/" (nrv_path_walk of nrv_path_walk.h), and its real path is what is
// used from then on. Refused: empty; missing when how.must_be_laid; a name that cannot be walked (a part
// after a file, more than 40 links: "... has too many links on its way"); the node's own root "/", by
// its real path or by the same device and inode (a bind mount of "/"); one holding a character of
// nrv_root_refused_char; one longer than kNrvRootMaxLen bytes (root_limits.h); one that exists but is not
// a folder, or that this process's user cannot read and enter; when how.must_be_laid, one whose way
// another account than this process's user (its effective uid) and root could change: the root, a
// folder on the way to it or one of their ACLs (nrv_others_can_change of nrv_root_others.h), or a link
// on the way it could re-point; one whose mark kNrvRootMark (root_mark.h) is a link, no regular file or
// another account's (nrv_root_mark_refused), and one without the mark at its top (a tool that only names
// a root's objects judges none of these: it writes nothing there). Each refusal names NORVANE_ROOT and
// the value (with its real path where that differs), and the link, folder or mark at fault with its
// owner. Where the root may be missing, the real path is `realpath -m`'s: links followed, dangling ones
// too, missing parts taken as named.
NrvRootVerdict nrv_root_judge(const char *value, const NrvRootStart &how);

// Called in main, once its arguments are judged and before anything reads the root, by every program
// that reads NORVANE_ROOT (which holds it from its start: nrv_root_hold of nrv_root.h). Unset: the node's
// real paths, nothing changed. Given more than once in the environment with different values: refused;
// with one value several times, taken as once. Otherwise judged as nrv_root_judge judges it, and on
// success the environment holds exactly one NORVANE_ROOT, the real path, which is what the program uses
// and passes on to the programs it runs; the hold ends. 0, or 1 after the refusal's one line on standard
// error (the environment and the hold then stay as they were). Makes nothing.
int nrv_root_settle(const NrvRootStart &how);

// The position of the first byte of text that a word of the agent's command lines cannot hold: a
// blank, a control character (below 0x20, and 0x7f) or one of root_shell_chars.h (quotes, the
// backslash, and what the shell gives a meaning: $ ; & | < > ( ) * ? [ ] { } ~ # ! ^). Bytes from 0x80
// on are taken. npos when there is none.
size_t nrv_root_refused_char(std::string_view text);
// How a refusal names such a byte: "a blank", "a tab", "a newline", "a control character (0x1B)",
// "a quote (')", "a backquote (`)", "a backslash (\)", "a shell character ($)".
std::string nrv_root_char_name(unsigned char c);
