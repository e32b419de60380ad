#include "nrv_root_start.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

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

// As `realpath -m`: path made absolute from the working folder, its longest existing part resolved
// (links followed) and the rest taken as named, "." and ".." read as words. "" with *err set when a part
// that exists cannot be resolved.
std::string RealPathAsFarAsItExists(const std::string &path, int *err) {
  std::string abs = path;
  if (abs.front() != '/') {
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
      *err = errno;
      return "";
    }
    abs = std::string(cwd) + "/" + abs;
    free(cwd);
  }
  std::vector<std::string> parts;
  for (size_t at = 0; at < abs.size();) {
    size_t slash = abs.find('/', at);
    if (slash == std::string::npos) slash = abs.size();
    if (slash > at) parts.push_back(abs.substr(at, slash - at));
    at = slash + 1;
  }
  for (size_t n = parts.size();; --n) {
    std::string prefix;
    for (size_t i = 0; i < n; ++i) prefix += "/" + parts[i];
    std::string base = RealPathOf(prefix.empty() ? "/" : prefix.c_str(), err);
    if (!base.empty()) {
      for (size_t i = n; i < parts.size(); ++i) {
        if (parts[i] == ".") continue;
        if (parts[i] == "..") {
          base.erase(base.rfind('/'));
          if (base.empty()) base = "/";
          continue;
        }
        if (base.back() != '/') base += '/';
        base += parts[i];
      }
      return base;
    }
    if (*err != ENOENT || n == 0) return "";
  }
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
  const std::string named = std::string("sandbox root ") + value + " (NORVANE_ROOT)";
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
