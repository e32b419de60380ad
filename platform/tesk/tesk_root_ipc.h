// The key store's System V objects of a sandbox root (NORVANE_ROOT set): the change counter's segment
// and the key-store lock's one-semaphore set, at keys derived from the root's real path (TeskIpcKeyOf).
// Another account can make an object at such a key before the root's programs do, and another root's
// path can hash to the same keys; so in a sandbox an object is used only when it is this process's
// user's own (owner and creator), of mode 0600, and carries the root it belongs to: the segment holds
// the root's path, device and inode, and the id of the root's semaphore set, which is used only as the
// segment names it. A node (NORVANE_ROOT unset) keeps its fixed keys and opens its objects as before.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Bytes of the segment. The change counter, a uint32_t, is at offset 0 on a node and in a sandbox.
inline constexpr size_t kTeskShmSize = 4096;

// The objects of the root one process uses: the segment attached (addr) and the semaphore set's id.
struct TeskRootObjects {
  int shmId = -1;
  void *addr = nullptr;
  int semId = -1;
};

// Opens the objects of the sandbox root `root` (its real path), making them when there are none: only
// a process whose user owns the root folder makes them, and it removes again what it made when it
// cannot make both. Never waits on an object it does not use; a segment another process of the root is
// still marking is awaited for at most a few seconds, and only while its maker runs. True with *out
// filled (the segment attached); false with *why set to one line (without its line end) that names the
// object, its key in hex and its owner, and nothing attached or left made by this call.
bool TeskRootObjectsOpen(const char *root, TeskRootObjects *out, std::string *why);
// Detaches the segment (the objects stay for the root's other processes) and empties *objects.
void TeskRootObjectsClose(TeskRootObjects *objects);

// Removes the objects of the sandbox root `root` (a real path; one that no longer exists is taken as
// named): 0 when none is left (also when there were none), 1 with *why set (one line) when they are kept:
// one is another user's or not of mode 0600, the segment names another root (or none), the semaphore
// set is not the one the segment names, or another process has the segment attached (a process of the
// root runs; the line names those holding it whose maps this process may read and whose IPC namespace is
// this thread's: ids and keys are per namespace, and a process of another one maps another segment).
// Processes that only look at the segment (another release reading marks: attached read-only) are waited
// out, a few seconds at most. This process's own attachments (by TeskRootObjectsOpen) do not keep them: a caller that
// releases what it still has open must not use it again.
int TeskRootObjectsRelease(const char *root, std::string *why);
// Removes what the sandbox root `root` (an existing folder's real path) made under an earlier path (a
// root moved while its programs ran): the caller's own segments of mode 0600 whose mark carries the
// root's device and inode and another path, each with the semaphore set at that path's key, as
// TeskRootObjectsRelease removes that path's objects. Only such segments are attached, read-only, to
// read their mark; another user's, and those of another folder, are never touched. 0 when none is left
// (also for a root that is no folder); 1 with *why set, one line per segment kept.
int TeskRootObjectsReleaseMoved(const char *root, std::string *why);

// Removes what the sandbox roots of the folder dir (its real path; a test run's folder) left: the
// caller's own segments of mode 0600 whose mark names a path below dir, on its device or carrying dir or
// a folder below it (device and inode): a root there, moved within it or not, or removed, or moved away,
// while its objects stayed; each with the semaphore set at its path's key, as TeskRootObjectsRelease
// removes that path's objects (never what a process still has attached). A segment whose mark carries a
// folder of dir but names a path outside it (a root moved in, or a folder that took the inode of a
// removed root's) is kept, said; one removed while still attached (SHM_DEST) is passed over, here and by
// TeskRootObjectsReleaseMoved. Links below dir are not followed. 0 when none is left, with *released
// naming each segment removed; 1 with *why set, one line per segment kept, or one line when dir is no
// folder named by an absolute path.
int TeskRootObjectsReleaseWithin(const char *dir, std::vector<std::string> *released, std::string *why);

// Why this process's last opening of a sandbox root's objects was refused; empty when it succeeded.
std::string TeskRootObjectsRefusal();

// Test hook: the longest a release waits out other processes' read-only looks at a segment before it
// takes the segment for in use (5000 ms unless set); returns the wait it replaces.
int TEST_TeskRootObjectsSetLookWait(int millis);
