// Writing a file where no other user can steer the write.
//
// A folder that other users can write (/tmp, a service's own folder) lets them plant a link, or a folder
// of their own, on the way to a file the agent then writes as root. Here the folders from "/" down to
// the file's folder are opened one step at a time, each relative to the one before and without following
// links, and each is taken only when it is a real folder owned by root, by the process's effective user
// or by a user the caller names (the script user map's: the product's own services). A link on the way
// is followed only when both the link and the folder that holds it belong to root or the process's user:
// only those users can have made it there (a node's /opt on a data partition, a /tmp/service laid by
// root). Its target is walked step by step under the same rules, at most 40 links in all (the kernel's
// bound), so a loop is refused. No folder on the way, "/" and the file's own included, may be open to the
// writes of its group or of every user unless it is sticky (as /tmp is): another user could rename a
// folder or link of its choosing into the path, or swap the temporary file before it is renamed. Under a
// sandbox root (NORVANE_ROOT) the root's folders belong to the user running it, so the same rule holds,
// but for a group that holds no other account (a user's own group, which umask 002 lets write its
// folders), whose writes are its user's: judged as the root itself is (rootpath/nrv_root_others.h).
//
// Nothing here logs (callers log the failed step and errno). Any thread; callers serialise writers of
// the same target.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "utility/oru_file_replace.h"

// The most links followed on the way to a file's folder.
inline constexpr int kOruOwnedFileMaxLinks = 40;

// How OruReplaceOwnedFile treats the file and the owners it meets.
struct OruOwnedFileOptions {
  mode_t mode = 0600;      // the mode the file gets
  bool keep_mode = false;  // an existing regular file keeps its own mode instead
  // Folders and file of any owner are taken (links still only as above): for a folder the product hands
  // to a service's own user, whose name the agent does not know. Its folders' group writes are not judged
  // (the product's rights may share a service's folder with its group); everyone's still are.
  bool any_owner = false;
  // Users whose folders and files are taken besides root and the process's user (the script user map's
  // users, OruMapNamesUser); null: none. Their links are never followed, nor links in their folders.
  bool (*also_owner)(uint32_t uid) = nullptr;
};

// Replaces the file at path (absolute) whole, as OruReplaceFile does (an exclusive temporary file in the
// same folder, written, fsynced and renamed over the name), once the folder chain above has passed. An
// existing file at path must be a regular file of an owner taken as above; a link at path is replaced by
// the rename, never followed. Missing folders are not created.
// err 0 on success. Otherwise nothing was written and the result names the failed step and its errno:
//   "name"   path is not absolute, ends in "/" or holds a "." or ".." step (EINVAL);
//   "folder" a folder of the chain is missing (ENOENT), not a folder (ENOTDIR), another user's, or open
//            to its group's or every user's writes without the sticky bit (EPERM); a link on the way
//            that is not followed as above, or more than kOruOwnedFileMaxLinks links (ELOOP);
//   "target" the name is not a regular file or a link (EINVAL), or another user's file (EPERM);
//   then OruWriteTempFile's steps and "rename".
OruTempFileResult OruReplaceOwnedFile(const std::string &path, const char *text, size_t len,
                                      const OruOwnedFileOptions &options);
