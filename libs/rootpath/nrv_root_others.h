// Whether an account other than the caller and root could change a sandbox root, its mark or a folder
// above it: such an account could put its own files (a stand-in script that the agent runs as the
// caller, a link at a name the caller writes) where the caller takes them for its own. sandbox/root.sh
// judges the scripts' roots by the same rule, in the same words (nrv_others_can_change,
// nrv_root_mark_refused), and one table of cases, root_others_cases.txt, is run against both.
#pragma once

#include <sys/types.h>

#include <string>

// True when an account other than me and root could change the folder path (a real absolute path, as
// realpath(3) gives it) or a folder above it: one owned by another account, one that every account may
// write, or one whose group may write it and holds another account (as its primary group or as a listed
// member; a user's own group, which umask 002 makes its folders writable by, holds that user alone). A
// folder above path may be writable by all with its sticky bit (/tmp, /var/tmp), which keeps each entry
// its owner's; path itself may not. The first folder at fault, path first, and why in *why:
// "/tmp/p is user nobody's (65534)", "/tmp/p may be written by every user (mode 777)" (" and is not
// sticky" for a folder above), "/tmp/p may be written by its group nogroup (65534), which holds user
// nobody (mode 775)", "/tmp/p cannot be read". Reads the account and group databases only for a folder
// its group may write.
bool nrv_others_can_change(const std::string &path, uid_t me, std::string *why);

// True when an account other than me and root belongs to the group gid, as its primary group or as a
// listed member: a folder that group may write can be changed by that account. Its name in *who. A user's
// own group holds that user alone. Any thread (the account database's walks are taken one at a time).
bool nrv_group_holds_other(gid_t gid, uid_t me, std::string *who);

// True when the file at mark (the mark of a laid root, root_mark.h) is there but is no regular file of
// me's or root's: a link (never followed), a folder or another kind of file, or another account's file.
// Why in *why: "<mark> is a link, not a file", "<mark> is not a regular file", "<mark> is user nobody's
// (65534)". False when it is missing or is such a file.
bool nrv_root_mark_refused(const std::string &mark, uid_t me, std::string *why);
