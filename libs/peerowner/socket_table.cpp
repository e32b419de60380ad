#include "socket_table.h"

#include <stdio.h>

bool socket_table_scan(const char *path, const std::function<bool(const SocketRow &)> &visit) {
  FILE *f = fopen(path, "re");
  if (f == nullptr) {
    return false;
  }
  char line[512];
  SocketRow row;
  while (fgets(line, sizeof(line), f) != nullptr) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...; the heading line has no hex state.
    if (sscanf(line, " %*s %63s %63s %x %*s %*s %*s %lu %*s %lu", row.local, row.remote, &row.state, &row.uid,
               &row.inode) == 5 &&
        !visit(row)) {
      break;
    }
  }
  fclose(f);
  return true;
}
