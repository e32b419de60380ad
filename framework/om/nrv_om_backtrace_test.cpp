// Backtraces into a caller's buffer and, at crash time, to a descriptor.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "core/nrv_node.h"
#include "om/nrv_om_backtrace.h"

using namespace nrv_frm;

namespace {

TEST(OmBacktrace, SavedIntoTheCallersBuffer) {
  std::string whole(8192, '\x7f');
  nrv_log_save_backtrace(whole.data(), static_cast<int>(whole.size()), 0);
  const std::string full(whole.c_str());
  ASSERT_EQ('[', full.front());
  EXPECT_EQ(';', full.back()) << full;
  // A buffer too small for the frames is filled to its end, the last text cut with no ';' after it. Of
  // two sizes one apart at most one can end exactly on a frame's ';'.
  for (int size : {60, 100}) {
    int cut = 0;
    for (int s : {size, size + 1}) {
      std::string buf(static_cast<size_t>(s) + 8, '\x7f');
      nrv_log_save_backtrace(buf.data(), s, 0);
      const std::string got(buf.c_str());
      EXPECT_EQ(static_cast<size_t>(s - 1), got.size()) << got;
      EXPECT_EQ('\x7f', buf[static_cast<size_t>(s)]) << "written past the size";
      if (got.back() != ';') ++cut;
    }
    EXPECT_GE(cut, 1) << size;
  }
}

size_t crash_backtrace_bytes(int signo) {
  int p[2];
  EXPECT_EQ(0, pipe2(p, O_NONBLOCK));
  nrv_om_backtrace_in_signal_handler(p[1], signo);
  char buf[65536];
  const ssize_t n = read(p[0], buf, sizeof(buf));
  close(p[0]);
  close(p[1]);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

TEST(OmBacktrace, CrashTimeToADescriptor) {
  const struct {
    nrv_u8 node_type;
    int signo;
    bool written;
  } cases[] = {{0, SIGSEGV, true}, {0, SIGBUS, false}, {2, SIGBUS, true}};
  const nrv_u8 saved = nrv_node_get_node_type();
  for (const auto &c : cases) {
    nrv_node_set_node_type(c.node_type);
    EXPECT_EQ(c.written, crash_backtrace_bytes(c.signo) > 0) << int(c.node_type) << " " << c.signo;
  }
  nrv_node_set_node_type(saved);
  nrv_om_backtrace_in_signal_handler(-1, SIGSEGV);  // nothing to write to: no crash either
}

}  // namespace
