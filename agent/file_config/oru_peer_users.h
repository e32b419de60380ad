// Who may speak to the agent's local ports (the components' message port, the device monitor's port and
// the plain management port): root, the agent's own user and every user the script user map names.
//
// The map's user names are turned into user ids off the map's lock, by the map's loader after each load
// and again about once a minute (a product install adds its users after the agent started; a deleted
// user's id may be given to someone else), and the result is swapped in whole: a look-up for a connection
// reads neither the user database nor waits for a load. When a user leaves the admitted set, the ports
// that registered with OruPeerUsersOnLeave close that user's open connections.
//
// A name whose look-up fails (a name service down for a moment) keeps the id it had: only a database
// that answers "no such user" takes a user out.
//
// Threads: look-ups from any thread; resolves run one at a time, each on the thread that calls it.
#pragma once

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>

// The id of the user of that name on this node; false when it has none, when it cannot be looked up now,
// or when name is null.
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
// port's own thread and return: at the process's exit one that hangs is waited for no longer than the
// exit's bound below, and none registered after it runs once the exit went on.
void OruPeerUsersOnLeave(void (*fn)());
// The periodic resolve: every 60 seconds, started by the agent's timer service on a short-lived thread
// of its own (the timer thread is never held up by a slow name service). 0, or 1 when the timer could
// not be made (logged). A process that ends through exit (or main's return) first waits for a resolve
// still running, before the objects it uses are destroyed; none starts after that. It waits at most
// ORU_PEER_USERS_EXIT_WAIT_MS (a name service that does not answer, a port's reaction that hangs): then
// it goes on without it, says so in the run log, and the resolve, once its look-up or the reaction
// returns, touches nothing of the module again. A step of the resolve on the module's objects that is in
// progress at that bound is finished before the exit goes on (unless it held them for the whole bound:
// they outlive the exit).
int OruPeerUsersStartRefresh();

// The admitted set's generation: it changes whenever a resolve takes a user out of the set, before the
// functions registered with OruPeerUsersOnLeave run. A port that judges a peer on one thread and enters
// it into its table on another reads it before the judgement and compares at the entry: when it changed,
// the port's recheck may have run in between and missed the peer, which is then judged again.
uint64_t OruPeerUsersGeneration();

#define ORU_PEER_USERS_REFRESH_MS 60000u
#define ORU_PEER_USERS_EXIT_WAIT_MS 3000L

// Tests: the user database's look-up that OruLookUpUser calls, in the form and with the results of
// getpwnam_r (null: getpwnam_r again).
using OruGetpwnamFn = int (*)(const char *name, passwd *pw, char *buf, size_t len, passwd **found);
void TEST_OruPeerUsersGetpwnam(OruGetpwnamFn fn);
// Tests: how long the exit waits for a resolve still running (ms).
void TEST_OruPeerUsersExitWaitMs(long ms);
// Tests: fn(where) runs in the periodic resolve at the start of each step on the module's objects (where:
// the step's name, as the exit's line gives it) and inside the step that takes the ids in, before its
// first write ("writes the ids"), and in the exit once it holds the gate, before it waits ("the exit
// waits"); null removes it.
void TEST_OruPeerUsersPause(void (*fn)(const char *where));
