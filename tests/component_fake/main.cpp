// nrv_fake_component: the fake component process as a program, for whole-program tests and by hand.
//
//   nrv_fake_component [--type N] [--pid N] [--sub-pid N] [--service N] [--kms]
//                      [--answer records|short|late|never|failed] [--records TEXT] [--status N]
//                      [--result N] [--delay-ms N] [--record FILE]
//
// Prints its port on the first line of standard output, then serves until standard input closes or a
// signal ends it. With --record, each request received is appended to FILE as one line:
// "serial=<head's serialId> len=<bytes> data=<bytes after the head>" (an 84-byte head; 52 with --kms).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "component_fake/fake_component.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  fprintf(stderr, "usage: nrv_fake_component [--type N] [--pid N] [--sub-pid N] [--service N] [--kms] "
                  "[--answer A] [--records TEXT] [--status N] [--result N] [--delay-ms N] [--record FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  nrv_test::FakeComponentOptions opt;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--kms") {
      opt.kms = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    auto num = [&] { return static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0)); };
    using A = nrv_test::FakeComponentOptions::Answer;
    if (a == "--type") opt.type = num();
    else if (a == "--pid") opt.pid = num();
    else if (a == "--sub-pid") opt.sub_pid = num();
    else if (a == "--service") opt.service_id = num();
    else if (a == "--records") opt.records = v;
    else if (a == "--status") opt.status = static_cast<int32_t>(strtol(v.c_str(), nullptr, 0));
    else if (a == "--result") opt.result = static_cast<int32_t>(strtol(v.c_str(), nullptr, 0));
    else if (a == "--delay-ms") opt.delay_ms = atoi(v.c_str());
    else if (a == "--record") record = v;
    else if (a == "--answer") {
      if (v == "records") opt.answer = A::kRecords;
      else if (v == "short") opt.answer = A::kShort;
      else if (v == "late") opt.answer = A::kLate;
      else if (v == "never") opt.answer = A::kNever;
      else if (v == "failed") opt.answer = A::kFailed;
      else return Usage();
    } else {
      return Usage();
    }
  }
  nrv_test::FakeComponent fake;
  if (!fake.Start(opt)) {
    fprintf(stderr, "nrv_fake_component: cannot listen\n");
    return 1;
  }
  printf("%u\n", static_cast<unsigned>(fake.port()));
  fflush(stdout);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  const size_t head = opt.kms ? 52 : 84;
  size_t written = 0;
  for (;;) {
    fd_set in;
    FD_ZERO(&in);
    FD_SET(0, &in);
    timeval tv = {0, 100 * 1000};
    char c;
    bool eof = select(1, &in, nullptr, nullptr, &tv) > 0 && read(0, &c, 1) <= 0;
    auto reqs = fake.Requests();
    if (!record.empty() && reqs.size() > written) {
      FILE *f = fopen(record.c_str(), "a");
      for (; f != nullptr && written < reqs.size(); ++written) {
        const std::string &r = reqs[written];
        uint32_t serial = 0;
        if (r.size() >= (opt.kms ? 48u : 12u)) memcpy(&serial, r.data() + (opt.kms ? 44 : 8), 4);
        fprintf(f, "serial=%u len=%zu data=%s\n", serial, r.size(), r.size() > head ? r.substr(head).c_str() : "");
      }
      if (f != nullptr) fclose(f);
    }
    if (eof || g_stop) break;
  }
  fake.Stop();
  return 0;
}
