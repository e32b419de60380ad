// nrv_mgmt_client: a small management client for the agent, plain or TLS.
//
//   nrv_mgmt_client --port P [--host H] --type T [--version V] [--body-hex HEX|- | --body-text TEXT|-]
//                   [--pad N] [--flow FLOWID:PARENTSEQ] [--tls --ca CA [--cert CERT --key KEY]]
//                   [--timeout SECONDS]
//   nrv_mgmt_client --list | --help [TYPE...]
//
// Sends one request (big-endian header: type word, then version << 24 | body length), optionally after
// a flow-trace frame, and prints the answer: "status=<n> length=<n>" (a non-zero status carries its name
// in brackets after the number), "body=<hex>" when there is one and "text=<text>" when that body is text.
// A body given as "-" is read from standard input, which keeps a secret off the command line.
// The commands it lists are read from the agent's own dispatch and traits tables at build time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/agent_frame.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"

namespace {

struct CommandRow {
  unsigned service_version;
  unsigned code;
  unsigned version;
  const char *name;
  const char *table;  // sync, tool, async, with_header
  const char *queue;  // the traits' queue
  bool built;
  bool secret;
};

struct StatusRow {
  long long code;
  const char *name;
};

#include "command_rows.inc"

// The longest body the header's 24 length bits carry.
constexpr size_t kMaxBody = 0xFFFFFF;

// Exit statuses.
constexpr int kExitOk = 0;         // the agent answered with status 0
constexpr int kExitUsage = 1;      // bad arguments, unreadable files, nothing listening
constexpr int kExitNoAnswer = 2;   // connection closed, handshake refused or time-out without an answer
constexpr int kExitFailed = 3;     // the agent answered with a non-zero status

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  unsigned long type = 0;
  bool have_type = false;
  unsigned version = 0;
  std::vector<unsigned char> body;
  const char *body_option = nullptr;  // the one of --body-hex and --body-text given
  bool flow = false;
  unsigned long long flow_id = 0, parent = 0;
  bool tls = false;
  std::string ca, cert, key;
  int timeout_s = 5;
};

constexpr char kUsage[] =
    "usage: nrv_mgmt_client --port P [--host H] --type T [--version V] [--body-hex HEX|- | --body-text TEXT|-]\n"
    "                       [--pad N] [--flow ID:PARENT] [--tls --ca CA [--cert CERT --key KEY]]\n"
    "                       [--timeout SECONDS]\n"
    "       nrv_mgmt_client --list | --help [TYPE...]\n";

static_assert(NRV_MAX_MSG_VERSION == 52, "the help below names the message versions the agent takes");
constexpr char kHelp[] =
    "Sends one management request to the agent and prints its answer.\n"
    "\n"
    "  --port P          the agent's plain port, or with --tls its TLS port (the plain port - 1)\n"
    "  --host H          the agent's address (127.0.0.1)\n"
    "  --type T          the command code, with the service version above its low 16 bits\n"
    "  --version V       the message version (0..255, 0); the agent takes 0..52 and answers a higher one\n"
    "                    with DA_ERR_NO_SUPPORT_VERSION\n"
    "  --body-hex HEX    the request body as hex digits; --body-text TEXT as text; --pad N makes it N bytes\n"
    "                    long (zero bytes added or the body cut)\n"
    "  --body-hex -      the body read from standard input: hex digits (blanks and line ends skipped), or\n"
    "  --body-text -     with --body-text the text as it stands, up to its end. Use these for a body that\n"
    "                    holds a secret (a key, a password): any user can read a program's arguments\n"
    "  --flow ID:PARENT  sends a flow-trace frame first\n"
    "  --tls             talk TLS: --ca the agent's CA, --cert and --key this client's certificate and key\n"
    "                    (a sandbox laid by sandbox/lay ROOT PORT keeps them in ROOT/client/)\n"
    "  --timeout S       seconds to wait for the connection and the answer (5)\n"
    "  --list            prints the commands below only\n"
    "  --help TYPE...    names the command and the fields of its request body, for each TYPE given\n"
    "\n"
    "Prints \"status=<n> length=<n>\" (a non-zero status with its name), \"body=<hex>\" and, for a text body,\n"
    "\"text=<text>\". Numbers are decimal, or hexadecimal after 0x. Exit status: 0 the agent answered with\n"
    "status 0, 3 it answered with another status, 2 no answer, 1 bad arguments or nothing to talk to.\n"
    "While TLS is on the plain port takes only the tool commands (marked \"tool\" below).\n"
    "\n";

int usage() {
  fputs(kUsage, stderr);
  return kExitUsage;
}

// The commands, one line each, ordered by code: the type word to send, the message version a row
// serves, its name and how the agent takes it.
void print_commands(FILE *out) {
  std::vector<const CommandRow *> rows;
  for (const CommandRow &r : kCommandRows) rows.push_back(&r);
  std::stable_sort(rows.begin(), rows.end(), [](const CommandRow *a, const CommandRow *b) {
    unsigned ka = a->service_version << 16 | a->code, kb = b->service_version << 16 | b->code;
    return ka != kb ? ka < kb : a->version < b->version;
  });
  fprintf(out, "Commands the agent serves (--type; --version for a row of another message version):\n");
  fprintf(out, "  %-10s %-8s %-46s %s\n", "type", "version", "name", "how");
  for (const CommandRow *r : rows) {
    std::string how;
    auto add = [&how](const std::string &s) { how += (how.empty() ? "" : ", ") + s; };
    if (strcmp(r->table, "tool") == 0) add("tool (plain port too)");
    if (strcmp(r->table, "async") == 0) add("answered by a storage process");
    if (strcmp(r->table, "with_header") == 0) add("relayed whole");
    if (strcmp(r->queue, "sync") != 0) add(std::string(r->queue) + " queue");
    if (r->secret) add("secret body");
    if (!r->built) add("not built here: answers DA_ERR_NOT_SUPPORT_FUNCTION");
    char type[16];
    snprintf(type, sizeof(type), "0x%X", r->service_version << 16 | r->code);
    fprintf(out, "  %-10s %-8u %-46s %s\n", type, r->version, r->name, how.c_str());
  }
}

// The rows of a type word (one per message version served).
std::vector<const CommandRow *> rows_of(unsigned long type) {
  std::vector<const CommandRow *> rows;
  for (const CommandRow &r : kCommandRows) {
    if ((static_cast<unsigned long>(r.service_version) << 16 | r.code) == type) rows.push_back(&r);
  }
  return rows;
}

// The message versions the agent takes for which serves(version) holds, as ranges ("42-49, 51-52"): it
// answers a request of a later version with DA_ERR_NO_SUPPORT_VERSION, whatever the body.
template <typename Pred>
std::string version_ranges(Pred serves) {
  std::string out;
  for (int v = 0; v <= NRV_MAX_MSG_VERSION; ++v) {
    if (!serves(static_cast<uint8_t>(v))) continue;
    int last = v;
    while (last < NRV_MAX_MSG_VERSION && serves(static_cast<uint8_t>(last + 1))) ++last;
    out += (out.empty() ? "" : ", ") + std::to_string(v) + (last > v ? "-" + std::to_string(last) : "");
    v = last;
  }
  return out;
}

// A message version at which an address field takes its long form, for the long figures.
constexpr uint8_t kLongForm = 42;
static_assert(BodyAddressLen(kLongForm) != BodyAddressLen(0) && kLongForm <= NRV_MAX_MSG_VERSION);

// The message versions at which an address field takes its long form.
std::string long_address_versions() {
  return version_ranges([](uint8_t v) { return BodyAddressLen(v) != BodyAddressLen(0); });
}

bool has_address(const BodyLayout &l) {
  for (size_t i = 0; i < l.count; ++i) {
    if (l.fields[i].address) return true;
  }
  for (size_t i = 0; i < l.record_count; ++i) {
    if (l.record[i].address) return true;
  }
  return false;
}

// One form of a body: its size and its fields, then its records' (short/long where it has address
// fields). Whether it has any.
bool print_layout(const BodyLayout &layout) {
  const bool address = has_address(layout);
  auto both = [address](uint32_t short_form, uint32_t long_value) {
    return address && short_form != long_value ? std::to_string(short_form) + "/" + std::to_string(long_value)
                                               : std::to_string(short_form);
  };
  const bool records = layout.record != nullptr;
  printf("Request body: %s%s bytes%s:\n", records ? "a head of " : "",
         both(BodyLayoutSize(layout, 0), BodyLayoutSize(layout, kLongForm)).c_str(),
         records ? "" : layout.at_least ? " or more (the rest ignored)" : " exactly");
  auto print_fields = [&both](const BodyField *fields, size_t count) {
    printf("  %-8s %-6s %-18s %s\n", "offset", "size", "field", "meaning");
    uint32_t offset[2] = {0, 0};
    for (size_t i = 0; i < count; ++i) {
      const BodyField &f = fields[i];
      printf("  %-8s %-6s %-18s %s\n", both(offset[0], offset[1]).c_str(),
             both(BodyFieldSize(f, 0), BodyFieldSize(f, kLongForm)).c_str(), f.name, f.meaning);
      offset[0] += BodyFieldSize(f, 0);
      offset[1] += BodyFieldSize(f, kLongForm);
    }
  };
  print_fields(layout.fields, layout.count);
  if (records) {
    printf("then %s records of %s bytes each%s:\n", layout.repeat,
           both(BodyRecordSize(layout, 0), BodyRecordSize(layout, kLongForm)).c_str(),
           layout.at_least ? ", the rest ignored" : "");
    print_fields(layout.record, layout.record_count);
  }
  return address;
}

// --help TYPE: the command's name and, for a body read from a fixed layout, its fields (from the
// agent's own table), form by form for a body sent in more than one. 0, or kExitUsage for a type no
// table names.
int print_command_help(unsigned long type) {
  std::vector<const CommandRow *> rows = rows_of(type);
  const BodyLayout *layout = FindBodyLayout(static_cast<uint32_t>(type));
  if (rows.empty()) {
    fprintf(stderr, "nrv_mgmt_client: the agent serves no command 0x%lX (--list names them)\n", type);
    return kExitUsage;
  }
  for (const CommandRow *r : rows) printf("0x%lX (version %u): %s\n", type, r->version, r->name);
  if (layout == nullptr) {
    printf("Its request body, if it takes one, is not read from a fixed layout: none is described here.\n");
    return kExitOk;
  }
  bool address = false;
  if (layout->next_form == nullptr) {
    address = print_layout(*layout);
  } else {
    std::vector<const BodyLayout *> forms;
    for (const BodyLayout *f = layout; f != nullptr; f = f->next_form) forms.push_back(f);
    bool shared = false;  // two forms at one message version
    for (int v = 0; v <= NRV_MAX_MSG_VERSION; ++v) {
      shared = shared || std::count_if(forms.begin(), forms.end(), [v](const BodyLayout *f) {
                           return BodyFormServes(*f, static_cast<uint8_t>(v));
                         }) > 1;
    }
    printf("Its request body takes %zu forms, told apart by %s:\n", forms.size(),
           shared ? "their length" : "the message version (--version)");
    for (size_t i = 0; i < forms.size(); ++i) {
      const BodyLayout &f = *forms[i];
      const std::string versions = version_ranges([&f](uint8_t v) { return BodyFormServes(f, v); });
      const std::string every = "0-" + std::to_string(NRV_MAX_MSG_VERSION);
      const std::string at = versions == every                                   ? "every message version"
                             : versions.find_first_of(",-") == std::string::npos ? "message version " + versions
                                                                                 : "message versions " + versions;
      printf("Form %zu, %s, at %s:\n", i + 1, f.form, at.c_str());
      address = print_layout(f) || address;
    }
  }
  if (address) {
    printf("a/b: with an address of %u bytes / of %u bytes, the latter at message versions %s (--version)\n",
           BodyAddressLen(0), BodyAddressLen(kLongForm), long_address_versions().c_str());
  }
  return kExitOk;
}

// The name of a status: the agent's shared list, then the handlers' own codes.
const char *status_name(int code) {
  const char *name = norvane_agent_err_name(code);
  if (name != nullptr) return name;
  for (const StatusRow &s : kHandlerStatuses) {
    if (s.code == code) return s.name;
  }
  return "an unlisted status";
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

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits into bytes appended to out; with from_stdin, blanks and line ends between them are passed
// over. "" when taken, else what is wrong, for "--body-hex X refused: ...". Standard input may hold a
// secret: what is wrong names an offset, never a byte.
std::string parse_hex(const std::string &s, bool from_stdin, std::vector<unsigned char> *out) {
  size_t digits = 0;
  int high = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (from_stdin && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    const int v = hex_value(c);
    if (v < 0) {
      // Counted from 1, as a person counts the characters of the text given.
      return std::string(from_stdin ? "standard input is " : "") + "not hex digits (byte " + std::to_string(i + 1) +
             (from_stdin ? " of standard input" : " of the hex text") + ", counting from 1, is no hex digit" +
             (from_stdin ? ", blank or line end)" : ")");
    }
    ++digits;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::string(from_stdin ? "standard input holds " : "") + "an odd number of hex digits (" + std::to_string(digits) + "): two make a byte";
  return "";
}

// Standard input to its end, or its first limit + 1 bytes when it is longer. False (errno set) when it
// cannot be read.
bool read_stdin(size_t limit, std::string *out) {
  char buf[65536];
  while (out->size() <= limit) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buf, std::min(static_cast<size_t>(n), limit + 1 - out->size()));
  }
  return true;
}

// Printable text, perhaps ended by NUL bytes (the agent's C strings): the text, else nothing.
bool as_text(const std::vector<unsigned char> &b, std::string *text) {
  size_t end = b.size();
  while (end > 0 && b[end - 1] == 0) --end;
  if (end == 0) return false;
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = b[i];
    if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') return false;
    if (c == 0x7F) return false;
  }
  text->assign(b.begin(), b.begin() + static_cast<long>(end));
  return true;
}

// What the sandbox recorded of the agent's ports: its plain port (TLS listens one below). TLS is always
// on: the agent reads norvane_openssl_switch only for its presence, 0 included. The sandbox is the root of the --ca file's folder (ROOT/client/ca.crt), else NORVANE_ROOT,
// NRV_SANDBOX_ROOT or ./sandbox-root.
struct Recorded {
  int plain = 0;
  std::string root;
  std::string conf;
};

Recorded recorded_ports(const Options &o) {
  std::vector<std::string> roots;
  for (const std::string &f : {o.ca, o.cert}) {
    size_t slash = f.rfind('/');
    if (slash == std::string::npos) continue;
    std::string dir = f.substr(0, slash);  // ROOT/client
    slash = dir.rfind('/');
    roots.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash));
  }
  for (const char *env : {"NORVANE_ROOT", "NRV_SANDBOX_ROOT"}) {
    const char *v = getenv(env);
    if (v != nullptr && *v != '\0') roots.push_back(v);
  }
  roots.push_back("sandbox-root");
  Recorded r;
  for (const std::string &root : roots) {
    std::string conf = root + "/opt/kelvane/agent/conf/norvane_agent_conf";
    std::ifstream in(conf);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      unsigned long long v = 0;
      if (line.rfind("norvane_agent_port=", 0) == 0 && parse_number(line.c_str() + 19, 65535, &v)) {
        r.plain = static_cast<int>(v);
      }
    }
    if (r.plain != 0) {
      r.root = root;
      r.conf = conf;
      return r;
    }
  }
  return Recorded{};
}

bool speaks_tls(const Options &o);

// After a failed exchange: which port this request belongs on, when the port turns out to speak the
// other protocol (the ports themselves from the sandbox's record when there is one).
void hint_port(const Options &o, bool answered_nothing, bool plain_port_takes_it) {
  Recorded r = recorded_ports(o);
  std::string where = r.plain != 0 ? " (" + r.conf + ")" : "";
  bool tls_port = r.plain != 0 ? o.port == r.plain - 1 : !o.tls && speaks_tls(o);
  bool plain_port = r.plain != 0 ? o.port == r.plain : o.tls && !speaks_tls(o);
  if (!o.tls && tls_port) {
    fprintf(stderr, "nrv_mgmt_client: port %d is the agent's TLS port%s: send with --tls --ca CA --cert CERT --key KEY",
            o.port, where.c_str());
    if (r.plain != 0) {
      fprintf(stderr, ", or to the plain port %d for the tool commands\n", r.plain);
    } else {
      fprintf(stderr, ", or to its plain port (usually %d) for the tool commands\n", o.port + 1);
    }
  } else if (o.tls && plain_port) {
    if (r.plain != 0) {
      fprintf(stderr, "nrv_mgmt_client: port %d is the agent's plain port%s: its TLS port is %d\n", o.port,
              where.c_str(), r.plain - 1);
    } else {
      fprintf(stderr, "nrv_mgmt_client: port %d does not speak TLS: the agent's TLS port is its plain port - 1 (%d)\n",
              o.port, o.port - 1);
    }
  } else if (answered_nothing && !o.tls && !plain_port_takes_it) {
    // The TLS port of the agent this went to, one below its plain port: a sandbox's record names
    // another agent's unless it is this port.
    const int tls_port = o.port - 1;
    fprintf(stderr,
            "nrv_mgmt_client: the agent closed the connection without an answer. The likely reason: TLS is on "
            "(always, whatever norvane_openssl_switch says, 0 included), and then the plain port takes only the "
            "tool commands 0x501-0x53F (no flow-trace frame); send this one with --tls to the TLS port (%d)\n",
            tls_port);
  } else if (answered_nothing && !o.tls) {
    // A request the plain port takes: the peer's user is what it refuses.
    const std::string log = r.plain == o.port ? r.root + "/var/log/oam/uvo/run/norvane_agent.log"
                                              : "var/log/oam/uvo/run/norvane_agent.log under the agent's root";
    fprintf(stderr,
            "nrv_mgmt_client: the agent closed the connection without answering. Most often it refused this "
            "client's local user: while TLS is on its plain port takes only root, the agent's own user and the "
            "users of its script user map; its run log (%s) names the user it refused "
            "(\"plain port: peer ... of user N ... refused\")\n",
            log.c_str());
  }
}

struct Conn {
  int fd = -1;
  SSL *ssl = nullptr;
  bool timed_out = false;
  Conn() = default;
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;
  ~Conn() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
  bool send(const void *buf, size_t len) {
    const auto *p = static_cast<const unsigned char *>(buf);
    while (len > 0) {
      errno = 0;
      int n = ssl != nullptr ? SSL_write(ssl, p, static_cast<int>(len))
                             : static_cast<int>(::send(fd, p, len, MSG_NOSIGNAL));
      if (n <= 0) {
        timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
        return false;
      }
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
      errno = 0;
      int n = ssl != nullptr ? SSL_read(ssl, p + got, static_cast<int>(len - got))
                             : static_cast<int>(::recv(fd, p + got, len - got, 0));
      if (n <= 0) {
        timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
        break;
      }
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

// A readable file for option, or a refusal naming both, before anything is sent.
bool readable(const char *option, const std::string &path) {
  if (access(path.c_str(), R_OK) == 0) return true;
  fprintf(stderr, "nrv_mgmt_client: %s %s: %s\n", option, path.c_str(), strerror(errno));
  return false;
}

// Connects within the time-out; -1 (said on standard error unless quiet) otherwise. A connection the
// peer took and reset at once (the agent's way with a peer it refuses) is returned as made: what
// follows finds it closed without an answer.
int connect_within(const Options &o, bool quiet) {
  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(o.host.c_str(), std::to_string(o.port).c_str(), &hints, &res) != 0) {
    if (!quiet) fprintf(stderr, "nrv_mgmt_client: cannot resolve %s\n", o.host.c_str());
    return -1;
  }
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = fd < 0 ? -1 : connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (fd >= 0 && rc != 0 && errno == EINPROGRESS) {
    pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof(err);
    if (poll(&p, 1, o.timeout_s * 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
      rc = err == 0 || err == ECONNRESET ? 0 : -1;
      errno = err;
    } else {
      errno = ETIMEDOUT;
    }
  }
  if (fd < 0 || rc != 0) {
    if (!quiet) {
        fprintf(stderr, "nrv_mgmt_client: connect to %s port %d: %s%s\n", o.host.c_str(), o.port, strerror(errno),
              errno == ECONNREFUSED ? " (is the agent running? scripts/run-sandbox starts one)" : "");
    }
    if (fd >= 0) close(fd);
    return -1;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv = {o.timeout_s, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  return fd;
}

// True when the port completes a TLS handshake (its certificate unchecked): a probe on a connection of
// its own, after a request failed.
bool speaks_tls(const Options &o) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  Conn c;
  c.fd = connect_within(o, true);
  if (ctx == nullptr || c.fd < 0) return false;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  c.ssl = SSL_new(ctx.get());
  if (c.ssl == nullptr) return false;
  SSL_set_fd(c.ssl, c.fd);
  bool yes = SSL_connect(c.ssl) == 1;
  ERR_clear_error();
  return yes;
}

void print_openssl_reason() {
  unsigned long e = ERR_get_error();
  if (e == 0) return;
  char text[256];
  ERR_error_string_n(e, text, sizeof(text));
  fprintf(stderr, "nrv_mgmt_client: OpenSSL: %s\n", text);
  ERR_clear_error();
}

int parse_args(int argc, char **argv, Options *o, bool *done, int *exit_code) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--help" || a == "-h") && i + 1 < argc && argv[i + 1][0] != '-') {
      // Several types are described one after the other, a blank line between them; the exit status is
      // the first refusal's.
      std::vector<unsigned long> types;
      for (int j = i + 1; j < argc && argv[j][0] != '-'; ++j) {
        unsigned long long n = 0;
        if (!parse_number(argv[j], 0xFFFFFFFFull, &n)) return refuse("--help", argv[j], "not a command type");
        types.push_back(static_cast<unsigned long>(n));
      }
      *done = true;
      *exit_code = kExitOk;
      for (size_t k = 0; k < types.size(); ++k) {
        if (k > 0) putchar('\n');
        const int code = print_command_help(types[k]);
        if (*exit_code == kExitOk) *exit_code = code;
      }
      return 0;
    }
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      print_commands(stdout);
      *done = true;
      *exit_code = kExitOk;
      return 0;
    }
    if (a == "--list") {
      print_commands(stdout);
      *done = true;
      *exit_code = kExitOk;
      return 0;
    }
    if (a == "--tls") {
      o->tls = true;
      continue;
    }
    static const char *const kWithValue[] = {"--host", "--port", "--type", "--version", "--body-hex", "--body-text",
                                             "--pad",  "--flow", "--ca",   "--cert",    "--key",      "--timeout"};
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
      o->host = v;
    } else if (a == "--port") {
      if (!parse_number(v, 65535, &n) || n == 0) return refuse("--port", v, "not a port number (1..65535)");
      o->port = static_cast<int>(n);
    } else if (a == "--type") {
      if (!parse_number(v, 0xFFFFFFFFull, &n)) return refuse("--type", v, "not a number of 32 bits");
      o->type = static_cast<unsigned long>(n);
      o->have_type = true;
    } else if (a == "--version") {
      if (!parse_number(v, 255, &n)) return refuse("--version", v, "not a number 0..255");
      o->version = static_cast<unsigned>(n);
    } else if (a == "--body-hex" || a == "--body-text") {
      if (o->body_option != nullptr) {
        fprintf(stderr, "nrv_mgmt_client: %s after %s refused: a request has one body, given by --body-hex or "
                "--body-text once\n", argv[i - 1], o->body_option);
        return usage();
      }
      o->body_option = a == "--body-hex" ? "--body-hex" : "--body-text";
      const bool from_stdin = strcmp(v, "-") == 0;
      std::string text = v;
      if (from_stdin) {
        // Hex digits may come with a blank or a line end after each.
        const size_t limit = a == "--body-hex" ? kMaxBody * 4 : kMaxBody;
        text.clear();
        if (!read_stdin(limit, &text)) {
          fprintf(stderr, "nrv_mgmt_client: %s -: standard input cannot be read: %s\n", o->body_option,
                  strerror(errno));
          return kExitUsage;
        }
        if (text.size() > limit) {
          OPENSSL_cleanse(text.data(), text.size());
          fprintf(stderr, "nrv_mgmt_client: %s -: standard input is longer than %zu bytes\n", o->body_option, limit);
          return usage();
        }
      }
      std::string why;
      if (a == "--body-text") {
        o->body.insert(o->body.end(), text.begin(), text.end());
      } else {
        why = parse_hex(text, from_stdin, &o->body);
      }
      OPENSSL_cleanse(text.data(), text.size());
      if (!why.empty()) return refuse("--body-hex", v, why.c_str());
    } else if (a == "--pad") {
      if (!parse_number(v, 0xFFFFFF, &n)) return refuse("--pad", v, "not a body length 0..16777215");
      o->body.resize(n, 0);
    } else if (a == "--flow") {
      std::string text = v;
      size_t colon = text.find(':');
      unsigned long long id = 0, parent = 0;
      if (colon == std::string::npos || !parse_number(text.substr(0, colon).c_str(), ~0ull, &id) ||
          !parse_number(text.substr(colon + 1).c_str(), ~0ull, &parent)) {
        return refuse("--flow", v, "not ID:PARENT");
      }
      o->flow_id = id;
      o->parent = parent;
      o->flow = true;
    } else if (a == "--ca") {
      o->ca = v;
    } else if (a == "--cert") {
      o->cert = v;
    } else if (a == "--key") {
      o->key = v;
    } else {
      if (!parse_number(v, 3600, &n) || n == 0) return refuse("--timeout", v, "not a number of seconds 1..3600");
      o->timeout_s = static_cast<int>(n);
    }
  }
  if (o->port == 0) {
    fprintf(stderr, "nrv_mgmt_client: --port is needed\n");
    return usage();
  }
  if (!o->have_type) {
    fprintf(stderr, "nrv_mgmt_client: --type is needed (--list names the commands)\n");
    return usage();
  }
  if (o->body.size() > kMaxBody) {
    fprintf(stderr, "nrv_mgmt_client: the body is longer than 16777215 bytes\n");
    return usage();
  }
  if (!o->tls && (!o->ca.empty() || !o->cert.empty() || !o->key.empty())) {
    fprintf(stderr, "nrv_mgmt_client: --ca, --cert and --key are for --tls\n");
    return usage();
  }
  if (o->tls) {
    if (o->ca.empty()) {
      fprintf(stderr, "nrv_mgmt_client: --tls needs --ca, the CA that signed the agent's certificate\n");
      return usage();
    }
    if (o->cert.empty() != o->key.empty()) {
      fprintf(stderr, "nrv_mgmt_client: %s without %s\n", o->cert.empty() ? "--key" : "--cert",
              o->cert.empty() ? "--cert" : "--key");
      return usage();
    }
    if (!readable("--ca", o->ca) || (!o->cert.empty() && (!readable("--cert", o->cert) || !readable("--key", o->key)))) {
      return kExitUsage;
    }
    if (o->cert.empty()) {
      fprintf(stderr,
              "nrv_mgmt_client: no --cert/--key: an agent that verifies its peers "
              "(sys_openssl_ctx_verify_switch=1) refuses this client\n");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // A peer that resets the connection while OpenSSL writes to it (the TLS probe after a plain request
  // went unanswered) must give the client's own words, not end it.
  signal(SIGPIPE, SIG_IGN);
  Options o;
  std::vector<unsigned char> out;
  // The body may hold a secret read from standard input: wiped whichever way the client ends.
  struct Wipe {
    std::vector<unsigned char> *bytes[2];
    ~Wipe() {
      for (std::vector<unsigned char> *b : bytes) OPENSSL_cleanse(b->data(), b->size());
    }
  } wipe{{&o.body, &out}};
  bool done = false;
  int exit_code = 0;
  int rc = parse_args(argc, argv, &o, &done, &exit_code);
  if (rc != 0) return rc;
  if (done) return exit_code;

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(nullptr, SSL_CTX_free);
  if (o.tls) {
    ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx.get(), o.ca.c_str(), nullptr) != 1) {
      fprintf(stderr, "nrv_mgmt_client: --ca %s is no CA certificate\n", o.ca.c_str());
      print_openssl_reason();
      return kExitUsage;
    }
    if (!o.cert.empty() && (SSL_CTX_use_certificate_file(ctx.get(), o.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                            SSL_CTX_use_PrivateKey_file(ctx.get(), o.key.c_str(), SSL_FILETYPE_PEM) != 1)) {
      fprintf(stderr, "nrv_mgmt_client: --cert %s and --key %s are no certificate and its key\n", o.cert.c_str(),
              o.key.c_str());
      print_openssl_reason();
      return kExitUsage;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  }
  Conn c;
  c.fd = connect_within(o, false);
  if (c.fd < 0) return kExitUsage;
  if (o.tls) {
    c.ssl = SSL_new(ctx.get());
    if (c.ssl == nullptr) return kExitUsage;
    SSL_set_fd(c.ssl, c.fd);
    if (SSL_connect(c.ssl) != 1) {
      bool timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
      fprintf(stderr, "nrv_mgmt_client: TLS handshake with %s port %d failed%s\n", o.host.c_str(), o.port,
              timed_out ? ": no answer within the time-out (--timeout)" : "");
      print_openssl_reason();
      hint_port(o, false, false);
      return kExitNoAnswer;
    }
  }
  out.reserve(2 * 8 + 16 + o.body.size());  // one block, so that the wipe reaches every copy
  if (o.flow) {
    put_header(&out, 0xFF01, 16);
    uint64_t ids[2] = {__builtin_bswap64(o.flow_id), __builtin_bswap64(o.parent)};
    const auto *p = reinterpret_cast<const unsigned char *>(ids);
    out.insert(out.end(), p, p + 16);
  }
  put_header(&out, static_cast<uint32_t>(o.type), (o.version << 24) | static_cast<uint32_t>(o.body.size()));
  out.insert(out.end(), o.body.begin(), o.body.end());
  bool sent = c.send(out.data(), out.size());
  int32_t hdr[2];
  if (!sent || c.recv(hdr, sizeof(hdr)) != sizeof(hdr)) {
    printf("no answer\n");
    fflush(stdout);
    if (c.timed_out) {
      fprintf(stderr, "nrv_mgmt_client: no answer within %d s (--timeout)\n", o.timeout_s);
    } else if (o.tls && o.cert.empty()) {
      fprintf(stderr,
              "nrv_mgmt_client: the agent closed the connection: it refuses a client without a certificate "
              "while it verifies its peers (give --cert and --key)\n");
    }
    print_openssl_reason();
    if (!c.timed_out) hint_port(o, true, plain_port_takes(o));
    return kExitNoAnswer;
  }
  uint32_t len = static_cast<uint32_t>(hdr[1]);
  if (hdr[0] != DA_OK) {
    printf("status=%d (%s) length=%u\n", hdr[0], status_name(hdr[0]), len);
  } else {
    printf("status=%d length=%u\n", hdr[0], len);
  }
  if (o.body.empty() && (hdr[0] == DA_ERR_ANALYZE_REQ_HDR || hdr[0] == DA_ERR_PARA)) {
    // The usual reason a request without a body fails to parse: the command wants one.
    std::vector<const CommandRow *> rows = rows_of(o.type);
    std::string name = rows.empty() ? "" : std::string(" (") + rows[0]->name + ")";
    char fields[64] = "";
    if (FindBodyLayout(static_cast<uint32_t>(o.type)) != nullptr) {
      snprintf(fields, sizeof(fields), "; --help 0x%lX names its fields", o.type);
    }
    fprintf(stderr, "nrv_mgmt_client: 0x%lX%s takes a request body and none was sent (--body-hex, --body-text)%s\n",
            o.type, name.c_str(), fields);
  }
  if (len > 0) {
    std::vector<unsigned char> body(len);
    size_t got = c.recv(body.data(), len);
    body.resize(got);
    printf("body=");
    for (unsigned char b : body) printf("%02x", b);
    printf("\n");
    std::string text;
    if (as_text(body, &text)) printf("text=%s\n", text.c_str());
    if (got != len) {
      fprintf(stderr, "nrv_mgmt_client: the answer ended after %zu of its %u bytes\n", got, len);
      return kExitNoAnswer;
    }
  }
  if (c.ssl != nullptr) SSL_shutdown(c.ssl);
  return hdr[0] == DA_OK ? kExitOk : kExitFailed;
}
