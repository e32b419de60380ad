// Safety checks for every command line the agent hands to a shell: six exempt fixed lines, a black
// list of shell control characters, and a white list of the product scripts the agent may run.
//
// Quoting: a word enclosed in single quotes (as OruShellQuoteArg in oru_shell.h writes it) is literal to
// the shell, so the black list does not look inside single-quoted spans (line feeds and carriage returns
// are refused there too); inside double quotes it applies as elsewhere. Quoted words are never taken as
// the script word. An unterminated quote is refused.
//
// Sandbox: when NORVANE_ROOT is set, a script path under that root is looked up without the root prefix.
//
// All functions read constant tables and work on the caller's data or a private copy: any thread, any
// time.
#pragma once

#include <stddef.h>
#include <string.h>

// 0 when the line may run (also null or empty); DA_ERR_PARA when it holds an injection character or its
// script word is not white-listed; 1 when it has no script word.
int OruCheckShellCmdForSafe(const char *cmd);
// false for the six exempt lines, true otherwise (also for null or empty).
bool OruIsShellCmdRequireSafeCheck(const char *cmd);
// 0 or DA_ERR_PARA.
int OruCheckShellCmdByBlackList(const char *cmd);
// 0, 1 (no script word) or DA_ERR_PARA (script not white-listed).
int OruCheckShellCmdByWhiteList(const char *cmd);

// The shell's metacharacters that no word from outside may carry into a command line or a
// configuration value (callers that also refuse line ends add them).
inline constexpr char ORU_SHELL_METACHARS[] = "|;&$><`\\!";
inline bool OruIsShellMetachar(char c) { return c != '\0' && strchr(ORU_SHELL_METACHARS, c) != nullptr; }

// The script word of cmd: the first blank-separated word outside quotes that begins with '/' and ends
// with ".sh", into buff (trimmed, terminated). 0, or 1 when there is none or a word does not fit.
// Cuts cmd up in place: callers pass a copy.
int get_file_name(char *cmd, char *buff, int buff_len);
// true when name begins with '/' and ends with ".sh".
bool check_is_file_name(const char *name);
// true when script equals a white-list entry (false for null).
bool is_script_in_white_list(const char *script);
// true when cmd contains one of the texts that allow a free private parameter (false for null).
bool IsInUncheckWhiteList(const char *cmd);
// 0 when the path may go into a command line (also null or empty); 1 for a blank, an injection
// character or "..".
int check_file_path(const char *filePath);
// 0 for null or empty; 1 when command_parameter_check flags the text or it holds a carriage return.
int check_shell_cmd(const char *cmd);
// 0 when a private parameter (passed on standard input) may go to cmd: no '"', CR or LF in it unless cmd
// is in the unchecked white list; 1 otherwise.
int OruCheckPrivateParam(const char *cmd, const char *param);

// The path without the sandbox root prefix when it has one (NORVANE_ROOT set), else path itself.
const char *oru_unrooted_path(const char *path);
