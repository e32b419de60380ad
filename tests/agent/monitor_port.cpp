/*
 * Keeps a loopback port occupied until the device monitor is about to bind it, then gives it up at
 * that moment. Take binds a listener to a picked port, writes the port into the configuration and
 * replaces the health script with a wrapper that blocks on a FIFO. HandOver polls for the blocked
 * wrapper, closes the listener and releases the wrapper, in that order.
 */
#include "monitor_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace agent_prog {

Decoy::Decoy(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // A failed bind or listen ends with fd_ at -1, the same state as a failed socket call, so ok()
  // covers all three.
  if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)) Close();
}

void Decoy::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

MonitorStartGate::~MonitorStartGate() {
  // gate_ stays set after Open, so this may be a second call; it then finds no FIFO and does
  // nothing.
  if (!gate_.empty()) (void)Open();
}

bool MonitorStartGate::Lay(const Sandbox &box, std::string *why, const char *held) {
  gate_ = box.Path("/monitor_start_gate");
  const std::string script = box.Path("/opt/kelvane/agent/script/net_sub_health/sub_health_handler.sh");
  const std::string held_dir = box.Path("/.standin/held");
  std::error_code ec;
  std::filesystem::create_directories(held_dir, ec);
  if (ec || symlink(box.Path("/.standin/standin.sh").c_str(), (held_dir + "/sub_health_handler.sh").c_str()) != 0 ||
      unlink(script.c_str()) != 0 || mkfifo(gate_.c_str(), 0600) != 0) {
    *why = "cannot lay the gate: " + std::string(strerror(errno));
    return false;
  }
  // The answer is made before the wait, so that the start goes on to its bind as soon as the gate opens.
  WriteFile(script, "#!/bin/sh\n"
                    "if [ \"$*\" = '" + std::string(held) + "' ] && [ -p '" + gate_ + "' ]; then\n"
                    "  answer=$('" + held_dir + "/sub_health_handler.sh' \"$@\")\n"
                    "  status=$?\n"
                    "  read -r _ < '" + gate_ + "'\n"
                    "  printf '%s\\n' \"$answer\"\n"
                    "  exit $status\n"
                    "fi\n"
                    "exec '" + held_dir + "/sub_health_handler.sh' \"$@\"\n");
  if (chmod(script.c_str(), 0755) != 0) {
    *why = "cannot lay the gate: " + std::string(strerror(errno));
    return false;
  }
  return true;
}

bool MonitorStartGate::Waiting() {
  // A non-blocking open for writing fails with ENXIO while no reader has the FIFO open, so success
  // proves the wrapper has reached its read. The descriptor is kept for Open to write to.
  if (fd_ < 0) fd_ = open(gate_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

bool MonitorStartGate::Open() {
  const bool waited = Waiting();
  if (fd_ >= 0) {
    (void)!write(fd_, "\n", 1);
    close(fd_);
    fd_ = -1;
  }
  // Gone with the first opening (the script's own rm would hold the start once more).
  (void)unlink(gate_.c_str());
  return waited;
}

bool OwnMonitorPort::Take(const Sandbox &box, std::string *why, const char *held) {
  // A port free at the pick may be taken before the listener binds it: another one then.
  for (int attempt = 0; attempt < 10 && (decoy_ == nullptr || !decoy_->ok()); ++attempt) {
    port_ = PickPort();
    // Leaves decoy_ null or not ok, which the check after the loop reports.
    if (port_ < 0) break;
    decoy_ = std::make_unique<Decoy>(port_);
  }
  if (decoy_ == nullptr || !decoy_->ok()) {
    *why = "no port for the device monitor";
    return false;
  }
  WriteFile(box.Path("/opt/kelvane/agent/conf/devmon.conf"), "devmon_port=" + std::to_string(port_) + "\n");
  return gate_.Lay(box, why, held);
}

bool OwnMonitorPort::HandOver(std::chrono::milliseconds deadline) {
  if (!WaitFor([&] { return gate_.Waiting(); }, deadline)) return false;
  // Must come before the gate opens, or the monitor's bind could still find the port in use.
  decoy_->Close();
  return gate_.Open();
}

}  // namespace agent_prog
