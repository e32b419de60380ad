// Key-management agent library: authenticated encryption of small secrets (key passwords, service
// passwords) under the node key.
//
// The node key is master key 1 of domain 0 of the key-management component's store, read from the primary
// key-store file (the standby one when the primary is unreadable) under the node's key-store lock; the
// store's constant is the host's (NORVANE_TESK_SetKdfConstant) or the setting tesk_kdf_constant under
// the root. Each key domain gets its own key, derived from the node key with HMAC-SHA-256. A cipher text is printable (lower-case hex) so that it can travel in script answers and
// one-line files: version byte 1, 12-byte nonce, the AES-256-GCM cipher text and its 16-byte tag, with
// the domain number as additional data. Output buffers are malloc'ed and owned by the caller, who
// wipes and frees them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TESKA_LOG_FUNC)(uint32_t uiPid, uint32_t uiLogLev, const char *pszFuncNam, int32_t iLine,
                               uint32_t uiLogId, const char *pszFormat, ...);

#define TESKA_OK 0
#define TESKA_ERR_PARA 1      // null or empty argument
#define TESKA_ERR_KEYSTORE 2  // no readable key store (or TESKA_Init not called)
#define TESKA_ERR_CRYPTO 3    // cipher failure, malformed or forged cipher text
#define TESKA_ERR_MEMORY 4

// Remembers the log callback (may be null) and loads the node key from the two key-store paths (taken as
// they stand; the standby may be null). 0 on success.
int TESKA_Init(TESKA_LOG_FUNC log, const char *primary_ks, const char *standby_ks);

// Encrypts length bytes of text for the domain: *cipher gets a NUL-terminated hex text and
// *cipher_length its length (without the NUL). 0 on success.
int TESKA_Encrypt(uint32_t domain, const char *text, uint32_t length, char **cipher, uint32_t *cipher_length);

// Decrypts and authenticates a cipher text of TESKA_Encrypt for the same domain: *plain gets the text
// with a NUL after it, *plain_length its length. 0 on success; TESKA_ERR_CRYPTO when the text was not
// made with this key and domain or was altered. Line ends and NULs at the end of the length are ignored.
int TESKA_Decrypt(uint32_t domain, const char *cipher, uint32_t length, char **plain, uint32_t *plain_length);

// Writes a new key store made by the component (new root key, new node key) to path, mode 0600; the
// caller copies it to the standby place. Refuses to replace an existing file, and in a process that has
// the component's store loaded. 0 on success.
int TESKA_CreateKeyStore(const char *path);

#ifdef __cplusplus
}
#endif
