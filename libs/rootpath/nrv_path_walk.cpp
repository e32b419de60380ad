#include "nrv_path_walk.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv_root_others.h"
#include "root_names.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links followed in one path

// Whether rest holds no part but "." and empty ones: the part before it is the name's last.
bool NothingLeft(std::string_view rest) {
  for (size_t at = 0; at < rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string_view::npos) slash = rest.size();
    const std::string_view part = rest.substr(at, slash - at);
    if (!part.empty() && part != ".") return false;
    at = slash + 1;
  }
  return true;
}

// The walk's state: the real path reached (without its "/" for the node's root) and what is left.
class Walker {
 public:
  Walker(NrvWalkJudge judge, uid_t me) : judge_(judge), me_(me) {}

  NrvWalk Run(std::string_view name) {
    std::string rest(name);
    if (rest.empty() || rest.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return Failed(errno);
      rest = std::string(cwd) + "/" + rest;
    }
    Folder("/", NothingLeft(rest));
    bool missing = false;  // out_ names a part that does not exist: what follows is taken as named
    int links = 0;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string part = rest.substr(0, slash);
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // out_ is a real path here, or one whose missing parts were taken as named: its parent either way.
        if (!out_.empty()) out_.erase(out_.rfind('/'));
        missing = false;
        continue;
      }
      const std::string next = out_ + "/" + part;
      struct stat st;
      if (missing || lstat(next.c_str(), &st) != 0) {
        if (!missing && errno != ENOENT) return Failed(errno);
        out_ = next;
        if (judge_ != NrvWalkJudge::kNone) {
          // The rest is missing too: nothing more to judge on the way.
          if (!rest.empty()) out_ += "/" + rest;
          return Done(false, false);
        }
        missing = true;
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return Failed(ELOOP);
        Link(next, st.st_uid);
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(next.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
          return Failed(n < 0 ? errno : ENAMETOOLONG);  // changed under us when it does not fit
        }
        target.resize(static_cast<size_t>(n));
        // The link's target stands in its place: from "/" when absolute, else from the link's folder.
        if (!target.empty() && target.front() == '/') out_.clear();
        rest = rest.empty() ? target : target + "/" + rest;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        // A part follows a file: nothing can lie under it ("file/" names the file, "file/." does not).
        if (rest.find_first_not_of('/') != std::string::npos) return Failed(ENOTDIR);
        out_ = next;
        return Done(!missing, false);
      }
      out_ = next;
      Folder(out_, NothingLeft(rest));
    }
    if (!missing) Folder(Real(), true);
    return Done(!missing, !missing);
  }

 private:
  std::string Real() const { return out_.empty() ? "/" : out_; }

  NrvWalk Failed(int err) {
    NrvWalk w;
    w.err = err;
    w.fault = fault_;
    return w;
  }

  NrvWalk Done(bool whole, bool folder) {
    NrvWalk w;
    w.real = Real();
    w.whole = whole;
    w.folder = folder;
    w.fault = fault_;
    return w;
  }

  // A folder reached: as the top when it is the last part of the name (a ".." at the end makes a folder
  // passed before the last; it is judged as the top once the walk ends there).
  void Folder(const std::string &path, bool last) {
    if (judge_ == NrvWalkJudge::kNone || !fault_.empty()) return;
    const bool top = last && judge_ == NrvWalkJudge::kTop;
    if (top && path == top_) return;
    if (top) top_ = path;
    nrv_others_can_change(path, !top, me_, &fault_);
  }

  // The link at path, of owner uid, in the folder out_, which was judged when it was reached.
  void Link(const std::string &path, uid_t uid) {
    if (judge_ == NrvWalkJudge::kNone || !fault_.empty() || uid == me_ || uid == 0) return;
    const std::string folder = Real();
    std::string why;
    struct stat st;
    if (!nrv_others_can_change(folder, false, me_, &why)) return;
    if (lstat(folder.c_str(), &st) != 0) {
      fault_ = folder + " cannot be read";
      return;
    }
    fault_ = path + " is a link of " + nrv_owner_phrase(uid) + " in " + folder + ", which another account may write (mode " +
             nrv_mode_text(st.st_mode) + ", " + nrv_owner_phrase(st.st_uid) + ")";
  }

  const NrvWalkJudge judge_;
  const uid_t me_;
  std::string out_;    // the real path reached, "" for "/"
  std::string top_;    // the folder last judged as the top
  std::string fault_;  // the first fault met
};

}  // namespace

NrvWalk nrv_path_walk(std::string_view name, NrvWalkJudge judge, uid_t me) { return Walker(judge, me).Run(name); }
