// The calls the disk scans make into the component volume list (the component ZooKeeper and CCDB
// metadata volumes). That list lives in a subsystem beside this one, which registers its functions at
// start; the disk code never links it.
#pragma once

#include <stdint.h>

// One process volume of a component, as the replication CCDB record needs it (the fields of
// agent/rep's process_vol it reads).
typedef struct {
  char key[48];
  char value[256];  // the disk ESN
  char disk_name[64];
  uint16_t type;
  int16_t slot;
} rep_ccdb_vol_t;

struct DiskComponentHooks {
  // 1 when a component metadata volume uses the disk (path "/dev/<name>"), else 0.
  int (*check_dev_exist_for_scan)(const char *disk_name) = nullptr;
  // Refreshes the device names of the component metadata volumes.
  void (*refresh_component_metadata_dev_name)() = nullptr;
  // The first process volume of the first component that has one: 0, or 1 when there is none.
  int (*ds_get_rep_ccdb_vol)(rep_ccdb_vol_t *vol) = nullptr;
};

// Registers the calls (the program, once at start, before any scan). A call left null (unit tests
// without the list) answers as an empty list: no volume uses a disk, no name needs refreshing, and no
// process volume exists.
void disk_set_component_hooks(const DiskComponentHooks &hooks);

int component_check_dev_exist_for_scan(const char *disk_name);
void component_refresh_metadata_dev_name();
int ds_get_rep_ccdb_vol(rep_ccdb_vol_t *vol);
