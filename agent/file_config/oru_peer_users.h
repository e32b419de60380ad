// Who may speak to the agent's local ports (the components' message port, the device monitor's port and
// the plain management port): root, the agent's own user and every user the script user map names.
//
// The map's user names are turned into user ids off the map's lock, by the map's loader after each load
// and again about once a minute (a product install adds its users after the agent started; a deleted
// user's id may be given to someone else), and the result is swapped in whole: a look-up for a connection
// reads neither the user database nor waits for a load. When a user leaves the admitted set, the ports
// that registered with OruPeerUsersOnLeave close that user's open connections.
//
// Threads: look-ups from any thread; resolves run one at a time, each on the thread that calls it.
#pragma once

#include <stdint.h>

// The id of the user of that name on this node; false when it has none (or name is null).
bool OruUidOfName(const char *name, uint32_t *uid);
// Whether the map, as last resolved, names a user of this id.
bool OruMapNamesUser(uint32_t uid);
// Whether uid is root or the agent's effective user: the node's own users, which every local port admits
// and whose peers no share per user limits.
bool OruRootOrAgentUser(uint32_t uid);
// Whether a local peer of this user may speak to the agent: root, the agent's effective user, or a user
// the map names.
bool OruLocalPeerAllowed(uint32_t uid);

// Resolves the names the map holds now and swaps the ids in. after_load: the map was just (re)loaded, so
// names without a user are said again; a periodic resolve says them only when they changed. When an id
// left the set, every function registered with OruPeerUsersOnLeave runs (on this thread).
void OruPeerUsersResolve(bool after_load);
// Registers a port's reaction to users leaving the admitted set: it closes the open connections of peers
// whose users are no longer admitted. Runs on the resolving thread, so it should hand the work to the
// port's own thread and return.
void OruPeerUsersOnLeave(void (*fn)());
// The periodic resolve: every 60 seconds, started by the agent's timer service on a short-lived thread
// of its own (the timer thread is never held up by a slow name service). 0, or 1 when the timer could
// not be made (logged).
int OruPeerUsersStartRefresh();

#define ORU_PEER_USERS_REFRESH_MS 60000u

// Tests: the name look-up the resolves use (null: the node's user database again).
void TEST_OruPeerUsersLookup(bool (*lookup)(const char *name, uint32_t *uid));
