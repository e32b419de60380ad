// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput, as libFuzzer runs one input, without
// libFuzzer: linked into the test build's replay programs (see CMakeLists.txt), so that the corpus and
// the kept crash inputs run under the same compiler and sanitizers as the unit tests.
//   fuzz_<target> PATH...   every regular file of each folder (in name order), or the file itself; a
//                           folder that does not exist holds no input (crashes/<target> is optional)
// Exits 0 when every input returned; a sanitizer report, a trap or an abort ends the program with the
// input's path on standard error, and so does an input that runs longer than NRV_FUZZ_INPUT_SECONDS
// (default 30): a decoder that hangs is a fault like a crash.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <sanitizer/common_interface_defs.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// A target's stand-ins define globals that the libraries define too (the stand-ins win, as for any
// name they replace): one object at one address, which AddressSanitizer's check of globals defined
// twice would refuse. An undefined-behaviour report ends the program by abort, so that the input is
// named (the handler below) as for the other faults.
extern "C" const char *__asan_default_options() { return "detect_odr_violation=0"; }
extern "C" const char *__ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;

// The input being run, for the handlers below (written before each input, read only on the way out).
char g_current[4096];
unsigned g_limit = 30;

void say_current(const char *why) {
  const char head[] = "\nfuzz replay: ";
  (void)!write(2, head, sizeof(head) - 1);
  (void)!write(2, why, strlen(why));
  const char mid[] = " on input ";
  (void)!write(2, mid, sizeof(mid) - 1);
  (void)!write(2, g_current, strlen(g_current));
  (void)!write(2, "\n", 1);
}

void on_death() { say_current("sanitizer report"); }

void on_signal(int sig) {
  say_current(sig == SIGILL ? "trap (SIGILL)" : sig == SIGABRT ? "abort (SIGABRT)" : "fatal signal");
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_alarm(int) {
  say_current("time limit (NRV_FUZZ_INPUT_SECONDS) passed");
  _exit(70);
}

// The inputs of one path, in name order; false when the path is neither a folder nor a file.
bool collect(const fs::path &path, std::vector<fs::path> *out) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    out->push_back(path);
    return true;
  }
  if (!fs::is_directory(path, ec)) return !fs::exists(path, ec);  // absent: no input
  std::vector<fs::path> files;
  for (const fs::directory_entry &e : fs::directory_iterator(path, ec)) {
    if (e.is_regular_file(ec)) files.push_back(e.path());
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());
  out->insert(out->end(), files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  if (const char *s = getenv("NRV_FUZZ_INPUT_SECONDS")) g_limit = static_cast<unsigned>(atoi(s));
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], &inputs)) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    fprintf(stderr, "%s: no input in the paths given\n", argv[0]);
    return 2;
  }
  __sanitizer_set_death_callback(on_death);
  for (int sig : {SIGILL, SIGABRT, SIGFPE, SIGBUS}) signal(sig, on_signal);
  signal(SIGALRM, on_alarm);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  const auto start = std::chrono::steady_clock::now();
  for (const fs::path &p : inputs) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], p.c_str());
      return 2;
    }
    snprintf(g_current, sizeof(g_current), "%s", p.c_str());
    // A heap block of exactly the input's size, as libFuzzer hands it: a read past the end is caught
    // (a vector's spare capacity would hide it).
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    alarm(g_limit);
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    alarm(0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s: %zu inputs replayed in %.1f s\n", fs::path(argv[0]).filename().c_str(), inputs.size(), seconds);
  return 0;
}
