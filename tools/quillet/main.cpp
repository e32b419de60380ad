// quillet: per-pool sums of the newest iSCSI volume statistics block on standard input.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "quillet.h"

namespace {

// The age limit, columns and line length come from the constants the filter itself uses, passed in
// the order %d, %s, %d of the text. The last prints 1023, since the buffer of 1024 keeps one place
// for the terminator.
void Usage(FILE *to) {
  fprintf(to,
          "usage: quillet < STATISTICS\n"
          "Reads blocks of iSCSI volume statistics on standard input and prints one line of sums per storage\n"
          "pool of the newest block, when it is at most %d s old (no line feed; \"null\" when none was summed):\n"
          "  pool:volumes,rIops,wIops,rKbps,wKbps,rAwait,wAwait,await@...\n"
          "A block begins with a line \"[YYYY-MM-DD HH:MM:SS]\" (local time); each volume line has 14 columns\n"
          "separated by blanks (the last may be missing):\n"
          "  %s\n"
          "The ids are unsigned decimal numbers of 32 bits and the other columns finite numbers. Lines that begin\n"
          "otherwise (titles, blank lines) are skipped. A line that begins with a digit, a signed digit or \"[\"\n"
          "and is neither is named on standard error with its number and what is wrong with it (its number of\n"
          "columns, its first column that is wrong, or its header), as is any line of more than %d characters,\n"
          "and the exit status is 1.\n",
          QUILLET_MAX_AGE_SEC, QUILLET_COLUMNS, QUILLET_LINE_LEN - 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
      Usage(stdout);
      return 0;
    }
    fprintf(stderr, "quillet: argument '%s' refused: quillet takes no arguments\n", argv[1]);
    Usage(stderr);
    return 2;
  }
  time_t now = time(nullptr);
  if (now == (time_t)-1) {
    // errno is copied first because fprintf may change it.
    int e = errno;
    fprintf(stderr, "Failed to get current timestamp: %d - %s.\r\n", e, strerror(e));
    // On POSIX the parent sees -1 as 255, apart from 1 for refused lines and 2 for refused
    // arguments.
    return -1;
  }
  // The count is folded into 0 or 1 because an exit status keeps only its low 8 bits: 256 refused
  // lines returned directly would read as success.
  return QuilletFilter(stdin, stdout, stderr, now) == 0 ? 0 : 1;
}
