/*
 * Checks how marked secrets in a command line are logged, executed and masked in script output.
 * Marked builds the spans with OruShellQuote, so the tables use the quoting that real callers
 * would. A last test shows that the quoting helper refuses line breaks and the mark bytes
 * themselves.
 */
#include "utility/oru_cmd_mask.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "utility/oru_shell.h"

namespace {

// cmd is a std::string because rows join marked spans to it at run time; the expected texts are
// plain literals.
struct MaskCase {
  const char *name;
  std::string cmd;
  const char *logged;
  const char *executed;
};

// A word marked secret as a caller would have put it on a line.
std::string Marked(std::string_view word) { return ORU_SECRET_OPEN + OruShellQuote(word) + ORU_SECRET_CLOSE; }

// These strings must stay above the tables that use them: objects in one source file are
// initialised in the order of their definition.
const std::string kS = Marked("pa ss");  // "\x0e'pa ss'\x0f"
const std::string kQ = Marked("it's");   // a quote inside the secret
const std::string kE = Marked("");       // an empty secret is still a word

// In literals with \x0e or \x0f the next character must not be a hex digit, or the compiler would
// read it as part of the escape.
const MaskCase kMaskCases[] = {
    {"no secret", "/s.sh a 'b c'", "/s.sh a 'b c'", "/s.sh a 'b c'"},
    {"one secret", "/s.sh set " + kS + " 3", "/s.sh set ***** 3", "/s.sh set 'pa ss' 3"},
    {"two secrets", "/s.sh " + kS + " x " + kQ, "/s.sh ***** x *****", "/s.sh 'pa ss' x 'it'\"'\"'s'"},
    {"secret at the end", "/s.sh " + kE, "/s.sh *****", "/s.sh ''"},
    {"open mark without close hides the rest", "/s.sh \x0e'half", "/s.sh *****", "/s.sh 'half"},
    {"stray close mark", "/s.sh a\x0f b", "/s.sh a\x0f b", "/s.sh a b"},
};

TEST(OruCmdMask, LoggedAndExecutedForms) {
  for (const MaskCase &c : kMaskCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OruCmdLogText(c.cmd), c.logged);
    EXPECT_EQ(OruCmdExecText(c.cmd), c.executed);
  }
}

struct EchoCase {
  const char *name;
  std::string cmd;
  const char *output;
  const char *masked;
};

// In the last row the first hit at 0 becomes five stars and the search resumes at 5, where the
// second "*****x" begins; ten stars remain. The empty secret is skipped, as it would match at
// every position.
const EchoCase kEchoCases[] = {
    {"echo of the word", "/s.sh " + kS, "bad value pa ss, again pa ss", "bad value *****, again *****"},
    {"unquoted form of a quoted word", "/s.sh " + kQ, "got it's", "got *****"},
    {"no secret in the line", "/s.sh 'pa ss'", "pa ss", "pa ss"},
    {"empty secret masks nothing", "/s.sh " + kE, "result=0;value=;", "result=0;value=;"},
    {"secret holding the mask text", "/s.sh " + Marked("*****x"), "*****x*****x", "**********"},
};

TEST(OruCmdMask, EchoesOfSecretWordsInOutput) {
  for (const EchoCase &c : kEchoCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OruCmdMaskSecrets(c.cmd, c.output), c.masked);
  }
}

TEST(OruShellQuote, RefusesWhatCouldHideOrBreakTheLine) {
  // A word holding a mark byte could open or close a span itself and so shift what the log hides.
  for (const char *word : {"a\nb", "a\rb", "a\x0e", "\x0f"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(OruShellQuote(word), "");
    char buf[64];
    EXPECT_NE(OruShellQuoteArg(word, buf, sizeof(buf)), 0);
  }
}

}  // namespace
