// Whether an account other than the caller and root could change a sandbox root, its mark or a folder
// above it: such an account could put its own files (a stand-in script that the agent runs as the
// caller, a link at a name the caller writes) where the caller takes them for its own. sandbox/root.sh
// judges the scripts' roots by the same rule, in the same words (nrv_others_can_change,
// nrv_root_mark_refused), and one table of cases, root_others_cases.txt, is run against both. The way to
// a root, its links included, is walked by nrv_path_walk (nrv_path_walk.h), which judges each folder on
// it by this rule.
#pragma once

#include <sys/types.h>

#include <string>

// True when an account other than me and root could change the folder at path itself (a real absolute
// path, with no link in it; the folders above it are judged on their own), the first of these in *why,
// OWNER being the folder's owner ("user root's (0)", "user 1234's"):
// 1. another account owns it: "P is user nobody's (65534)";
// 2. every account may write it: "P may be written by every user (mode 777, OWNER)";
// 3. its owning group may write it (through its ACL: the owning group's entry under the mask) and holds
//    another account (nrv_group_holds_other): "P may be written by its group nogroup (65534), which holds
//    user nobody (mode 775, OWNER)";
// 4. an access ACL entry of a named user other than me and root lets it write, under the mask: "P may
//    be written by user nobody (65534) through its ACL entry user:nobody:rwx (OWNER)";
// 5. one of a named group that holds another account: "P may be written by group nogroup (65534), which
//    holds user nobody, through its ACL entry group:nogroup:rwx (OWNER)";
// 6. its default ACL, which what is made in the folder takes in place of the umask, lets another account
//    write that: others' entry ("P lets every user write what is made in it through its default ACL
//    entry default:other::rwx (OWNER)"); the owning group's under the default mask, where the folder's
//    group holds another account ("P lets its group nogroup (65534), which holds user nobody, write
//    ... default:group::rwx (OWNER)"); an entry of a user or group as in 4 and 5, under the default mask
//    ("P lets user nobody (65534) write ... default:user:nobody:rwx (OWNER)", a group: "P lets group
//    nogroup (65534), which holds user nobody, write ...");
// 7. it cannot be looked at ("P cannot be read"), or it has an ACL that cannot be decoded ("P has an
//    extended ACL that cannot be judged here (its access ACL: no entries)").
// A folder above a root (above) with its sticky bit, which keeps each entry its owner's, is exempt from
// 2 to 5 (/tmp), not from 6; one without it that 2 to 5 refuse has " and is not sticky" after the
// reason. Reads the account and group databases only for an entry or group that may write.
bool nrv_others_can_change(const std::string &path, bool above, uid_t me, std::string *why);

// True when an account other than me and root belongs to the group gid, as its primary group or as a
// listed member: a folder that group may write can be changed by that account. Its name in *who. A user's
// own group holds that user alone. Any thread (the account database's walks are taken one at a time).
bool nrv_group_holds_other(gid_t gid, uid_t me, std::string *who);

// True when the file at mark (the mark of a laid root, root_mark.h) is there but is no regular file of
// me's or root's: a link (never followed), a folder or another kind of file, or another account's file.
// Why in *why: "<mark> is a link, not a file", "<mark> is not a regular file", "<mark> is user nobody's
// (65534)". False when it is missing or is such a file.
bool nrv_root_mark_refused(const std::string &mark, uid_t me, std::string *why);
