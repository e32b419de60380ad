// The readers of text other programs write for the disk health checks: /proc/diskstats, the SDI
// endpoint status file, the answer lists of the product's scripts and the M.2 monitor settings. No
// scripts, threads or shared state here, so each reader can be driven alone.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "disk/disk_records.h"

// Width of a directory or partition path taken from a script's answer item, terminator included.
constexpr size_t kAnswerPathLen = 256;

struct DiskstatsCounters {
  uint64_t rd_ios = 0;
  uint64_t wr_ios = 0;
  uint32_t tot_ticks = 0;
  uint32_t rq_ticks = 0;
};
// The counters of short_name off /proc/diskstats text: the first line of 14 fields naming it. 0, or 1
// when no line does.
int DiskstatsFind(FILE *f, const char *short_name, DiskstatsCounters *out);

enum class EpStatusRead { kOk, kNoLine, kNotHex };
// The SDI endpoint status word: the first line of the file, in hexadecimal.
EpStatusRead ReadEpStatus(FILE *f, int *status);

// A script's list answer "a@b@c" split on '@'; empty items kept.
std::vector<std::string> SplitAnswerItems(const char *value);
// One item of the directory space list, "dir,flag" (flag 0 raise, 1 clear).
bool ParseDirSpaceItem(const std::string &item, char (&dir)[kAnswerPathLen], int *is_resume);
// One item of the file-system status list, "path,status" (non-zero is faulty).
bool ParsePartitionStatusItem(const std::string &item, char (&path)[kAnswerPathLen], int *status);
// One item of the inode usage list, "path,percent": the number of fields read (2 when whole).
int ParseInodeUsageItem(const std::string &item, char (&path)[kAnswerPathLen], unsigned *usage);

// A positive decimal integer that fits an int, or -1.
long PositiveNumber(const char *text);
// The flush test script's answer: one decimal number and nothing after it.
bool ParseFlushResult(const char *value, int *result);
// The M.2 location script's answer: a leading decimal number.
bool ParseM2Location(const char *value, int *location);

// The main-storage disks' ESNs off conf/agentMonitor text, at most max: each OSD parameter line's value
// of up to 63 characters, cut at its last '_'.
std::vector<std::string> MainStorageDiskEsns(FILE *f, size_t max);

struct M2Disk {
  int slot;
  std::string name;
};
// The M.2 disks of a table of disk_num entries (at most DS_MAX_DISK_NUM), each name read within its field.
std::vector<M2Disk> M2DiskList(const _ds_m2_disk_info_t *entries, int disk_num);
