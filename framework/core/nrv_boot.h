// The boot of a framework process: the option parser (short and long options, table driven), the
// daemonising, the system initialisation entry and the run in the boot thread, and the exit step that
// sends the pending alarms, flushes and reports the boot state with the exit code. Also the
// stand-alone initialisation inside a host process.
#pragma once

#include "core/nrv_boot_param.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_BOOT_STOP 1
#define NRV_BOOT_GO_ON 8
#define NRV_BOOT_VALUE_MAX 10752u
#define NRV_CFG_PATH_LEN 4096u

typedef struct tagArgparseOption nrv_argparse_option;
typedef int (*nrv_argparse_callback)(nrv_argparse_option *option, char *value);
struct tagArgparseOption {
  char shortArgv;
  const char *longArgv;
  void *value;
  nrv_int flag;  // bit 0: takes a value
  nrv_argparse_callback callback;
};
typedef struct tagParser {
  nrv_argparse_option *options;
  nrv_int argc;
  char **argv;
  char *optvalue;
} nrv_parser;

extern char g_cfg_file_single[NRV_BOOT_PATH_LEN];
extern char g_cfg_path[NRV_CFG_PATH_LEN];
extern int g_nrv_daemon_switch;

void nrv_argparse_init(nrv_parser *parser, nrv_argparse_option *options);
int nrv_parse_args(nrv_parser *parser, int argc, char **argv);  // 0 or -1

void nrv_init_boot_param(nrv_boot_param_t *boot_param);
nrv_int nrv_boot_param_parse(int argc, char **argv, nrv_boot_param_t *boot_param);  // 1 or 8
int norvane_daemon_switch_set(int on);  // 0 or 1, else -1
int nrv_daemon_switch_get(void);
void print_version(void);
nrv_int nrv_boot_daemonize(void);
int system_init(nrv_boot_param_t *boot_param);
void nrv_snd_fml_before_err_exit(void);
nrv_int nrv_boot_fail_proc(nrv_boot_param_t *boot_param);
int nrv_boot_and_run(int argc, char **argv, nrv_boot_param_t *boot_param);
int nrv_boot_and_run_proc(int argc, char **argv, nrv_boot_param_t *boot_param);
bool nrv_is_norvane_system_init_flow(void);
int32_t nrv_core_init(void *pool, int32_t pool_count, char *cfg_file);

}  // namespace nrv_frm
