# Sourced by sandbox/lay, scripts/run-sandbox and scripts/tsan-agent-stop (bash). A root laid for its own
# port (not copied from a template) gets its own loop-back ports for the in-process links that a node has
# on fixed ones (the components' message service 10517, the device monitor 5555 and its UDP echo server
# 10901), so that two sandboxes on one machine do not meet: PORT + 20000 for the components and
# PORT + 30000 for the device monitor (minus above 32767), moved by another offset where that lies in the
# kernel's range of ports for outgoing connections (a connect to a free port of that range may be given
# the port itself and hold it against its listener). The echo server takes the device monitor's number as
# its UDP port (TCP and UDP ports never meet), unless that is one of the node's own UDP ports of the
# device monitor (10900-10960), which its probes and ping mesh bind.
# The management service, which no sandbox has, gets a port of its own too, PORT + 5000 (minus above
# 32767; +-35000 where neither is outside the outgoing range), it and the next one (the agent asks it
# over TLS, 0x3006 at the start, on that port plus one): the requests find nobody there rather than
# another sandbox's agent. All the offsets are multiples of 5000, so sandboxes whose ports lie fewer than
# 4,998 apart never meet there.

# sandbox_port_is TEXT MIN: true when TEXT is a port of MIN..65535 as text: decimal digits without a
# leading zero (bash's arithmetic would read 08640 as octal), at most five of them (test(1) takes a
# number past its range as false, not as too great).
sandbox_port_is() {
  case "$1" in
    '' | *[!0-9]* | 0?*) return 1 ;;
  esac
  [ "${#1}" -le 5 ] && [ "$1" -ge "$2" ] && [ "$1" -le 65535 ]
}

# sandbox_port_args COUNT: exits 22 after the usage line when a script that takes one PORT was given
# COUNT > 1 arguments: what follows the port (a root named there) would be dropped, and the default
# root's agent stopped and started instead of the one meant.
sandbox_port_args() {
  if [ "$1" -gt 1 ]; then
    echo "usage: $0 [PORT]   (PORT, the plain port, is the only argument): nothing was stopped" >&2
    exit 22
  fi
}

# sandbox_port_judge PORT DEFAULT: the plain port a script was given, judged as text before anything is
# stopped or written (sandbox_port_is, 3..65535); empty is refused rather than taken as DEFAULT. Exits
# 22 after one line when refused.
sandbox_port_judge() {
  case "$1" in
    '') echo "PORT is empty: name the plain port, 3..65535, or leave it out for $2" >&2; exit 22 ;;
    *[!0-9]*) echo "usage: $0 [PORT]   (PORT: the plain port, 3..65535; TLS listens on PORT-1)" >&2; exit 22 ;;
    0?*) echo "PORT must be 3..65535, written without a leading zero: $1" >&2; exit 22 ;;
  esac
  if ! sandbox_port_is "$1" 3; then
    echo "PORT must be 3..65535: $1" >&2
    exit 22
  fi
}

# sandbox_ports PORT: sets agent_service_port, DEVMON_PORT, DEVMON_ECHO_PORT and MANAGER_PORT for PORT,
# each unless already set.

# sandbox_port_fits SPAN P: true when the SPAN ports from P lie in 1024..65535, each outside the kernel's
# range of ports for outgoing connections.
sandbox_port_fits() {
  local lo=32768 hi=60999 q=$(($2 + $1 - 1))
  read -r lo hi < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$2" -ge 1024 ] && [ "$q" -le 65535 ] && { [ "$q" -lt "$lo" ] || [ "$2" -gt "$hi" ]; }
}

# sandbox_port_of SPAN PORT OFFSET...: PORT plus the first offset that gives SPAN ports in a row that fit
# (sandbox_port_fits); the first offset's port when none does.
sandbox_port_of() {
  local span=$1 port=$2 off first=
  shift 2
  for off in "$@"; do
    [ -n "$first" ] || first=$((port + off))
    if sandbox_port_fits "$span" $((port + off)); then
      echo $((port + off))
      return
    fi
  done
  echo "$first"
}

# The device monitor's own UDP ports on a node, which its echo server must not take: the probes' source
# ports 10902-10910 and the ping mesh's responder 10950 bind beside it (and 10901, the node's echo port).
sandbox_devmon_udp_is_node() { [ "$1" -ge 10900 ] && [ "$1" -le 10960 ]; }

sandbox_ports() {
  local comp=(20000 -20000 15000 -15000) dev=(30000 -30000 10000 -10000 25000 -25000) mgr=(5000 -5000 35000 -35000)
  if [ "$1" -ge 32768 ]; then
    comp=(-20000 20000 -15000 15000)
    dev=(-30000 30000 -10000 10000 -25000 25000)
    mgr=(-5000 5000 -35000 35000)
  fi
  agent_service_port=${agent_service_port:-$(sandbox_port_of 1 "$1" "${comp[@]}")}
  DEVMON_PORT=${DEVMON_PORT:-$(sandbox_port_of 1 "$1" "${dev[@]}")}
  # The echo server takes the device monitor's number (UDP meets no TCP port), unless that is one of the
  # node's own UDP ports of the device monitor: then the next offset's port that fits.
  if [ -z "${DEVMON_ECHO_PORT:-}" ]; then
    DEVMON_ECHO_PORT=$DEVMON_PORT
    if sandbox_devmon_udp_is_node "$DEVMON_ECHO_PORT"; then
      local off
      for off in "${dev[@]}"; do
        if sandbox_port_fits 1 $(($1 + off)) && ! sandbox_devmon_udp_is_node $(($1 + off)); then
          DEVMON_ECHO_PORT=$(($1 + off))
          break
        fi
      done
    fi
  fi
  # Two ports: the plain one and the TLS one after it.
  MANAGER_PORT=${MANAGER_PORT:-$(sandbox_port_of 2 "$1" "${mgr[@]}")}
}
