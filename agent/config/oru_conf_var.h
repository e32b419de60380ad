// Flat key=value configuration files (the agent's own settings): one key=value a line, no sections.
// No function here takes a lock.
#pragma once

// Reads the value of the first line that begins with "p_name=": up to the first white space or '#'.
// 0 with *p_value a new copy (free(3) it); 1 on a null argument, unreadable file, missing key or
// allocation failure (*p_value untouched).
[[nodiscard]] int get_conf_var(const char *p_path, const char *p_name, char **p_value);
// The same, but the value is the rest of the line less one final line feed ('#', blanks and CR kept).
[[nodiscard]] int GetConfVarWithPound(const char *pPath, const char *pName, char **pValue);

// Sets p_key to p_value in an existing file: the first line that begins with "p_key=" gets the new
// value, else "p_key=p_value\n" is appended. The file is replaced whole (temporary file, fsync,
// rename; mode and owner kept) and then copied to the backup medium. The key must not hold '=',
// white space or line ends, the value no line end. 0; 1 on bad arguments, a missing or unloadable
// file or a failed write (the file is then unchanged); else the backup copy's result.
[[nodiscard]] int set_conf_var(const char *p_file, const char *p_key, const char *p_value);

// Offset of the first occurrence of pattern_str in match_str (Sunday search), or -1.
int sunday_search(const char *match_str, const char *pattern_str);
// The Sunday shift table of the pattern (256 ints, malloc'ed; free(3) it), or null.
int *set_step(const char *pattern_str);

// True for the names "password" and "passwd".
bool is_parameter_name_sensitive(const char *p_name);
// True for every configuration key whose value must not reach a log line: the sensitive names, any
// key containing "passw" or "pwd", and the key-management settings (kms_*, iam_*, wqv_*, tesk_*).
bool oru_conf_key_is_secret(const char *key, int key_len);

// Removes leading white space in place and returns s.
char *nrv_strltrim_uvo(char *s, int MaxLength);
