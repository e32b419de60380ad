// The BMC access of the first-series alarm tasks: the BMC account and password of conf/bmc_accout.cfg
// and the blade number the BMC reports for this server node.
//
// Every buffer that has held the account, the password or a text made from them is wiped (three passes
// of zeros) before it is freed or left, on every path; the credentials reach scripts only on their
// standard input. The blade number is cached once read (alarm thread).
#pragma once

#include <stddef.h>

// The account ("accout"): 0; 1 when the file or key is missing or the value does not fit;
// DA_ERR_PARA for a null buffer or a size of 0. The buffer is zeroed first.
int get_bmc_account(char *account_buf, size_t account_buf_size);
// The deciphered password ("password", key domain 50): results as get_bmc_account.
int get_bmc_password(char *pwd_buf, size_t pwd_buf_size);
// Both: 0, or 1 with both buffers wiped.
int get_bmc_account_password(char *account_buf, size_t account_buf_size, char *pwd_buf, size_t pwd_buf_size);
// The blade number of this node from 0 into *id: 0, or 1 when the BMC cannot be asked or answers
// anything but 1 or 2 (nothing cached then).
int get_srv_node_id(int *id);
// "<account>\x1f<password>" into param (size bytes); the two sources wiped. 0 or 1 (param wiped).
int bmc_private_param(const char *account, char *password, size_t password_size, char *param, size_t size);
void bmc_wipe(void *buf, size_t len);

// Test hook: forgets the cached blade number.
void TEST_reset_srv_node_id();
