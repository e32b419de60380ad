// The sequence debug words as functions: their argument checks and the outcome lines of calls that
// need no CM master (refusals, and the default generator's create and delete, answered at once).
#include "cm_client_diagnose_seq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbg.h"

namespace diag_seq_test {

// Feeds each debug word a fixed argument list and compares the whole printed text with the
// expected one. run builds the argv array, captures what the word prints and returns it, while the
// table in the test supplies the word, its arguments and the text. The text is the only evidence
// of success or refusal, since the words return void.
std::string run(void (*fn)(s32, char **), std::vector<std::string> args) {
  std::vector<char *> argv;
  // The pointers lead into this function's own copy of args, which outlives the call and gives the
  // words writable characters.
  for (auto &a : args) argv.push_back(a.data());
  dbg::OutputCapture out;
  fn(static_cast<s32>(argv.size()), argv.data());
  return out.text();
}

TEST(CmcDbgSeq, WordsPrintTheirOutcome) {
  const struct {
    const char *what;
    void (*fn)(s32, char **);
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"create no id", cmc_dbgCreateSeq, {"g"}, "CMC:param error.\n"},
      {"delete no id", cmc_dbgDeleteSeq, {"g"}, "CMC:param error.\n"},
      {"open no id", cmc_dbgOpenSeqGen, {"g"}, "CMC:param error.\n"},
      {"close none", cmc_dbgCloseSeqGen, {}, "CMC:param error.\n"},
      {"get no count", cmc_dbgGetSeq, {"0"}, "CMC:param error.\n"},
      {"show none", cmc_dbgShowSeq, {}, "CMC: param error.\n"},
      {"create default", cmc_dbgCreateSeq, {"default_seq_generator", "4"},
       "CMC:create success, clientid(4) name(default_seq_generator) ret(0).\n"},
      {"delete default", cmc_dbgDeleteSeq, {"default_seq_generator", "4"},
       "CMC:delete success, clientid(4) name(default_seq_generator).\n"},
      {"open other", cmc_dbgOpenSeqGen, {"other", "4"}, "CMC:failed, ret(0x188002).\n"},
      {"close 16", cmc_dbgCloseSeqGen, {"16"}, "CMC:failed, ret(0x188002).\n"},
      {"close empty", cmc_dbgCloseSeqGen, {"3"}, "CMC:close success, handle(3) ret(0x0).\n"},
      {"get none", cmc_dbgGetSeq, {"3", "1"}, "CMC:failed, ret(0x188004).\n"},
      {"get too many", cmc_dbgGetSeq, {"3", "10000"}, "CMC:failed, ret(0x188002).\n"},
      {"show empty", cmc_dbgShowSeq, {"3"}, ""},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and what names the row that failed.
  for (const auto &c : cases) EXPECT_EQ(c.want, run(c.fn, c.args)) << c.what;
}

}  // namespace diag_seq_test
