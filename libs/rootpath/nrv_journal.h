// The journals the platform libraries keep under the sandbox root, where a user and a test see what
// reached them (the alarm journal, the sample journal): one text line per entry, texts quoted.
#pragma once

#include <string>
#include <string_view>

// Appends text to line in double quotes, with '"', '\\' and control characters escaped (\n, \r, \t,
// \xHH).
void nrv_journal_quote(std::string &line, std::string_view text);
// Appends line whole to root + abs_path, making the file (mode 0640) and its folders when missing.
// 0, or -1 when it cannot be opened or written. Callers keep their lines from mixing (one writer at a
// time per journal).
int nrv_journal_append(std::string_view abs_path, const std::string &line);
