// Test helpers shared by sorrelin's unit tests: a temp sandbox root, files, the calls file, the fake
// product scripts and disk fixtures.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sorrelin_test {

// A mkdtemp folder set as NORVANE_ROOT for the object's life (removed afterwards).
class SandboxRoot {
 public:
  SandboxRoot();
  ~SandboxRoot();
  SandboxRoot(const SandboxRoot &) = delete;
  SandboxRoot &operator=(const SandboxRoot &) = delete;
  const std::string &dir() const { return dir_; }
  std::string Path(const std::string &abs) const { return dir_ + abs; }

 private:
  std::string dir_;
};

void WriteFile(const std::string &path, const std::string &text, unsigned mode = 0644);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);

// Writes an executable bash script at path.
void WriteScript(const std::string &path, const std::string &body);

// One SMART attribute of a fixture: id, flags, current value, 48-bit raw value.
struct SmartAttr {
  uint8_t id;
  uint16_t flags;
  uint8_t value;
  uint64_t raw;
};
// 512-byte SMART READ DATA answer holding the attributes in order.
std::string SmartData(const std::vector<SmartAttr> &attrs);
// 512-byte identity record with the model at byte 54 (padded with blanks to 40 characters).
std::string IdentityRecord(const std::string &model);
// A stand-in disk under root: ROOT/dev/<name> (size bytes), .identify and .smart.
void MakeDisk(const SandboxRoot &root, const std::string &name, const std::string &model,
              const std::vector<SmartAttr> &attrs, size_t size = 1 << 20);

// Polls pred every 10 ms until it holds or the deadline passes.
bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace sorrelin_test

namespace sorrelin_test {

// Stand-in agent_sys_disk.sh / norvane_dido_tool.sh in the sandbox's script folders: each call is
// appended to ROOT/calls as "<script> <args>", and the answer for a sub-command is the file
// ROOT/replies/<sub-command> printed as it stands ("result=0;value=ok;" when there is none).
void InstallStandInScripts(const SandboxRoot &root);
void SetReply(const SandboxRoot &root, const std::string &subCommand, const std::string &answer);
std::vector<std::string> Calls(const SandboxRoot &root);
// The same calls from ROOT/argv, each argument in brackets ("<script> [a1] [a2]"), so that a test sees
// where one argument ends and the next begins.
std::vector<std::string> ArgvCalls(const SandboxRoot &root);
// A root_agent_conf with the given text.
void WriteRootConf(const SandboxRoot &root, const std::string &text);
std::string RootConfPath(const SandboxRoot &root);

// Holds the stand-in agent_sys_disk.sh's sendSysDiskAlarm call (installed first): the call marks itself
// started, then waits for Release(), so that a case can change the disk list while an alarm is on its way.
class HeldAlarmCall {
 public:
  explicit HeldAlarmCall(const SandboxRoot &root);
  ~HeldAlarmCall();
  HeldAlarmCall(const HeldAlarmCall &) = delete;
  HeldAlarmCall &operator=(const HeldAlarmCall &) = delete;
  bool ready() const { return ready_; }
  // Until the call has started (60 s at most).
  bool WaitHeld() const;
  // Lets the call go on; the line stays readable until this object ends.
  bool Release();

 private:
  const SandboxRoot &root_;
  bool ready_ = false;
  int go_ = -1;
};

}  // namespace sorrelin_test

#include <gtest/gtest.h>

namespace sorrelin_test {

// A fixture with its own sandbox root, the run log folder and the alarm log folder laid.
class SorrelinTest : public ::testing::Test {
 protected:
  SorrelinTest();
  std::string RunLog() const;
  std::string AlarmLogText() const;
  bool RunLogHas(const std::string &text) const { return RunLog().find(text) != std::string::npos; }
  SandboxRoot root_;
};

}  // namespace sorrelin_test
