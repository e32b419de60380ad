// Secret words in command lines.
//
// A caller that puts a secret on a command line (a password the product script takes as an argument)
// marks it when it builds the line: OruShellQuoteSecret (oru_shell.h) writes the word single-quoted
// between ORU_SECRET_OPEN and ORU_SECRET_CLOSE. The marks travel with the line through the check, the
// user switch and the runner; every log line shows the line through OruCmdLogText, where each marked
// span reads "*****", and only the child-process runner drops the marks (OruCmdExecText), right before
// the line is executed, so the script still receives the word itself.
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
// The line as it is executed: the marks removed, the words between them kept.
std::string OruCmdExecText(std::string_view cmd);
// text (a script's output, say) with every secret word of cmd, as the script received it, replaced by
// "*****": a failing script may echo its arguments.
std::string OruCmdMaskSecrets(std::string_view cmd, std::string_view text);
