// A path a caller names, judged along the way it takes: from "/", one part at a time, each looked at
// without following it, so that what is judged is the way itself and not only the real path it ends
// at. A link on the way (the name itself, a part of it, or a part of a link's target) counts as what it
// is: one that another account can re-point leads wherever that account wants, whatever the kernel's
// fs.protected_symlinks says. sandbox/root.sh walks the scripts' paths by the same rule, and
// root_others_cases.txt is run against both.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// What the walk judges.
enum class NrvWalkJudge {
  kNone,   // nothing: the name is only resolved, as `realpath -m` does
  kAbove,  // each folder on the way as a folder above (the last one a folder something is to be made in)
  kTop,    // each as a folder above, and the last one, the folder the name names, as the top
};

struct NrvWalk {
  std::string real;     // the real absolute path reached (no link in it); where a part is missing, the
                        // rest after it as named
  bool whole = false;   // every part exists: real names the object itself
  bool folder = false;  // whole, and the object is a folder
  int err = 0;          // the name cannot be resolved (real is then ""): ENOTDIR (a part after a file),
                        // ELOOP (more than 40 links on the way), or what lstat or readlink said
  std::string fault;    // when judged: the first folder or link on the way, from "/" down, that an
                        // account other than the caller and root could change or re-point, and why
};

// Walks name (a relative one from the working folder, whose real path getcwd gives) from "/": "." is
// skipped; ".." goes to the parent of the real path reached so far; a link's target takes its place
// (an absolute one from "/", a relative one from the link's folder), at most 40 links in all. Judged
// (not kNone), each folder reached is judged by nrv_others_can_change (nrv_root_others.h) as a folder
// above, the one the name ends at as the top for kTop, and each link by the link rule: it is taken when
// its owner is me or root, or when the folder holding it is one no other account can change even
// without the sticky exemption; else "L is a link of user nobody's (65534) in F, which another account
// may write (mode 1777, user root's (0))", L the link by the real path of its folder and its own name, F
// that folder, with F's mode and owner. A missing part ends a judged walk (the rest is missing; the
// folders reached were judged); an unjudged one takes it as named and goes on, a ".." after it
// resolving again. Changes nothing.
NrvWalk nrv_path_walk(std::string_view name, NrvWalkJudge judge, uid_t me);
