#include "utility/oru_cmd_mask.h"

#include <string>

#include <gtest/gtest.h>

#include "utility/oru_shell.h"

namespace {

struct MaskCase {
  const char *name;
  std::string cmd;
  const char *logged;
  const char *executed;
};

const std::string kS = OruShellQuoteSecret("pa ss");       // "\x0e'pa ss'\x0f"
const std::string kQ = OruShellQuoteSecret("it's");        // a quote inside the secret
const std::string kE = OruShellQuoteSecret("");            // an empty secret is still a word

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

const EchoCase kEchoCases[] = {
    {"echo of the word", "/s.sh " + kS, "bad value pa ss, again pa ss", "bad value *****, again *****"},
    {"unquoted form of a quoted word", "/s.sh " + kQ, "got it's", "got *****"},
    {"no secret in the line", "/s.sh 'pa ss'", "pa ss", "pa ss"},
    {"empty secret masks nothing", "/s.sh " + kE, "result=0;value=;", "result=0;value=;"},
    {"secret holding the mask text", "/s.sh " + OruShellQuoteSecret("*****x"), "*****x*****x", "**********"},
};

TEST(OruCmdMask, EchoesOfSecretWordsInOutput) {
  for (const EchoCase &c : kEchoCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OruCmdMaskSecrets(c.cmd, c.output), c.masked);
  }
}

TEST(OruShellQuoteSecret, RefusesWhatCouldHideOrBreakTheLine) {
  for (const char *word : {"a\nb", "a\rb", "a\x0e", "\x0f"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(OruShellQuoteSecret(word), "");
    EXPECT_EQ(OruShellQuote(word), "");
    char buf[64];
    EXPECT_NE(OruShellQuoteSecretArg(word, buf, sizeof(buf)), 0);
    EXPECT_NE(OruShellQuoteArg(word, buf, sizeof(buf)), 0);
  }
  char small[8];
  EXPECT_NE(OruShellQuoteSecretArg("123456", small, sizeof(small)), 0);  // needs 2 quotes and 2 marks
  EXPECT_STREQ(small, "");
  char buf[16];
  ASSERT_EQ(OruShellQuoteSecretArg("12345", buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), kS.substr(0, 1) + "'12345'" + kS.substr(kS.size() - 1));
}

}  // namespace
