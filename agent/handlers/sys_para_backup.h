// System parameters set through the product's handler script, with the changed file copied to the
// backup medium afterwards.
#pragma once

// Runs command (600 s); a non-zero script status is returned unchanged and nothing is copied. On
// status 0 copies file_name to the backup medium: 0, or DA_ERR_SET_SYS_PARA (501035) when the copy
// fails. DA_ERR_PARA for a null argument. The command line is run as given: callers build it from
// checked, quoted words.
int refresh_sys_para_to_usb(const char *command, const char *file_name);
