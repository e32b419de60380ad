// The watched disks' I/O values of each statistics cycle, read from the collectors' output files: the
// last device table of the extended iostat output (in the layout the host's iostat prints, decided once
// at agent start), the combined await of iostat's short output where that table lacks it, and the SPDK
// collector's table of the user-space NVMe disks. Values beyond the sanity limits are dropped.
//
// Threads: the statistics thread; each disk's values are stored under g_disk_io_result_mutex.
#pragma once

#include "report/stat_parse.h"

#define STAT_IOSTAT_FILE "/opt/kelvane/agent/tmp/iostat.out"
#define STAT_IOSTAT_AWAIT_FILE "/opt/kelvane/agent/tmp/iostat_await.out"
#define STAT_SPDK_IOSTAT_FILE "/opt/kelvane/persistence_layer/agent/tmp/spdk_iostat.out"

extern bool g_iostat_version_flag;   // the host's iostat has the short form
extern bool g_isOstrinVerAboveV2r9;  // the host's OS prints the longer extended table

// Host checks, once at agent start (handle script).
void init_ostrinosv2r9_version();
void init_iostat_version_flag();
// 0 with *version 1 (short form) or 0; 1 when the check failed.
int get_iostat_version(int *version);
// 0 with the answer in *exists; 1 when the check failed.
int check_stat_process_is_exist(const char *name, bool *exists);

// Updates every watched disk (the first include_cache_io_num entries). 0, or DA_ERR_INNER_ERROR when a
// disk's values failed the sanity limits (that disk and the later ones keep their values this cycle).
// The collector check and each output file are read at most once per call.
int get_agent_disk_iostat();
// Reads one disk (device path or name). 0; 1 when the collector is not running, the name is empty or
// the disk is in neither file; the line parser's failure code.
int get_disk_iostat(const char *device_path, disk_stat_info *out);
// The combined await of a device from iostat_await.out: 0, -1 (file or device missing), or 500000.
int get_await(const char *device_name, double *await);
// 1 when the values are beyond the sanity limits, else 0.
int judge_iostat_value_valid(double r_iops, double w_iops, double r_mbps, double w_mbps, double await);

// The last block of a collector file: the text from the last occurrence of section to the end (read
// from the end in growing pieces, at most 64 MiB). 0; 1 when the file cannot be read or no section
// header lies in what was read.
int stat_read_last_block(const char *path, const char *section, std::string *out);
