// sorrelin's configuration file root_agent_conf and the flat key=value reader and writer it shares
// with the node role file.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct rootSysVar {
  int32_t sysReadSwitch;          // sys_read_switch: non-zero starts the read keep-alive
  int32_t sysReadIoPeriod;        // sys_read_period: pause before each keep-alive read, microseconds
  int32_t sysWriteMonitorPeriod;  // sys_write_monitor_period: pause between total-write cycles, seconds
};
extern rootSysVar g_rootSysVar;

#define ROOT_DEFAULT_READ_PERIOD_US 1050
#define ROOT_DEFAULT_WRITE_MONITOR_PERIOD_S 86400
#define ROOT_CONF_LINE_LEN 1024
#define ROOT_CONF_FILE_MAX 2097152  // both text buffers of the writer
#define ROOT_CONF_KEY_MAX 1024

// The first line beginning with "keyName=" wins, each line read in its first 1023 characters (the rest
// of a longer line is no line of its own); the value runs to the first blank, "#" or line end.
// 0 with a new string (caller frees with free()) in *keyValue, 1 on any failure.
int OruGetConfVar(const char *path, const char *keyName, char **keyValue);
// The key's value as a decimal number (optional sign, up to the first non-digit); 0 when it cannot
// be read, after an error line.
uint64_t GetValueFromConf(const char *path, const char *key);
// Decimal number with optional sign up to the first non-digit; 0 without leading digits.
int64_t RootParseDecimal(const char *text);

// Sets keyName=keyValue in an existing flat file: the value of the key's line is replaced, or the line
// "key=value\n" is appended. The file is replaced through a temporary file in its folder (fsync,
// rename, mode and owner kept), so a crash or a full disk leaves the old or the new text whole.
// 0 or -1; a missing file is not created, and a file holding a NUL byte is left as it is.
int OruSetConfVar(const char *file, const char *keyName, const char *keyValue);

// Offset of the line "key=..." in text (the key at a line start and followed by "="), -1 when absent.
// Sunday's quick search over at most 2 MiB of text and 1024 characters of key.
long SundaySearch(const char *text, const char *key);
// The shift table of the search: m + 1 everywhere, m - j for the key's character at j.
void SetStep(const char *key, size_t m, size_t step[256]);

// Clears g_rootSysVar and runs the loader table; 0 (the loaders cannot fail).
int InitRootAgentConf();
int GetReadIoSwitch();
int GetSysConfPeriod();

struct RootConfFuncRow {
  const char *name;
  int (*func)();
};
extern const RootConfFuncRow g_rootConfFunc[2];
