// nrv_fake_storage: the fake storage process as a program, for whole-program tests and by hand.
//
//   nrv_fake_storage [--ipv6] [--mode answer|never|unsupported|close-mid-body|oversize|no-body]
//                    [--ret N] [--body TEXT] [--delay-ms N] [--stray N] [--garbage N]
//                    [--handshake ack|wrong-cmd|wrong-magic|close|silent] [--record FILE]
//
// Prints its port on the first line of standard output, then serves until standard input closes or
// a signal ends it. With --record, each message received is appended to FILE as one line:
// "cmd=0x<cmd> req=<request id> src_nid=0x<id> dst_nid=0x<id> len=<body bytes>" (handshakes with
// "handshake " in front).
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "storage_fake/fake_storage.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  fprintf(stderr, "usage: nrv_fake_storage [--ipv6] [--mode M] [--ret N] [--body TEXT] [--delay-ms N] "
                  "[--stray N] [--garbage N] [--handshake H] [--record FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  nrv_test::StorageReply reply;
  nrv_test::StorageHandshake hs;
  int family = AF_INET;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--ipv6") {
      family = AF_INET6;
      continue;
    }
    if (v == nullptr) return Usage();
    ++i;
    std::string s = v;
    if (a == "--mode") {
      using M = nrv_test::StorageReply::Mode;
      if (s == "answer") reply.mode = M::kAnswer;
      else if (s == "never") reply.mode = M::kNever;
      else if (s == "unsupported") reply.mode = M::kUnsupported;
      else if (s == "close-mid-body") reply.mode = M::kCloseMidBody;
      else if (s == "oversize") reply.mode = M::kOversize;
      else if (s == "no-body") reply.mode = M::kNoBody;
      else return Usage();
    } else if (a == "--handshake") {
      using H = nrv_test::StorageHandshake::Mode;
      if (s == "ack") hs.mode = H::kAck;
      else if (s == "wrong-cmd") hs.mode = H::kWrongCmd;
      else if (s == "wrong-magic") hs.mode = H::kWrongMagic;
      else if (s == "close") hs.mode = H::kClose;
      else if (s == "silent") hs.mode = H::kSilent;
      else return Usage();
    } else if (a == "--ret") {
      reply.ret_code = static_cast<int32_t>(strtol(v, nullptr, 0));
    } else if (a == "--body") {
      reply.body = s;
    } else if (a == "--delay-ms") {
      reply.delay_ms = atoi(v);
    } else if (a == "--stray") {
      reply.stray_before = atoi(v);
    } else if (a == "--garbage") {
      reply.garbage_heads = atoi(v);
    } else if (a == "--record") {
      record = s;
    } else {
      return Usage();
    }
  }
  nrv_test::FakeStorage fake(family);
  if (!fake.ok()) {
    fprintf(stderr, "nrv_fake_storage: cannot listen\n");
    return 1;
  }
  fake.SetReply(reply);
  fake.SetHandshake(hs);
  printf("%d\n", fake.port());
  fflush(stdout);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  size_t written = 0;
  char c;
  for (;;) {
    fd_set in;
    FD_ZERO(&in);
    FD_SET(0, &in);
    timeval tv = {0, 100 * 1000};
    int r = select(1, &in, nullptr, nullptr, &tv);
    bool eof = r > 0 && read(0, &c, 1) <= 0;
    auto msgs = fake.Messages();
    if (!record.empty() && msgs.size() > written) {
      FILE *f = fopen(record.c_str(), "a");
      for (; f != nullptr && written < msgs.size(); ++written) {
        const auto &m = msgs[written];
        fprintf(f, "%scmd=0x%x req=%llu src_nid=0x%x dst_nid=0x%x len=%zu\n", m.handshake ? "handshake " : "",
                m.head.cmd_type, static_cast<unsigned long long>(m.head.request_id), m.head.src_nid,
                m.head.dst_nid, m.body.size());
      }
      if (f != nullptr) fclose(f);
    }
    if (eof || g_stop) break;
  }
  fake.Stop();
  return 0;
}
