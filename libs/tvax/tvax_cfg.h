// Sectioned configuration files (ini form) of the platform abstraction library.
//
// "[section]" lines open a section; "key = value" lines (spaces, tabs, CR and LF around both trimmed)
// belong to the last section opened, or to the section "" before any; lines starting with '#' or ';' and
// blank lines are ignored. Paths are used as given (callers put the sandbox root in front of product paths).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads the file at path and keeps its items under that path (read again when called again).
// 0, or -1 when the file cannot be read.
int32_t tvax_cfg_init(const char *path);
// Copies the value of key in section of the file kept under path into value (terminated). 0; -1 for a
// file not kept, a missing section or key, or a value that does not fit in size bytes (value emptied).
int32_t tvax_cfg_getItemValue_ex(const char *path, const char *section, const char *key, char *value, uint32_t size);
// Forgets the items kept under path. 0, or -1 when none were kept.
int32_t tvax_cfg_destroy_ex(const char *path);

#ifdef __cplusplus
}
#endif
