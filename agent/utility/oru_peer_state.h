// Peers the agent keeps trying while they may be away for long (a storage process's port, the device
// monitor, the DIDO service): a failure to reach one is logged once per change of its state, not once
// per try. The first failure since the peer was last reached (or since start) keeps the level its line
// was written for; the repeats go out at debug level, still counted by the run log's flood control; the
// first success after failures lets the caller say once that the peer is back.
//
// A peer is named by a short text of its own ("127.0.0.1:10200", "dev_mon 127.0.0.1:5555").
#pragma once

// The management service, when the node's manager address is the loop-back address (a node not yet
// taken into a cluster, a sandbox): alarms are not sent, which is logged once, not once per alarm.
inline constexpr const char *kNoManagerPeer = "management service at the loop-back address";

// Starts a try of a peer: until oru_peer_failed, echo lines of this thread keep their level.
void oru_peer_try();
// The level to log a failure to reach peer at: level on the first failure since it was last reached,
// ORU_LOG_DEBUG on the repeats. Also marks this thread's latest try as failed.
int oru_peer_failed(const char *peer, int level);
// Marks the peer reached (and this thread's latest try as not failed). True when it had failed before:
// the caller logs that it is back.
bool oru_peer_reached(const char *peer);
// The level of a line that only repeats what this thread's latest try of a peer found: ORU_LOG_DEBUG
// after a failed try (the failure was logged there once for its state), level otherwise.
int oru_peer_echo_level(int level);
// Forgets every peer (tests).
void oru_peer_TEST_reset();

// The delay before the next try of a peer that failed `failures` times in a row: base doubled per
// failure, never above ceiling; base after a success (failures 0).
unsigned oru_retry_delay(unsigned failures, unsigned base, unsigned ceiling);
