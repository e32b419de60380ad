/*
 * Builds the world the tests run in: a temporary root directory named by NORVANE_ROOT, with disks
 * as plain files and shell scripts that record their calls and give canned answers. A test
 * installs the scripts, sets replies by sub-command, runs the code, then reads back the recorded
 * calls. HeldAlarmCall can also stop an alarm call halfway, so that a test can act while it is
 * pending.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace sorrelin_test {

SandboxRoot::SandboxRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sorrelin.XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, hence data() and not c_str().
  char *d = mkdtemp(tmpl.data());
  if (d == nullptr) abort();
  dir_ = d;
  if (!NrvMarkRoot(dir_)) abort();
  // Set last, once the directory exists and is marked; any failure before this aborts the test
  // program.
  setenv("NORVANE_ROOT", dir_.c_str(), 1);
}

SandboxRoot::~SandboxRoot() {
  unsetenv("NORVANE_ROOT");
  std::error_code ec;
  // The error_code overload does not throw on a file system error, which matters in a destructor.
  std::filesystem::remove_all(dir_, ec);
}

void WriteFile(const std::string &path, const std::string &text, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // The mode is set separately because a stream creates the file with default permissions cut by
  // the umask.
  chmod(path.c_str(), mode);
}

// A file that does not exist reads as an empty string, so callers such as Calls() return an empty
// list before the first call.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void WriteScript(const std::string &path, const std::string &body) {
  WriteFile(path, "#!/bin/bash\n" + body, 0755);
}

// Entries of 12 bytes start at byte 2, so the second begins at 14 and its raw value fills bytes 19
// to 24. The raw value is stored least significant byte first: 7000 (0x1B58) becomes 0x58, 0x1B
// and four zeros. The 512 bytes have room for 42 entries.
std::string SmartData(const std::vector<SmartAttr> &attrs) {
  std::string d(512, '\0');
  size_t off = 2;
  for (const SmartAttr &a : attrs) {
    d[off] = (char)a.id;
    d[off + 1] = (char)(a.flags & 0xff);
    d[off + 2] = (char)(a.flags >> 8);
    d[off + 3] = (char)a.value;
    d[off + 4] = (char)a.value;
    for (int i = 0; i < 6; ++i) d[off + 5 + i] = (char)((a.raw >> (8 * i)) & 0xff);
    off += 12;
  }
  return d;
}

// The model fills exactly 40 bytes from byte 54: shorter names are padded with blanks, longer ones
// cut. Characters keep their reading order.
std::string IdentityRecord(const std::string &model) {
  std::string d(512, '\0');
  std::string padded = model;
  padded.resize(40, ' ');
  d.replace(54, 40, padded);
  return d;
}

void MakeDisk(const SandboxRoot &root, const std::string &name, const std::string &model,
              const std::vector<SmartAttr> &attrs, size_t size) {
  std::string dev = root.Path("/dev/" + name);
  WriteFile(dev, std::string(size, 'd'));
  WriteFile(dev + ".identify", IdentityRecord(model));
  WriteFile(dev + ".smart", SmartData(attrs));
}

bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts, and a zero deadline checks once.
  return pred();
}

namespace {

// Records each call twice. For the arguments "a b" and "c", calls gets "a b c" after the name,
// while argv gets "[a b] [c]" and so keeps the argument borders. The reply is chosen by the first
// argument alone; without a reply file the script answers result 0.
std::string StandIn(const std::string &name) {
  return "ROOT=\"$NORVANE_ROOT\"\n"
         "echo \"" + name + " $*\" >> \"$ROOT/calls\"\n"
         "{ printf '%s' '" + name + "'; printf ' [%s]' \"$@\"; echo; } >> \"$ROOT/argv\"\n"
         "reply=\"$ROOT/replies/$1\"\n"
         "if [ -f \"$reply\" ]; then cat \"$reply\"; else printf 'result=0;value=ok;'; fi\n";
}

}  // namespace

void InstallStandInScripts(const SandboxRoot &root) {
  WriteScript(root.Path("/opt/kelvane/agent_safe/script/rootScript/agent_sys_disk.sh"), StandIn("agent_sys_disk.sh"));
  WriteScript(root.Path("/opt/kelvane/persistence_layer/agent/script/norvane_dido_tool.sh"),
              StandIn("norvane_dido_tool.sh"));
  std::filesystem::create_directories(root.Path("/replies"));
}

void SetReply(const SandboxRoot &root, const std::string &subCommand, const std::string &answer) {
  WriteFile(root.Path("/replies/" + subCommand), answer);
}

std::vector<std::string> Calls(const SandboxRoot &root) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(root.Path("/calls")));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> ArgvCalls(const SandboxRoot &root) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(root.Path("/argv")));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string RootConfPath(const SandboxRoot &root) {
  return root.Path("/opt/kelvane/agent/sorrelin/conf/root_agent_conf");
}

void WriteRootConf(const SandboxRoot &root, const std::string &text) { WriteFile(RootConfPath(root), text, 0640); }

// InstallStandInScripts must have run, as its script is renamed and called by the wrapper written
// here. The wrapper creates "held" and then blocks on the FIFO, but only for sendSysDiskAlarm.
// ready_ stays unset if the rename or the FIFO fails.
HeldAlarmCall::HeldAlarmCall(const SandboxRoot &root) : root_(root) {
  const std::string dir = root.Path("/opt/kelvane/agent_safe/script/rootScript/");
  if (rename((dir + "agent_sys_disk.sh").c_str(), (dir + "agent_sys_disk.real").c_str()) != 0) return;
  if (mkfifo(root.Path("/go").c_str(), 0600) != 0) return;
  WriteScript(dir + "agent_sys_disk.sh",
              "if [ \"$1\" = sendSysDiskAlarm ]; then : > \"$NORVANE_ROOT/held\"; read -r _ < \"$NORVANE_ROOT/go\"; fi\n"
              "exec \"$(dirname \"$0\")/agent_sys_disk.real\" \"$@\"\n");
  ready_ = true;
}

HeldAlarmCall::~HeldAlarmCall() {
  // Kept open until here because a FIFO drops unread bytes once nobody has it open; the newline
  // from Release must last until the script reads it.
  if (go_ >= 0) close(go_);
}

bool HeldAlarmCall::WaitHeld() const {
  return WaitFor([&] { return FileExists(root_.Path("/held")); }, std::chrono::seconds(60));
}

bool HeldAlarmCall::Release() {
  // Read-write, so that opening never waits for the script.
  if (go_ < 0) go_ = open(root_.Path("/go").c_str(), O_RDWR);
  return go_ >= 0 && write(go_, "\n", 1) == 1;
}

}  // namespace sorrelin_test

namespace sorrelin_test {

// The log directories have to exist before the code under test opens its logs there.
SorrelinTest::SorrelinTest() {
  std::filesystem::create_directories(root_.Path("/run/log/sorrelin_log"));
  std::filesystem::create_directories(root_.Path("/OLX"));
}

std::string SorrelinTest::RunLog() const { return ReadFile(root_.Path("/run/log/sorrelin_log/sorrelin.log")); }
std::string SorrelinTest::AlarmLogText() const { return ReadFile(root_.Path("/OLX/root_disk_check_alarm.log")); }

}  // namespace sorrelin_test
