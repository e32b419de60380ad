// The disk lists that agent_sys_disk.sh answers, and the one rule for the disk names in them: a name
// comes from outside sorrelin, and sorrelin opens it (under the sandbox root when one is set), raises
// alarms for it and hands it to the scripts. Every disk name that reaches those is judged here first.
#pragma once

#include <stdint.h>

#include "life_check.h"
#include "sys_read.h"

#define ROOT_DEV_PREFIX "/dev/"

// True for a device directly under /dev, as the product's disk lists name them ("/dev/sda",
// "/dev/nvme0n1"): "/dev/" and one name of letters, digits, "_" and "-" that begins with a letter or a
// digit, the whole within a disk name's 63 characters. Not one: a "." or ".." part, another folder
// ("/dev/disk/by-id/x"), an empty part, a blank or a shell character, a name that a script would take
// for an option ("-x"), anything outside /dev.
bool RootIsDiskName(const char *name);
// RootIsDiskName, and otherwise one line in the run log naming the refused name after tag (the
// caller's "[SYS_READ]" and the like).
bool RootTakeDiskName(const char *name, const char *tag);

// Parses the read keep-alive answer "path@model@oui@offset,..." (getSysDiskReadIoInfo,
// getM2DiskReadIoInfo) into group (at most maxDisks entries); the number of entries, or -1 (an entry
// without its four fields, or whose path is not a disk name), -2 (too many entries). zk: the ZooKeeper
// group's log texts, else the system group's.
int ParseDiskReadIoInfo(const char *rsp, SysDiskReadIoInfo *group, uint32_t maxDisks, bool zk);

// Parses the disk-list answer "path@serial,..." (getM2DiskCheckInfo) into out, in order: the number of
// entries, or -1 for a third entry, an entry without both fields or whose path is not a disk name.
// *taken: the entries read into out before the end or the failure (the caller stores them as the
// list's design has it, entry by entry).
int ParseDiskCheckInfo(const char *value, SysDiskId out[ROOT_MAX_SYS_DISK], int *taken);
