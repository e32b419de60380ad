#include "nrv_root_start.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "nrv_journal.h"
#include "nrv_root.h"
#include "nrv_path_walk.h"
#include "nrv_root_others.h"
#include "root_limits.h"
#include "root_mark.h"
#include "root_shell_chars.h"

size_t nrv_root_refused_char(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= ' ' || c == 0x7f || std::strchr(kNrvRootShellChars, c) != nullptr) return i;
  }
  return std::string_view::npos;
}

std::string nrv_root_char_name(unsigned char c) {
  switch (c) {
    case ' ': return "a blank";
    case '\t': return "a tab";
    case '\n': return "a newline";
    case '\'': return "a quote (')";
    case '"': return "a quote (\")";
    case '`': return "a backquote (`)";
    case '\\': return "a backslash (\\)";
    default: break;
  }
  char text[40];
  if (c < ' ' || c == 0x7f) {
    snprintf(text, sizeof text, "a control character (0x%02X)", c);
  } else {
    snprintf(text, sizeof text, "a shell character (%c)", c);
  }
  return text;
}

namespace {

constexpr char kVar[] = "NORVANE_ROOT=";

std::string Quoted(std::string_view text) {
  std::string out;
  nrv_journal_quote(out, text);
  return out;
}

// Whether the folder at real is the node's own "/" under another name: the same device and inode, as a
// bind mount of "/" shows it. The text alone would take such a folder for a sandbox.
bool IsTheNodesRoot(const std::string &real) {
  struct stat at, slash;
  return stat(real.c_str(), &at) == 0 && stat("/", &slash) == 0 && at.st_dev == slash.st_dev &&
         at.st_ino == slash.st_ino;
}

}  // namespace

NrvRootVerdict nrv_root_judge(const char *value, const NrvRootStart &how) {
  NrvRootVerdict v;
  if (value == nullptr) return v;
  const std::string who = how.who;
  v.refused = true;
  if (value[0] == '\0') {
    // Most often a shell variable that was meant to name a root: taken as unset it would run on the
    // node's real paths.
    v.refusal = who + ": NORVANE_ROOT is set but empty: " + how.empty_hint;
    return v;
  }
  // Named as the line can carry it: a line feed in the name would end the line.
  const std::string shown = nrv_root_refused_char(value) == std::string_view::npos ? value : Quoted(value);
  const std::string named = "sandbox root " + shown + " (NORVANE_ROOT)";
  // Walked once, part by part, and used from here on by the real path it settled: a link on the way that
  // another account could re-point would lead the rest of the start wherever that account wanted.
  const NrvWalk walk = nrv_path_walk(value, how.must_be_laid ? NrvWalkJudge::kTop : NrvWalkJudge::kNone, geteuid());
  if (walk.err != 0) {
    v.refusal = who + ": " + named +
                (walk.err == ELOOP ? std::string(" has too many links on its way") : ": " + std::string(std::strerror(walk.err)));
    return v;
  }
  if (how.must_be_laid && !walk.whole) {
    // A root that is not there would be made, piece by piece, wherever it points.
    v.refusal = who + ": " + named + " does not exist";
    return v;
  }
  const std::string &real = walk.real;
  // The root and its real path, quoted where either holds a byte the line could not carry as it stands.
  const bool plain = nrv_root_refused_char(value) == std::string_view::npos &&
                     nrv_root_refused_char(real) == std::string_view::npos;
  std::string as_named = "sandbox root " + (plain ? std::string(value) : Quoted(value)) + " (NORVANE_ROOT";
  if (real != value) as_named += "; real path " + (plain ? real : Quoted(real));
  as_named += ")";
  if (walk.whole && !walk.folder) {
    v.refusal = who + ": " + as_named + " is not a folder";
    return v;
  }
  if (real == "/") {
    // The node's own paths under a root that is "/" itself: what an unset one means, reached by a name
    // that was meant to be a sandbox ("$UNSET/").
    v.refusal = who + ": " + as_named + " is the node's own root: " + how.empty_hint;
    return v;
  }
  if (IsTheNodesRoot(real)) {
    v.refusal = who + ": " + as_named + " is the node's own root \"/\" under another name (the same device and " +
                "inode): " + how.empty_hint;
    return v;
  }
  if (size_t at = nrv_root_refused_char(real); at != std::string::npos) {
    v.refusal = who + ": " + as_named + " holds " + nrv_root_char_name(static_cast<unsigned char>(real[at])) +
                ", which the agent's command lines cannot carry in one word: name a root whose real path has none";
    return v;
  }
  if (real.size() > kNrvRootMaxLen) {
    v.refusal = who + ": " + as_named + " is " + std::to_string(real.size()) + " bytes long, over the " +
                std::to_string(kNrvRootMaxLen) +
                " a root may have (the agent's fixed paths under it would not fit): name a "
                "shorter root";
    return v;
  }
  if (walk.whole) {
    // A folder this user cannot read and enter fails later in whatever file it reaches first, which
    // names no root.
    if (faccessat(AT_FDCWD, real.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
      const int err = errno;
      v.refusal = who + ": " + as_named + " cannot be read and entered by this user (uid " +
                  std::to_string(geteuid()) + "): " + std::strerror(err);
      return v;
    }
  }
  if (how.must_be_laid) {
    // Another account that could change the root or a folder above it, or re-point a link on the way,
    // could put its own files there (a stand-in script the agent runs as this user), or had laid it: a
    // root it made (with a mark of its own, or a link at the mark's name) is as refused as one it could
    // change later.
    const std::string path = real + "/" + kNrvRootMark;
    std::string why = walk.fault;
    if (!why.empty() || nrv_root_mark_refused(path, geteuid(), &why)) {
      v.refusal = who + ": " + as_named + " is refused: " + why + "; a root, its mark and each folder above it " +
                  "must be root's or this user's (uid " + std::to_string(geteuid()) + ") and writable by no other " +
                  "account (a folder above it by all only with the sticky bit, as /tmp)";
      return v;
    }
    // A folder that was never laid (an empty one, /opt, a root's parent) would be filled with the
    // node's folders before a file that the start misses stopped it, naming that file.
    struct stat mark;
    if (lstat(path.c_str(), &mark) != 0) {
      v.refusal = who + ": " + as_named + " was not laid by sandbox/lay (it holds no " + kNrvRootMark +
                  "): " + how.empty_hint;
      return v;
    }
  }
  v.refused = false;
  v.root = real;
  return v;
}

namespace {

// The values of every NORVANE_ROOT entry of the environment, in order. getenv and setenv see only the
// first; a shell and the programs a program runs may take the last.
std::vector<std::string_view> RootEntries() {
  std::vector<std::string_view> out;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kVar, sizeof kVar - 1) == 0) out.emplace_back(*e + sizeof kVar - 1);
  }
  return out;
}

}  // namespace

int nrv_root_settle(const NrvRootStart &how) {
  const std::vector<std::string_view> entries = RootEntries();
  NrvRootVerdict v;
  for (std::string_view e : entries) {
    if (e == entries.front()) continue;
    // Two roots: which one each program would take depends on how it reads its environment.
    v.refused = true;
    v.refusal = std::string(how.who) + ": NORVANE_ROOT is given " + std::to_string(entries.size()) +
                " times in the environment, with different values (";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) v.refusal += ", ";
      nrv_journal_quote(v.refusal, entries[i]);
    }
    v.refusal += "): give it once";
    break;
  }
  const char *value = std::getenv("NORVANE_ROOT");
  if (!v.refused) v = nrv_root_judge(value, how);
  if (!v.refused && value != nullptr && (v.root != value || entries.size() > 1)) {
    // One entry, the real path: unsetenv takes every entry of the name.
    const std::string was = value;
    if (unsetenv("NORVANE_ROOT") != 0 || setenv("NORVANE_ROOT", v.root.c_str(), 1) != 0) {
      v.refused = true;
      v.refusal = std::string(how.who) + ": sandbox root " + was + " (NORVANE_ROOT): " + std::strerror(errno);
    }
  }
  if (!v.refused) {
    nrv_root_release();
    return 0;
  }
  fprintf(stderr, "%s\n", v.refusal.c_str());
  return 1;
}
