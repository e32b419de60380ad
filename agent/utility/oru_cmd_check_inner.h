// Constant tables of the command safety checks.
#pragma once

#define ORU_SCRIPT_WHITE_LIST_NUM 259
#define ORU_SAFE_SHELL_CMD_NUM 6
#define ORU_UNCHECK_WHITE_LIST_NUM 4

extern const char *const oru_script_white_list[ORU_SCRIPT_WHITE_LIST_NUM];
extern const char *const g_OruSafeShellCmdList[ORU_SAFE_SHELL_CMD_NUM];
extern const char *const g_uncheckWhiteList[ORU_UNCHECK_WHITE_LIST_NUM];
