// Peers the agent keeps trying while they may be away for long (a storage process's port, the device
// monitor, the DIDO service, the management service): a failure to reach one is logged once per change
// of its state, not once per try. The first failure since the peer was last reached (or since start)
// keeps the level its line was written for; the repeats go out at debug level, still counted by the run
// log's flood control; the first success after failures lets the caller say once that the peer is back.
// The lines that only carry such a failure up its callers ("initconn failed", "exchange with vbs
// failed") follow the same rule, each once per change of the peer it came from.
//
// A peer is named by a short text of its own ("127.0.0.1:10200", "dev_mon 127.0.0.1:5555").
#pragma once

// The management service, when the node's manager address is the loop-back address (a node not yet
// taken into a cluster, a sandbox): alarms are not sent, which is logged once, not once per alarm.
inline constexpr const char *kNoManagerPeer = "management service at the loop-back address";

// Starts a try of a peer: until oru_peer_failed, echo lines of this thread keep their level.
void oru_peer_try();
// The level to log a failure to reach peer at: level on the first failure since it was last reached,
// ORU_LOG_DEBUG on the repeats. Also marks it as this thread's latest failed try.
int oru_peer_failed(const char *peer, int level);
// Marks the peer reached (and this thread's latest try as not failed). True when it had failed before:
// the caller logs that it is back.
bool oru_peer_reached(const char *peer);
// The level of a line at site that carries this thread's latest failed try up: level the first time
// the site carries a failure of that peer since it was last reached, ORU_LOG_DEBUG after; level as
// well when the thread's latest try did not fail. Used through ORU_PEER_ECHO.
int oru_peer_echo_level(int level, const char *site);
#define ORU_PEER_ECHO_STR2(x) #x
#define ORU_PEER_ECHO_STR(x) ORU_PEER_ECHO_STR2(x)
#define ORU_PEER_ECHO(level) oru_peer_echo_level((level), __FILE__ ":" ORU_PEER_ECHO_STR(__LINE__))
// Forgets every peer (tests).
void oru_peer_TEST_reset();

// The delay before the next try of a peer that failed `failures` times in a row: base doubled per
// failure, never above ceiling; base after a success (failures 0).
unsigned oru_retry_delay(unsigned failures, unsigned base, unsigned ceiling);
