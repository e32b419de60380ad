// The mark of a laid sandbox root: sandbox/lay lays this file at the top of every root it lays, before
// any of its parts (which run teska_tool in the root), and every program that settles NORVANE_ROOT
// (nrv_root_settle of nrv_root_start.h) refuses a root without it. A folder that was never laid (an
// empty one, /opt, the parent of a root named as "x/..") would otherwise be taken and the start would
// fill it with the node's folders before a missing file stopped it. sandbox/root.sh reads the name from
// the definition below: keep it whole on its one line.
#pragma once

inline constexpr char kNrvRootMark[] = ".norvane_sandbox";
