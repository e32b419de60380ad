// High-risk command signatures and the enciphered password files.
//
// Listed command types must end their body with a 68-byte trailer signed by the management service:
//   [length - 68, 4)  switch text "on" or "off", zero-terminated inside the 4 bytes
//   [length - 64, 64) RSA block (the manager's 512-bit key), PKCS#1 v1.5 padding, whose public-key
//                     operation yields HIGH_RISK_SIGN_MARKER (4 bytes, the last one zero)
// The public key is fetched from the management service (operation 0x4002) and kept in
// conf/ssl/uvi_risk_pubKey.pem of the agent directory.
//
// Threads: load_highrisk_type and get_val_sys_openssl_high_risk_switch run once at start-up;
// risk_operation runs on the event-loop thread only (it owns risk_mutex and decrypt_fail_count). The
// password-file functions may run on any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

#include "core/agent_frame.h"

inline constexpr int HIGH_RISK_TYPE_NUM = 256;
inline constexpr int HIGH_RISK_TYPE_LEN = 16;
inline constexpr uint32_t HIGH_RISK_TRAILER_LEN = 68;
inline constexpr uint32_t HIGH_RISK_SIGN_LEN = 64;
inline constexpr uint32_t HIGH_RISK_PUBKEY_REQ_TYPE = 0x4002;
inline constexpr char HIGH_RISK_SIGN_MARKER[4] = {'N', 'R', 'V', '\0'};
inline constexpr int HIGH_RISK_PASSWD_DOMAIN = 50;

#define RISK_OP_TYPE_FILE "conf/norvane_agent_highrisk_type.cfg"
#define UVI_RISK_PUBKEY_FILE "conf/ssl/uvi_risk_pubKey.pem"
#define UVO_SSL_PASSWORD_FILE "conf/ssl/uvo_ssl_password"

extern char high_risk_type_array[HIGH_RISK_TYPE_NUM][HIGH_RISK_TYPE_LEN];
extern uint32_t g_risk_switch;        // 0: trailers are stripped unchecked (network.cfg)
extern uint32_t risk_mutex;           // 1: signatures are checked; 0: an "off" trailer passes unchecked
extern uint32_t decrypt_fail_count;   // consecutive failed RSA operations

// Reads the type list (agent dir + RISK_OP_TYPE_FILE) into high_risk_type_array and the type words its
// slots give into the index is_risk_op_type reads; a missing file leaves the list empty. Always 0.
int load_highrisk_type();
// Reads sys_openssl_high_risk_switch of conf/network.cfg into g_risk_switch (1 when absent). 0.
int get_val_sys_openssl_high_risk_switch();

// The check of one received frame. 0 accept (for a listed type the 68-byte trailer has been removed
// from comm_msg->length, and the body stays NUL-terminated); 1 refuse. May block on the outbound link
// while it fetches the public key.
[[nodiscard]] int risk_operation(uvi_agent_comm_struct *comm_msg);
// 0 when the frame's type is listed, 1 when not.
int is_risk_op_type(uvi_agent_comm_struct *comm_msg);
// Fetches the public key from the management service and writes it; 0 on success, else the link's
// result, the answer's status or -1.
[[nodiscard]] int update_risk_pub_key(int file_not_exit);
// The public key of a PEM SubjectPublicKeyInfo file, or null. The caller frees it (EVP_PKEY_free).
EVP_PKEY *load_pubRSA(const char *risk_pubkey_path);
// Applies the public key (PKCS#1 v1.5) to data_len bytes; writes what it recovers into decrypted
// (64 bytes). The number of bytes obtained, or -1.
[[nodiscard]] int risk_public_decrypt(const unsigned char *enc_data, int data_len, unsigned char *decrypted);
// Logs "<msg> ERROR: <library's last error>".
void printLastError(const char *msg);

// Stores the agent's TLS key password enciphered (key domain 50) in conf/ssl/uvo_ssl_password, then
// copies the file to the backup medium. 0 / 1. The password is never logged.
[[nodiscard]] int update_uvo_password_file(const char *cert_encryped_passwd);
// The same for a service: the caller's key domain and file.
[[nodiscard]] int update_service_password_file(const char *cert_encryped_passwd, int domain_id, const char *passwd_path);

// Test hooks: reset the state to its start values and clear the list.
void TEST_reset_high_risk_state();
