// The stand-in storage process as a child of a test: requests written to its standard input, each
// answer line read back within a time limit (a guard against a hang, not a timing check).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nrv_test {

// The words of an answer after its "ok"; empty when it is not ok.
std::vector<std::string> Words(const std::string &answer);

class CmProcessChild {
 public:
  // Starts program (nrv_cm_process) with the test's environment.
  explicit CmProcessChild(const std::string &program);
  // Sends "quit" and reaps the child; one that does not end is killed.
  ~CmProcessChild();
  CmProcessChild(const CmProcessChild &) = delete;
  CmProcessChild &operator=(const CmProcessChild &) = delete;

  bool started() const { return pid_ > 0; }
  // The answer line to request, or "" when the child did not answer within 60 s.
  std::string Ask(const std::string &request);
  // Waits for the child to end by itself (a crash): its wait status, or -1 when it lives on past 60 s.
  // The child is reaped: nothing more is asked of it.
  int AwaitEnd();

 private:
  std::string ReadLine();

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

}  // namespace nrv_test
