// The process-wide TLS context of the management port and the outbound link, its connections, and
// its replacement at run time (certificate reload, peer-verification switch).
//
// TLS material lives under conf/ssl of the agent directory: uvo_server.cer (node chain), uvo_server.key
// (encrypted key), rootCA.cer (required trust), uvi_server.cer and uvk_server.cer (extra trust when
// present), uvo_ssl_protocol.conf (ssl.protocol, ssl.cipher). Only these certificates are trusted.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <openssl/ssl.h>

#include "core/agent_frame.h"

extern SSL_CTX *p_g_openssl_ctx;
extern pthread_mutex_t g_openssl_ctx_update_lock;  // held over every handshake and every replacement
extern pthread_mutex_t g_openssl_ctx_list_lock;
extern int g_openssl_fail_time;

// Module step "OpenSSL": builds the context and the gRPC PKCS#8 key. Non-zero ends start-up.
[[nodiscard]] int InitUvoOpenSsl();
[[nodiscard]] int openssl_init(int check_flag);
[[nodiscard]] int create_openssl_ctx();
[[nodiscard]] int load_certificate_file(const char *user_cert, const char *user_key, const char *client_cert, const char *uvk_key,
                          const char *root_key, char *passwd, int check_flag);
// The key password in clear into passwd (callers pass 128 bytes); 0 / 1.
[[nodiscard]] int get_uvo_ssl_passwd(char *passwd, int len);
[[nodiscard]] int convert_pkcs8_cer_for_grpc();
void ctx_close();
void ssl_error_log_print();

// Server / client handshake on a connected socket; the connection object or null.
SSL *openssl_accept(int sockfd);
SSL *openssl_connect(int sockfd);
// The server side without waiting: prepare makes the connection object on a non-blocking socket (null
// on failure); continue takes the handshake as far as the bytes at hand allow: 0 done and verified, 1
// waiting for the peer, -1 failed (logged).
SSL *openssl_accept_prepare(int sockfd);
int openssl_accept_continue(SSL *ssl);
// Move up to len bytes; the count moved (callers compare with len); 0 for null arguments.
uint32_t openssl_read(SSL *ssl, void *p_buf, uint32_t len);
uint32_t openssl_write(SSL *ssl, void *p_buf, uint32_t len);
// Close notification and free; null is only logged.
void norvane_ssl_free(SSL *p_ssl);

// Log callback handed to the key-management library.
void TESKA_LOG(uint32_t uiPid, uint32_t uiLogLev, const char *pszFuncNam, int32_t iLine, uint32_t uiLogId,
               const char *pszFormat, ...);

// Replacement. 0; 1 files not loadable (old context kept); 500000 no password or no context (old
// kept); 500005 new context in force but the switch not recorded; 500013 old context not queued.
[[nodiscard]] int reload_certificate_file(int check_flag);
int AddAndPrintCtxNode(SSL_CTX *ctx_tmp, int check_flag);
void print_openssl_ctx_list();
// Frees replaced contexts older than 300 seconds (TLS listener, once per cycle).
void clear_openssl_ctx_list();
[[nodiscard]] int update_ctx_verify_check_time(int check_time_value);
void check_ctx_verify_Callback(const void *arg);
void ctx_verify_alarm_send(int check_time, int alarm_type);

// Handlers of 0xF45 "ctx set verify" and 0xF4C "query ctx verify".
int norvane_agent_ctx_set_verify(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_query_ctx_verify(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
