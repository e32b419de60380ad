// Secret words in command lines.
//
// No secret goes on a command line: every account reads /proc/PID/cmdline, so a script takes a secret on
// its standard input (oru_shell.h, docs/scripts.md). A word marked as secret, single-quoted between
// ORU_SECRET_OPEN and ORU_SECRET_CLOSE, is what a caller that broke this rule would have put there: the
// child-process runner refuses a line holding one before anything starts, and every log line of such a
// line (OruCmdLogText) shows each marked span as "*****".
//
// The mark bytes are control characters that no outside word may hold (OruShellQuote refuses them).
// Pure functions on the caller's data: any thread.
#pragma once

#include <string>
#include <string_view>

#define ORU_SECRET_OPEN '\x0e'
#define ORU_SECRET_CLOSE '\x0f'
#define ORU_SECRET_SHOWN "*****"

// True when cmd holds a marked span.
bool OruCmdHasSecret(std::string_view cmd);
// The line as it may be logged: each marked span (marks included) replaced by "*****"; an opening
// mark without its close hides the rest of the line.
std::string OruCmdLogText(std::string_view cmd);
// The line with the marks removed, the words between them kept.
std::string OruCmdExecText(std::string_view cmd);
// text (a script's output, say) with every secret word of cmd, as the script received it, replaced by
// "*****": a failing script may echo its arguments.
std::string OruCmdMaskSecrets(std::string_view cmd, std::string_view text);
