// Who may speak to the agent's local ports (the components' message port, the device monitor's port and
// the plain management port): root, the agent's own user and every user the script user map names, as
// the map was loaded at start or by its last reload. The map's user names are turned into user ids when
// it is loaded, so that a look-up for a connection reads no user database.
//
// Threads: look-ups share the map's read lock; the map's loader refreshes the ids under its write lock.
#pragma once

#include <stdint.h>

// The id of the user of that name on this node; false when it has none (or name is null).
bool OruUidOfName(const char *name, uint32_t *uid);
// Whether the map, as loaded, names a user of this id.
bool OruMapNamesUser(uint32_t uid);
// Whether uid is root or the agent's effective user: the node's own users, which every local port admits
// and whose peers no share per user limits.
bool OruRootOrAgentUser(uint32_t uid);
// Whether a local peer of this user may speak to the agent: root, the agent's effective user, or a user
// the map names.
bool OruLocalPeerAllowed(uint32_t uid);

// The map's loader, with the map's write lock held: the ids of the users its entries name now (a name
// without a user on this node is logged and left out), or none.
void OruPeerUsersRefreshLocked();
void OruPeerUsersClearLocked();
