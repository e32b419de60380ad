// The ZooKeeper disk slot file conf/zk_slot_info: "zk_slot=<slot>" and "zk_esn=<esn>" lines naming the
// disk that holds the node's ZooKeeper data, the agent's cached slot, and the ZooKeeper metadata
// record filled from it. sorrelin takes the file's mere existence as "ZooKeeper installed here".
//
// Slots 1024 (a partition), 129 and 130 (a directory) have meanings of their own; other values
// 0 .. 65535 are physical slots; a cached -1 means no ZooKeeper disk is known.
//
// Threads: the file is replaced whole (temporary file in its folder, renamed over the old one), so a
// reader sees the old or the new file; the cached slot is atomic; the record changes under its mutex.
#pragma once

#include <atomic>

#define ZK_SLOT_PARTITION 1024
#define ZK_SLOT_DIR_A 129
#define ZK_SLOT_DIR_B 130
#define ZK_SLOT_READ_FAIL 501029
#define ZK_SLOT_CHECK_FAIL 501030

extern std::atomic<int> g_zk_slot;

// The old form: the slot line, and the ESN line unless the slot is 1024, 129 or 130. 0, or 1 on a
// write or backup-copy failure.
int write_zk_disk_slot_old(int slot, const char *esn);
// The new form: both lines; the ESN is required. 0 or 1.
int write_zk_disk_slot_new(int slot, const char *esn);
// Removes the file; a missing file is no error.
void clear_zk_slot_file();
// Reads the file (no file: 0, nothing changes), completes a missing ESN line, caches the slot and
// fills the ZooKeeper record with it and esn (null: empty). 0, 501029 (no slot line, unreadable file)
// or 501030 (ESN not completed, slot out of range); the cache is unchanged on failure.
int get_zk_disk_slot(const char *esn);
// Completes a missing "zk_esn" line through the handle script: 0 or -1.
int check_and_write_zk_esn(int slot, const char *esn);
// The cached slot.
int get_zk_slot();
// Forgets the ZooKeeper disk: cached slot -1, record slot -1 with empty ESN and name. 0.
int clear_zk_slot_info();
