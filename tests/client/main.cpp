// nrv_mgmt_client: a small management client for the agent, plain or TLS.
//
//   nrv_mgmt_client --port P [--host H] --type T [--version V] [--body-hex HEX | --body-text TEXT]
//                   [--pad N] [--flow FLOWID:PARENTSEQ] [--tls --ca CA --cert CERT --key KEY]
//
// Sends one request (big-endian header: type word, then version << 24 | body length), optionally after
// a flow-trace frame, and prints the answer: "status=<n> length=<n>" (a non-zero status the agent's
// error list names carries its name in brackets after the number) and "body=<hex>" when there is one.
// Exit status 0 when an answer came, 2 when the agent closed the connection without one, 1 on errors.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "utility/norvane_agent_err.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  unsigned long type = 0;
  unsigned version = 0;
  std::vector<unsigned char> body;
  bool flow = false;
  unsigned long long flow_id = 0, parent = 0;
  bool tls = false;
  std::string ca, cert, key;
};

constexpr char kUsage[] =
    "usage: nrv_mgmt_client --port P [--host H] --type T [--version V] [--body-hex HEX | --body-text TEXT]\n"
    "                       [--pad N] [--flow ID:PARENT] [--tls --ca CA --cert CERT --key KEY]\n"
    "Numbers are decimal, or hexadecimal after 0x. With --tls, P is the agent's TLS port (its plain port - 1).\n";

int usage() {
  fputs(kUsage, stderr);
  return 1;
}

// A whole unsigned number (decimal, 0x hexadecimal or 0 octal) no larger than max; false for anything
// else, so that "zzz" or "12abc" is refused rather than read as 0 or 12.
bool parse_number(const char *s, unsigned long long max, unsigned long long *out) {
  if (s == nullptr || *s == '\0' || *s == '-' || *s == '+' || *s == ' ') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

int refuse(const char *option, const char *value, const char *what) {
  fprintf(stderr, "nrv_mgmt_client: %s '%s' refused: %s\n", option, value, what);
  return usage();
}

bool parse_hex(const char *s, std::vector<unsigned char> *out) {
  size_t n = strlen(s);
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    char byte[3] = {s[i], s[i + 1], 0};
    char *end = nullptr;
    unsigned long v = strtoul(byte, &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

struct Conn {
  int fd = -1;
  SSL *ssl = nullptr;
  bool send(const void *buf, size_t len) {
    const auto *p = static_cast<const unsigned char *>(buf);
    while (len > 0) {
      int n = ssl != nullptr ? SSL_write(ssl, p, static_cast<int>(len))
                             : static_cast<int>(::send(fd, p, len, MSG_NOSIGNAL));
      if (n <= 0) return false;
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  // Bytes read until len or the end of the stream.
  size_t recv(void *buf, size_t len) {
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < len) {
      int n = ssl != nullptr ? SSL_read(ssl, p + got, static_cast<int>(len - got))
                             : static_cast<int>(::recv(fd, p + got, len - got, 0));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
};

// What the plain port lets through while TLS is on: the whole type words 0x501 to 0x53F (tool commands
// with service version 0), and no flow-trace frame before them.
bool plain_port_takes(const Options &o) { return !o.flow && o.type >= 0x501 && o.type <= 0x53F; }

void put_header(std::vector<unsigned char> *out, uint32_t type, uint32_t word) {
  uint32_t be[2] = {htonl(type), htonl(word)};
  const auto *p = reinterpret_cast<const unsigned char *>(be);
  out->insert(out->end(), p, p + 8);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--tls") {
      o.tls = true;
      continue;
    }
    static const char *const kWithValue[] = {"--host", "--port", "--type",  "--version", "--body-hex", "--body-text",
                                             "--pad",  "--flow", "--ca",    "--cert",    "--key"};
    bool known = false;
    for (const char *name : kWithValue) known = known || a == name;
    if (!known) {
      fprintf(stderr, "nrv_mgmt_client: unknown argument '%s'\n", argv[i]);
      return usage();
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "nrv_mgmt_client: %s needs a value\n", argv[i]);
      return usage();
    }
    const char *v = argv[++i];
    unsigned long long n = 0;
    if (a == "--host") {
      o.host = v;
    } else if (a == "--port") {
      if (!parse_number(v, 65535, &n) || n == 0) return refuse("--port", v, "not a port number (1..65535)");
      o.port = static_cast<int>(n);
    } else if (a == "--type") {
      if (!parse_number(v, 0xFFFFFFFFull, &n)) return refuse("--type", v, "not a number of 32 bits");
      o.type = static_cast<unsigned long>(n);
    } else if (a == "--version") {
      if (!parse_number(v, 255, &n)) return refuse("--version", v, "not a number 0..255");
      o.version = static_cast<unsigned>(n);
    } else if (a == "--body-hex") {
      if (!parse_hex(v, &o.body)) return refuse("--body-hex", v, "not an even number of hex digits");
    } else if (a == "--body-text") {
      o.body.insert(o.body.end(), v, v + strlen(v));
    } else if (a == "--pad") {
      if (!parse_number(v, 0xFFFFFF, &n)) return refuse("--pad", v, "not a body length 0..16777215");
      o.body.resize(n, 0);
    } else if (a == "--flow") {
      std::string text = v;
      size_t colon = text.find(':');
      unsigned long long id = 0, parent = 0;
      if (colon == std::string::npos || !parse_number(text.substr(0, colon).c_str(), ~0ull, &id) ||
          !parse_number(text.substr(colon + 1).c_str(), ~0ull, &parent)) {
        return refuse("--flow", v, "not ID:PARENT");
      }
      o.flow_id = id;
      o.parent = parent;
      o.flow = true;
    } else if (a == "--ca") {
      o.ca = v;
    } else if (a == "--cert") {
      o.cert = v;
    } else {
      o.key = v;
    }
  }
  if (o.port == 0) {
    fprintf(stderr, "nrv_mgmt_client: --port is needed\n");
    return usage();
  }
  if (o.body.size() > 0xFFFFFF) {
    fprintf(stderr, "nrv_mgmt_client: the body is longer than 16777215 bytes\n");
    return usage();
  }

  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(o.host.c_str(), std::to_string(o.port).c_str(), &hints, &res) != 0) {
    fprintf(stderr, "cannot resolve %s\n", o.host.c_str());
    return 1;
  }
  Conn c;
  c.fd = socket(res->ai_family, SOCK_STREAM, 0);
  if (c.fd < 0 || connect(c.fd, res->ai_addr, res->ai_addrlen) != 0) {
    perror("connect");
    freeaddrinfo(res);
    return 1;
  }
  freeaddrinfo(res);
  SSL_CTX *ctx = nullptr;
  if (o.tls) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, o.ca.c_str(), nullptr) != 1 ||
        (!o.cert.empty() && SSL_CTX_use_certificate_file(ctx, o.cert.c_str(), SSL_FILETYPE_PEM) != 1) ||
        (!o.key.empty() && SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1)) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    c.ssl = SSL_new(ctx);
    SSL_set_fd(c.ssl, c.fd);
    if (SSL_connect(c.ssl) != 1) {
      ERR_print_errors_fp(stderr);
      fprintf(stderr, "TLS handshake failed\n");
      return 2;
    }
  }
  std::vector<unsigned char> out;
  if (o.flow) {
    put_header(&out, 0xFF01, 16);
    uint64_t ids[2] = {__builtin_bswap64(o.flow_id), __builtin_bswap64(o.parent)};
    const auto *p = reinterpret_cast<const unsigned char *>(ids);
    out.insert(out.end(), p, p + 16);
  }
  put_header(&out, static_cast<uint32_t>(o.type), (o.version << 24) | static_cast<uint32_t>(o.body.size()));
  out.insert(out.end(), o.body.begin(), o.body.end());
  if (!c.send(out.data(), out.size())) {
    fprintf(stderr, "send failed\n");
    return 2;
  }
  int32_t hdr[2];
  if (c.recv(hdr, sizeof(hdr)) != sizeof(hdr)) {
    printf("no answer\n");
    fflush(stdout);
    if (!o.tls && !plain_port_takes(o)) {
      fprintf(stderr,
              "nrv_mgmt_client: the agent closed the connection without an answer. The likely reason: TLS is on "
              "(norvane_openssl_switch=1), and then the plain port takes only the tool commands 0x501-0x53F "
              "(no flow-trace frame); send this one with --tls to the TLS port (%d)\n",
              o.port - 1);
    }
    return 2;
  }
  uint32_t len = static_cast<uint32_t>(hdr[1]);
  const char *name = hdr[0] != DA_OK ? norvane_agent_err_name(hdr[0]) : nullptr;
  if (name != nullptr) {
    printf("status=%d (%s) length=%u\n", hdr[0], name, len);
  } else {
    printf("status=%d length=%u\n", hdr[0], len);
  }
  if (len > 0) {
    std::vector<unsigned char> body(len);
    size_t got = c.recv(body.data(), len);
    printf("body=");
    for (size_t i = 0; i < got; ++i) printf("%02x", body[i]);
    printf("\n");
    if (got != len) return 2;
  }
  if (c.ssl != nullptr) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  SSL_CTX_free(ctx);
  close(c.fd);
  return 0;
}
