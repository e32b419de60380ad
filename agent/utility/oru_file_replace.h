// Whole-file replacement: a file is never rewritten in place.
//
// The new contents go to a temporary file beside the target, created exclusively (O_CREAT|O_EXCL|
// O_NOFOLLOW, a random suffix, so no existing file or planted link can redirect the write), written,
// given its mode (and owner), fsynced and closed; only then is it renamed over the target and the
// folder synced. A failure at any step removes the temporary file and leaves the target as it was, so a
// crash, a full disk or a write error leaves either the old or the new whole file. rename(2) replaces a
// link at the target's name rather than writing through it.
//
// Nothing here logs (usable before the run log exists, and by writers of secrets); callers log the
// failed step and errno. Any thread; callers serialise writers of the same target.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

struct OruTempFileResult {
  int err = 0;            // errno of the failed step, 0 on success
  const char *step = "";  // the failed step: "name", "open", "write", "fchmod", "fsync", "close", "rename"
  std::string path;       // the temporary file's name (exists only after a successful OruWriteTempFile)
};

// Creates "<prefix>.XXXXXX" exclusively, writes len bytes of text, gives it mode (and uid/gid unless
// uid is -1), fsyncs and closes it. On failure nothing is left behind.
OruTempFileResult OruWriteTempFile(const std::string &prefix, const char *text, size_t len, mode_t mode, uid_t uid,
                                   gid_t gid);
// fsync of the folder that holds path, so a rename survives a crash. Errors are ignored.
void OruSyncParentDir(const std::string &path);
// Replaces path by text through a temporary file beside it (owner: the process's), as described above.
// err 0 on success; else the failed step and its errno, with path unchanged.
OruTempFileResult OruReplaceFile(const std::string &path, const char *text, size_t len, mode_t mode);
// The same with path taken relative to the folder dirfd (AT_FDCWD: the working folder), which may be
// an O_PATH descriptor: the temporary file, the rename and the folder's sync all go through dirfd.
OruTempFileResult OruReplaceFileAt(int dirfd, const std::string &path, const char *text, size_t len, mode_t mode);
