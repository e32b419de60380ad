# shellcheck shell=bash
# Trees that run copies of the sandbox scripts (run-sandbox, stop-sandbox, tsan-agent-stop, sandbox/lay)
# on stand-ins, for the shell cases of tests/sandbox_scripts (sourced; bash). The caller sets src (the
# clone), work (its folder of this account's) and teska_tool (the real one, absolute), and sources
# tests/support/stand_ins.sh first.
#   make_tree DIR           the scripts and what they read, at DIR; its install-deps notes that it ran
#                           (in $work/went-on) and fails, so that a run-sandbox that went on stops there
#   make_ended_tree DIR     a tree whose run-sandbox runs through: install-deps and cmake (first on
#                           PATH: $work/no-cmake) do nothing; a stand-in launcher, daemon and client
#   run_served TREE VAR=value...   TREE's run-sandbox on a free port
#   random_sandbox_port     a plain port that the scripts take for PORT, free or not
#   free_sandbox_port       a plain port whose ports run-sandbox checks are free now
#   port_refused TEXT       true where run-sandbox said it refused a port another process holds
#   on_free_port COMMAND... COMMAND on a free port, picked again while it is refused so
#   umask_roots             the roots of the umask cases, each made ready, in umask_rows
#   open_entries ROOT       what under ROOT the group or other accounts may write

# (sandbox_node_ports.)
# shellcheck source=../../sandbox/ports.sh
. "$src/sandbox/ports.sh"

make_tree() {
  mkdir -p "$1/scripts" "$1/sandbox" "$1/libs/rootpath" "$1/platform/tesk"
  cp "$src/scripts/run-sandbox" "$src/scripts/stop-sandbox" "$src/scripts/tsan-agent-stop" \
    "$src/scripts/bound-port-holders" "$src/scripts/build-lock" "$src/scripts/ccache-env" "$1/scripts/"
  cp "$src/sandbox/lay" "$src/sandbox/root.sh" "$src/sandbox/ports.sh" "$1/sandbox/"
  cp "$src/libs/rootpath/root_shell_chars.h" "$src/libs/rootpath/root_limits.h" "$src/libs/rootpath/root_mark.h" \
    "$1/libs/rootpath/"
  # (The key store's keys, by which stop-sandbox names what stays at a root's keys where no teska_tool runs.)
  cp "$src/platform/tesk/tesk_platform.h" "$src/platform/tesk/tesk_root_ipc.h" "$1/platform/tesk/"
  printf '#!/bin/sh\necho "$0" >> "%s"\nexit 1\n' "$work/went-on" > "$1/scripts/install-deps"
  chmod +x "$1/scripts/install-deps"
  chmod -R a+rX "$1"
}

# The ended tree: its launcher build/bin/norvane_agent starts the daemon (itself, run by a copy of bash
# named norvane_agent in a session of its own, as the agent's daemon leads one; it holds its run log open
# as the agent does, and writes the agent's "Gone daemon,pid=N" line there) and returns once it runs;
# with REFUSE set it refuses, as a start the agent refuses. With UNHELD set the daemon holds none of its
# root's logs from before its launcher returns (as the agent while it reopens its audit log). The daemon
# writes its pid to DAEMON_PID and waits up to 20 s for the client's first call (on the FIFO
# CLIENT_ASKED), then ends, "before its first answer". The client fails after that call; with ANSWER set
# it gets the agent's answer at once (a daemon that serves); with ANSWER_LATE set (a file, made by the
# first call) its first call gets no answer, the daemon running on, and the later ones the agent's;
# CLIENT_HOOK, a program, runs first at each call. With LAUNCH_HOLD set (a FIFO) the launcher says "RUN_NAME launched" on EVENTS and starts its
# daemon only once a line comes on LAUNCH_HOLD. With HELD_WARN set the daemon's run log says, as the
# agent's does, that one of its ports is held by another process: "...listen_port_held_warn:HELD_WARN:
# tried again every second, served once it is free". With DAEMON_BECOMES set (a copy of bash), the daemon
# runs that program in its stead at the client's first call, with no NORVANE_ROOT (its pid another
# program's now), which waits on the FIFO BECOMES_NEVER. The FIFOs $work/daemon-runs and
# $work/client-asked are the ones run_served names.
make_ended_tree() {
  make_tree "$1"
  printf '#!/bin/sh\n' > "$1/scripts/install-deps"
  mkdir -p "$1/build/bin/daemon" "$work/no-cmake"
  printf '#!/bin/sh\n' > "$work/no-cmake/cmake"
  [ -p "$work/daemon-runs" ] || mkfifo "$work/daemon-runs"
  [ -p "$work/client-asked" ] || mkfifo "$work/client-asked"
  cat > "$1/build/bin/norvane_agent" <<'SH'
#!/bin/bash
run=$NORVANE_ROOT/var/log/oam/uvo/run
if [ -n "${REFUSE:-}" ]; then
  mkdir -p "$run"
  echo "stand-in agent: refused" >> "$run/norvane_agent.log"
  echo "norvane_agent: not started: a stand-in refusal" >&2
  exit 1
fi
if [ -z "${STAND_IN_DAEMON:-}" ]; then
  mkdir -p "$run"
  if [ -n "${LAUNCH_HOLD:-}" ]; then
    echo "$RUN_NAME launched" > "$EVENTS"
    read -r _ < "$LAUNCH_HOLD"
  fi
  STAND_IN_DAEMON=1 setsid "${0%/*}/daemon/norvane_agent" "$0" < /dev/null > /dev/null 2>&1 &
  exec 3<> "$DAEMON_RUNS"
  read -r -t 10 -u 3 _
  exit
fi
echo $$ > "$DAEMON_PID"
exec 4>> "$run/norvane_agent.log"
echo "[stand-in] [INFO] [$$] [agent_start.cpp,498] go_daemon:Gone daemon,pid=$$" >&4
[ -z "${HELD_WARN:-}" ] ||
  echo "[stand-in] [WARN] [$$] [port_held.cpp,38] listen_port_held_warn:$HELD_WARN: tried again every second, served once it is free" >&4
echo "stand-in agent: start steps went through" >&4
[ -z "${UNHELD:-}" ] || exec 4>&-
echo runs > "$DAEMON_RUNS"
exec 3<> "$CLIENT_ASKED"
read -r -t 20 -u 3 _
if [ -n "${DAEMON_BECOMES:-}" ]; then
  echo "stand-in agent: its pid runs another program now" >> "$run/norvane_agent.log"
  exec 4>&- 3<> "$BECOMES_NEVER"
  unset NORVANE_ROOT
  exec "$DAEMON_BECOMES" -c 'read -r -t 60 -u 3 _'
fi
echo "stand-in agent: ended before its first answer" >> "$run/norvane_agent.log"
exit 3
SH
  cp "$(realpath "$(command -v bash)")" "$1/build/bin/daemon/norvane_agent"
  cat > "$1/build/bin/nrv_mgmt_client" <<'SH'
#!/bin/bash
[ -z "${CLIENT_HOOK:-}" ] || "$CLIENT_HOOK"
[ -z "${ANSWER:-}" ] || { echo "status=0 length=4"; exit 0; }
if [ -n "${ANSWER_LATE:-}" ]; then
  [ ! -e "$ANSWER_LATE" ] || { echo "status=0 length=4"; exit 0; }
  : > "$ANSWER_LATE"
  exit 2
fi
{ echo asked >&3; } 3<> "$CLIENT_ASKED"
exit 2
SH
  chmod +x "$work/no-cmake/cmake" "$1/scripts/install-deps" "$1/build/bin/"*
  ln -s "$teska_tool" "$1/build/bin/teska_tool"
}

# run_served TREE VAR=value...: TREE's run-sandbox (its stand-in agent and client, cmake as PATH has it)
# on a free port (on_free_port) with those variables, its output in REPLY, its status in served_status
# and the daemon it left (if any) in served_daemon, which is stopped at the end.
run_served() {
  local tree=$1
  shift
  rm -f "$work/daemon.pid"
  on_free_port env DAEMON_RUNS="$work/daemon-runs" CLIENT_ASKED="$work/client-asked" DAEMON_PID="$work/daemon.pid" \
    ANSWER=1 "$@" timeout 30 "$tree/scripts/run-sandbox" "{port}"
  served_status=$port_status
  served_daemon=$(cat "$work/daemon.pid" 2>/dev/null)
  [ -z "$served_daemon" ] || keep_stand_in "$served_daemon"
}

# random_sandbox_port: a port of 10001..32000 at random that run-sandbox, sandbox/lay and tsan-agent-stop
# take for PORT, with no port settings, in REPLY: neither it nor PORT-1 is one of the node's fixed ports
# (sandbox/ports.sh's sandbox_node_ports, which their judge refuses them to be). Whether it is free is
# not asked.
random_sandbox_port() {
  local fixed
  while :; do
    REPLY=$((10001 + RANDOM % 22000))
    for fixed in "${sandbox_node_ports[@]}"; do
      [ "$REPLY" != "$fixed" ] && [ "$REPLY" != $((fixed + 1)) ] || continue 2
    done
    return 0
  done
}

# free_sandbox_port: a plain port (random_sandbox_port) whose ports run-sandbox checks before it builds
# (the port, the TLS one below it and the components' port, sandbox/ports.sh) are free now, in REPLY: any
# fixed one may be held on the machine by a sandbox or by another run of these cases. Free now only:
# another run's agent may take it before the run-sandbox given it looks (port_refused). port_taker, a
# seam of the tests, names a command run with the port picked before it is returned, as another process
# that takes it then.
free_sandbox_port() {
  local p comp i
  for ((i = 0; i < 200; i++)); do
    random_sandbox_port
    p=$REPLY
    comp=$(unset agent_service_port DEVMON_PORT DEVMON_ECHO_PORT MANAGER_PORT
           . "$src/sandbox/ports.sh"; sandbox_ports "$p"; echo "$agent_service_port")
    if python3 -c 'import socket, sys
for p in sys.argv[1:]: socket.socket().bind(("127.0.0.1", int(p)))' "$p" $((p - 1)) "$comp" 2>/dev/null; then
      [ -z "${port_taker:-}" ] || "$port_taker" "$p"
      REPLY=$p
      return 0
    fi
  done
  return 1
}

# port_refused TEXT: true where TEXT, what a run-sandbox said, begins with its refusal of one of its ports
# as held by another process ("port N is already in use (...)", "port N is held by process N of user U,
# not an agent of ROOT: ..."): nothing was stopped, built or laid, and the run is made again on another.
port_refused() {
  [[ $1 == "port "*" is already in use"* || $1 == "port "*" is held by "* ]]
}

# on_free_port COMMAND...: COMMAND (a run-sandbox and its environment), each word "{port}" of it a port of
# free_sandbox_port, again with another (10 times at most) while it refuses one of its ports as another
# process's (port_refused): what it said (both streams) in REPLY, its status in port_status, the port in
# free_port.
on_free_port() {
  local word args
  for _ in $(seq 1 10); do
    free_sandbox_port || { REPLY="no free port for run-sandbox" port_status=1 free_port=; return 1; }
    free_port=$REPLY
    args=()
    for word in "$@"; do
      [ "$word" = "{port}" ] && word=$free_port
      args+=("$word")
    done
    REPLY=$("${args[@]}" 2>&1)
    port_status=$?
    port_refused "$REPLY" || return 0
  done
}

# umask_roots: the roots that the umask cases lay or start under the umask each names, the rows
# "UMASK|ROOT" of the array umask_rows, with what each needs made: a new path under umask 000 (only the
# folder above it made), an empty folder of mode 0755 under umask 000, and under umask 002 a new path in
# a folder whose setgid bit gives what is made in it the group nogroup (65534), which holds user nobody
# (as root; the caller's own group otherwise).
umask_roots() {
  umask_rows=("000|$work/umask-000/root" "000|$work/umask-000/empty" "002|$work/umask-002/root")
  mkdir -p "$work/umask-000" "$work/umask-002" && mkdir -m 0755 "$work/umask-000/empty" || return 1
  [ "$EUID" != 0 ] || { chgrp 65534 "$work/umask-002" && chmod 2755 "$work/umask-002"; }
}

# open_entries ROOT: the entries under ROOT (links aside) that the group or other accounts may write by
# their mode, "MODE PATH" each, "; "-separated, in REPLY (empty: none).
open_entries() {
  REPLY=$(find "$1" ! -type l \( -perm -0002 -o -perm -0020 \) -printf '%m %p; ' 2>&1)
  REPLY=${REPLY%; }
}
