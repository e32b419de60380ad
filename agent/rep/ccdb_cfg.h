// Writers of the CCDB metadata disk keys of a process configuration file.
#pragma once

// Each: 0 written; DA_ERR_NOT_SUPPORT_FUNCTION while this build does not write CCDB disk lists.
int write_cfg_for_ccdb(const char *section, const char *value, const char *file);
int write_daz_cfg_for_ccdb(const char *section, const char *key, const char *value, const char *file);
int write_cfg_for_ccdb_esn(const char *section, const char *key, const char *value, const char *file);
