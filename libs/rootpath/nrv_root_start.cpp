#include "nrv_root_start.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "nrv_journal.h"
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

std::string RealPathOf(const char *path, int *err) {
  char *real = realpath(path, nullptr);
  if (real == nullptr) {
    *err = errno;
    return "";
  }
  std::string out = real;
  free(real);
  return out;
}

// As `realpath -m`: path made absolute from the working folder and resolved one part at a time, links
// followed; a part that does not exist is taken as named, "." and ".." read as words. "" with *err set
// when a part that exists cannot be resolved.
std::string RealPathAsFarAsItExists(const std::string &path, int *err) {
  std::string out;
  if (path.front() != '/') {
    out = RealPathOf(".", err);
    if (out.empty()) return "";
    if (out == "/") out.clear();
  }
  for (size_t at = 0; at < path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // out is a real path here, or one whose missing parts were taken as named: its parent either way.
      if (!out.empty()) out.erase(out.rfind('/'));
      continue;
    }
    std::string next = out + "/" + part;
    std::string real = RealPathOf(next.c_str(), err);
    if (real.empty() && *err != ENOENT) return "";
    out = real.empty() ? next : real;
    if (out == "/") out.clear();
  }
  return out.empty() ? "/" : out;
}

std::string Quoted(std::string_view text) {
  std::string out;
  nrv_journal_quote(out, text);
  return out;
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
  int err = 0;
  if (how.must_exist) {
    // A root that is not there would be made, piece by piece, wherever it points.
    struct stat st;
    if (stat(value, &st) != 0) {
      err = errno;
      v.refusal = who + ": " + named + (err == ENOENT ? " does not exist" : std::string(": ") + std::strerror(err));
      return v;
    }
    if (!S_ISDIR(st.st_mode)) {
      v.refusal = who + ": " + named + " is not a folder";
      return v;
    }
  }
  std::string real = how.must_exist ? RealPathOf(value, &err) : RealPathAsFarAsItExists(value, &err);
  if (real.empty()) {
    v.refusal = who + ": " + named + ": " + std::strerror(err);
    return v;
  }
  if (size_t at = nrv_root_refused_char(real); at != std::string::npos) {
    std::string as_named = "sandbox root " + Quoted(value) + " (NORVANE_ROOT";
    if (real != value) as_named += "; real path " + Quoted(real);
    v.refusal = who + ": " + as_named + ") holds " + nrv_root_char_name(static_cast<unsigned char>(real[at])) +
                ", which the agent's command lines cannot carry in one word: name a root whose real path has none";
    return v;
  }
  v.refused = false;
  v.root = real;
  return v;
}

int nrv_root_settle(const NrvRootStart &how) {
  const char *value = std::getenv("NORVANE_ROOT");
  NrvRootVerdict v = nrv_root_judge(value, how);
  if (!v.refused && value != nullptr && v.root != value && setenv("NORVANE_ROOT", v.root.c_str(), 1) != 0) {
    v.refused = true;
    v.refusal = std::string(how.who) + ": sandbox root " + value + " (NORVANE_ROOT): " + std::strerror(errno);
  }
  if (!v.refused) return 0;
  fprintf(stderr, "%s\n", v.refusal.c_str());
  return 1;
}
