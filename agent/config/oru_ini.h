// Ini profile files: sections in square brackets, key=value lines, ';' comment lines; no escapes,
// quoting or multi-line values. Reader, locator, file writers and in-buffer editors.
//
// All results are int, 0 meaning success, unless said otherwise. read_profile_string and the two
// write_profile_string* functions take g_conf_file_mutex themselves; load_ini_file and the buffer
// editors take no lock (callers editing a file hold the mutex from load to write).
#pragma once

#include "utility/nrv_types.h"

// Size of every whole-file work buffer; the largest loadable file is two bytes shorter.
#define MAX_FILE_SIZE 2097152
#define MAX_INI_FILE_LEN (MAX_FILE_SIZE - 2)

typedef enum {
  PROCESS_MDC = 0,
  PROCESS_VBS = 1,
  PROCESS_OSD = 2,
} PROCESS_TYPE;

// Loads the whole file into buf (MAX_FILE_SIZE bytes) and NUL-terminates it; buf holds "" after any
// failure but a null argument. 0; 1 when the file does not exist (*file_size 0); -1 for a null
// argument, another open failure or a file over MAX_INI_FILE_LEN bytes.
[[nodiscard]] int load_ini_file(const char *file, char *buf, int *file_size);

// Locates key in section. 0 found; 1 not found (sec_s >= 0 tells the section exists); -1 for a null
// or empty section/key or null buf. Offsets not found are -1.
[[nodiscard]] int parse_file(const char *section, const char *key, const char *buf, int *sec_s, int *sec_e, int *key_s,
               int *key_e, int *value_s, int *value_e);

// Copies the value (cut to size-1) into value. 0 found; 1 file/section/key absent (value = default);
// -1 bad arguments, allocation failure, or an unreadable file (value = default except for the first two).
[[nodiscard]] int read_profile_string(const char *section, const char *key, char *value, int size, const char *default_value,
                        const char *file);

// Sets key=value in section, creating key, section or file as needed. Key and value must be one line
// each (no CR/LF), free of the injection characters, and the key may not hold '=' or start with '['.
// write_profile_string replaces the file through the move procedure, the _without_mv variant through
// rename(2). 0 or -1; on -1 the file is unchanged (so it is for a file holding a NUL byte).
[[nodiscard]] int write_profile_string(const char *section, const char *key, const char *value, const char *file);
[[nodiscard]] int write_profile_string_without_mv(const char *section, const char *key, const char *value, const char *file);

// Edits the NUL-terminated ini text in buf (capacity buff_len). With isAdd false an absent section or
// key leaves buf unchanged and gives 0. -1 on bad input or when the new text doesn't fit.
[[nodiscard]] int ReplaceProfileString(const char *section, const char *key, const char *value, char *buf, unsigned buff_len,
                         nrv_bool isAdd);
[[nodiscard]] int replace_profile_string(const char *section, const char *key, const char *value, char *buf, unsigned buff_len);
// The same on a flat key=value text without sections.
[[nodiscard]] int replace_profile_string_without_section(const char *key, const char *value, char *buf, unsigned buff_len);

// Network-type keys of section "NRV_GLOBAL": for a para_name beginning with "g_net_physical" sets
// g_network_info to "net<N>_<value>", for "g_net_be_physical" g_be_network_info to "net<N>_<value>_be";
// other names do nothing (0). 1 when the network environment is unknown or the value can't be
// formatted; DA_ERR_WRITE_NORVANE_FILE (501009) when the write fails.
[[nodiscard]] int write_network_physic_profile(const char *file, const char *para_name, const char *para_value);
[[nodiscard]] int write_network_physic_profile_without_mv(const char *file, const char *para_name, const char *para_value);
[[nodiscard]] int replace_network_physic_profile(const char *para_name, const char *para_value, char *buf, unsigned buf_len);

// Configuration file paths of the storage processes (sandbox-rooted).
void norvane_agent_get_process_conf_file(PROCESS_TYPE type, const char *stuffix, char *config_file_buff, int len);
void norvane_agent_get_osd_conf(nrv_u16 poolid, char *config_file_buff, int len);
