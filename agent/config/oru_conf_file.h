// Whole-file replacement of configuration files and their backup copy.
//
// The new text is written to a temporary file that is created exclusively (never through a name that
// an existing file or link could redirect), written, flushed and fsynced, and only then put in the
// target's place: by the root script's mv_file (move procedure; for files the agent may not write
// itself) or by rename(2) (rename procedure). Until then the target keeps its old text, so a crash or
// a full disk leaves either the old or the new whole file.
//
// Callers hold g_conf_file_mutex around the three writers; refresh_file_to_usb takes it itself.
#pragma once

// Folder and prefix of the move procedure's temporary files ("<prefix>_bak_<time>_<base name>...").
#define ORU_CONF_TMP_FILE_PREFIX "/opt/kelvane/agent/conf/tmp_file"
#define ORU_ROOT_SCRIPT "/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh"

// Replaces `file` (absolute path) by the NUL-terminated text through the move procedure. The move
// counts only when the root script reports success. file_not_exit has no effect. 0, or -1.
[[nodiscard]] int write_string_file_operation(int file_not_exit, const char *file, const char *w_buf);
// The same; kept as its own entry for the callers that ask for the script's reply explicitly.
[[nodiscard]] int write_string_file_operation_with_return(int file_not_exit, const char *file, const char *w_buf);
// write_string_file_operation(0, file, w_buf).
[[nodiscard]] int write_string_to_file(const char *file, const char *w_buf);
// Replaces `file` through a temporary file beside it and rename(2). With file_not_exist 0 the target
// must exist and its mode, owner and group are given to the new file; with 1 the new file gets the
// mode the process's umask gives. 0, or -1 (the target is then unchanged).
[[nodiscard]] int write_string_file_operation_without_mv(int file_not_exist, const char *file, const char *w_buf);
// Removes the move procedure's temporary files that a process ended between their writing and their
// move left in the conf folder: regular files named "tmp_file_bak_<seconds>_<base name>.<6 characters>"
// only, no link followed. Run at start, before any move. The number removed.
int sweep_conf_move_leftovers();
// Asks norvane_agent_handle.sh refresh_usb for a copy of the file on the backup medium (600 s, under
// g_conf_file_mutex). 0, or 1 when the argument is null or the script reports failure.
[[nodiscard]] int refresh_file_to_usb(const char *file_name);
