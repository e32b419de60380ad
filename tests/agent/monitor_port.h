// The device monitor's loop-back port of a case's own, for a case whose agent's own device monitor serves
// it. The cases pick their ports at random below the kernel's ephemeral range, and so does every case of
// every run on the machine, each binding its picks only later: the monitor binds its port at its late
// start, tens of seconds into a start on a loaded machine, and another case's agent may have taken the
// port meanwhile, whose listener then answers the agent's link in place of its own monitor. The case's own
// listener holds the port from the pick until the monitor's start is about to bind it.
#pragma once

#include <chrono>
#include <string>

#include "agent_harness.h"

namespace agent_prog {

// A listener of the test's own on 127.0.0.1:port, as another test's on a port it picked too; closed with
// the object or by Close.
class Decoy {
 public:
  explicit Decoy(int port);
  ~Decoy() { Close(); }
  Decoy(const Decoy &) = delete;
  Decoy &operator=(const Decoy &) = delete;
  bool ok() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// The device monitor's start, before its control block and its bind, asks the planes' network types
// (sub_health_handler.sh get_net_type FE_NET, then BE_NET) and then, as the planes make it, the UDP echo
// servers' addresses of its Ethernet planes and the RoCE ping's source addresses (nrv_init_dev_mon,
// agent/devmon/devmon_start.cpp). The gate holds the last of those script calls, which the case's planes
// decide; nothing else asks any of these before that start ends. The words are the call's arguments.
// Planes neither Ethernet nor RoCE (the stand-in's default answer names no type): the back end's type.
inline constexpr const char *kHoldPlaneTypes = "get_net_type BE_NET";
// An Ethernet front end and a back end of InfiniBand: the front end's echo address.
inline constexpr const char *kHoldFrontEndEcho = "query_local_storage_ip_by_type 1";
// An Ethernet back end and no RoCE plane: the back end's echo address.
inline constexpr const char *kHoldBackEndEcho = "query_local_storage_ip_by_type 0";
// A RoCE back end of one storage address (conf/node_storage_ip), a front end that is not RoCE, and a
// storage-device answer that names no device for that address: the back end's storage devices.
inline constexpr const char *kHoldRoceBackEndSource = "query_storage_ip_and_ondev_by_type 0";

// Holds the device monitor's start just before it binds its port: the held call (above) takes its answer
// from the root's stand-in, then waits at a FIFO of the case's until Open, and only then answers. The
// stand-in stays the script's answer (a link to it under another folder keeps its name). The object
// opens the gate at its end, so that no script waits on.
class MonitorStartGate {
 public:
  MonitorStartGate() = default;
  ~MonitorStartGate();
  MonitorStartGate(const MonitorStartGate &) = delete;
  MonitorStartGate &operator=(const MonitorStartGate &) = delete;
  // Holds the first call of the script with these arguments. False with the reason in *why.
  bool Lay(const Sandbox &box, std::string *why, const char *held = kHoldPlaneTypes);
  // Whether the monitor's start waits at the gate (its script has the FIFO open to read).
  bool Waiting();
  // Lets the start go on; false when nothing waited.
  bool Open();

 private:
  std::string gate_;
  int fd_ = -1;
};

// The device monitor's port held by a listener of the case's own until the monitor's start is about to
// bind it (the gate above).
class OwnMonitorPort {
 public:
  // Picks a free port and holds it, makes it the root's devmon_port (conf/devmon.conf then holds that one
  // line) and lays the gate at the held call, the one of the case's planes. Call after the root is laid,
  // before the agent starts. False with the reason in *why.
  bool Take(const Sandbox &box, std::string *why, const char *held = kHoldPlaneTypes);
  int port() const { return port_; }
  // Whether the monitor's start waits at the gate, the port still held.
  bool AtGate() { return gate_.Waiting(); }
  // Once the start waits at the gate (within deadline), lets go of the port and opens the gate: the start
  // binds the port at once. False when the start never came to the gate.
  bool HandOver(std::chrono::milliseconds deadline = 60s);

 private:
  std::unique_ptr<Decoy> decoy_;
  MonitorStartGate gate_;
  int port_ = 0;
};

}  // namespace agent_prog
