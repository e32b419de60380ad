// The RSS keys of the hardware JSON file (ZTDeviceConfiguration.json): which devices of its
// "devices" list serve the node's network driver, and the four keys each gives. Reading only; the
// OSD configuration writer writes what this finds.
#pragma once

#include <string>
#include <vector>

struct rss_key_set {
  std::string rss_hash_key, hash_key_type, indir_table, que_num;
};

// One matching device in list order: code 0 with its keys, or the code that refuses it
// (DA_ERR_PARA for a key missing or of the wrong kind, DA_ERR_WRITE_NORVANE_FILE for a device
// without driver names).
struct rss_device_step {
  int code;
  rss_key_set keys;
};

// A device matches when one of its driver names begins the driver's name (a device matching by two
// names gives two steps). 0 with the steps; 1 when the text does not parse or has no "devices" item.
int parse_rss_devices(const char *json_text, const char *driver, std::vector<rss_device_step> *steps);
