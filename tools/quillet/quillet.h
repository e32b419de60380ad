// quillet: sums the iSCSI volume statistics of the newest block on standard input per storage pool
// and prints one line "pool:count,rIops,wIops,rKbps,wKbps,rAwait,wAwait,await@..." (or "null").
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

struct VolumeStatInfo {
  uint32_t poolId;
  uint32_t lunId;
  char volName[128];
  double rIops, wIops, rKbps, wKbps, rAwait, wAwait, await;
};

struct PoolStatInfo {
  uint32_t poolId;
  uint32_t volumeNum;  // 0: empty entry
  double rIops, wIops, rKbps, wKbps, rAwait, wAwait, await;
};

#define QUILLET_MAX_POOLS 128
#define QUILLET_LINE_LEN 1024
#define QUILLET_MAX_AGE_SEC 10

// Adds one volume to the first entry holding its pool or the first empty one; reports a 129th pool
// on err and leaves the volume out.
void AttachSingleVolStatInfoToPool(PoolStatInfo pools[QUILLET_MAX_POOLS], const VolumeStatInfo *vol, FILE *err);
// Writes the output line (no line feed).
void PrintPoolStatInfo(const PoolStatInfo pools[QUILLET_MAX_POOLS], FILE *out);
// 1 when line is a volume line (fills vol), else 0.
int ParseVolumeLine(const char *line, VolumeStatInfo *vol);
// 1 when line begins with "[%F %H:%M:%S]" (fills *when, converted from local time), else 0.
int ParseBlockHeader(const char *line, time_t *when);
// The 14 columns of a volume line, for the usage and the refusals.
#define QUILLET_COLUMNS \
  "pool lun volume rIops wIops rKbps wKbps skipped skipped skipped rAwait wAwait await [skipped]"

// The whole filter with the current time given: reads in to its end, prints the line on out. The
// number of lines refused (data lines it could not read, and any line of more than 1023 characters,
// each named on err, one line each, with its number and what is wrong with it; a read error counts one).
int QuilletFilter(FILE *in, FILE *out, FILE *err, time_t now);
