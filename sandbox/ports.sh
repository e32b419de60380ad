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
# 22 after one line naming the value (quoted for the shell) when refused.
sandbox_port_judge() {
  local shown
  printf -v shown '%q' "$1"
  case "$1" in
    '') echo "PORT is empty: name the plain port, 3..65535, or leave it out for $2" >&2; exit 22 ;;
    *[!0-9]*) echo "PORT must be 3..65535, written in decimal digits (the plain port; TLS listens on PORT-1): $shown" >&2; exit 22 ;;
    0?*) echo "PORT must be 3..65535, written without a leading zero: $1" >&2; exit 22 ;;
  esac
  if ! sandbox_port_is "$1" 3; then
    echo "PORT must be 3..65535: $1" >&2
    exit 22
  fi
}

# sandbox_ports PORT: sets agent_service_port, DEVMON_PORT, DEVMON_ECHO_PORT and MANAGER_PORT for PORT,
# each unless already set.

# sandbox_port_fits SPAN P [any]: true when the SPAN ports from P lie in 1024..65535, each outside the
# kernel's range of ports for outgoing connections (with any, wherever), and none is one of the node's
# fixed ports that the agent connects to (sandbox_node_ports, below: PORT 30100's components' port would
# be the MDC's 10100).
sandbox_port_fits() {
  local lo=32768 hi=60999 q=$(($2 + $1 - 1)) fixed
  for fixed in "${sandbox_node_ports[@]}"; do
    [ "$fixed" -lt "$2" ] || [ "$fixed" -gt "$q" ] || return 1
  done
  [ "$2" -ge 1024 ] && [ "$q" -le 65535 ] || return 1
  [ "${3:-}" != any ] || return 0
  read -r lo hi < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$q" -lt "$lo" ] || [ "$2" -gt "$hi" ]
}

# sandbox_port_of SPAN PORT OFFSET...: PORT plus the first offset that gives SPAN ports in a row that fit
# (sandbox_port_fits); where none does, the first that fits but for the outgoing range, else the first
# offset's port.
sandbox_port_of() {
  local span=$1 port=$2 off first= near=
  shift 2
  for off in "$@"; do
    [ -n "$first" ] || first=$((port + off))
    if sandbox_port_fits "$span" $((port + off)); then
      echo $((port + off))
      return
    fi
    [ -n "$near" ] || ! sandbox_port_fits "$span" $((port + off)) any || near=$((port + off))
  done
  echo "${near:-$first}"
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

# The settings of the environment that set a sandbox's ports (sandbox_ports above, and the lay.d parts
# that write them), each with what it is, as a refusal names it. The storage processes' ports are the
# node's fixed ones unless set (tests start their fakes on ports of their own): lay.d/60-storage-clients.sh
# and 62-deploy.sh write them; nothing listens there in a plain sandbox. The gRPC reports' port is the
# node's fixed one (grpc_server_port, lay.d/30-conf.sh), where the agent connects too.
sandbox_port_settings=(agent_service_port DEVMON_PORT DEVMON_ECHO_PORT MANAGER_PORT VBS_PORT VFS_PORT KVS_PORT MDC_PORT DGW_PORT)
declare -gA sandbox_port_what=(
  [agent_service_port]="the components' port" [DEVMON_PORT]="the device monitor's port"
  [DEVMON_ECHO_PORT]="the device monitor's UDP echo port"
  [MANAGER_PORT]="the management service's port, TLS on the one after it"
  [VBS_PORT]="the VBS's port" [VFS_PORT]="the VFS's port" [KVS_PORT]="the KVS's port" [MDC_PORT]="the MDC's port"
  [DGW_PORT]="the data gateway's port"
)
declare -gA sandbox_port_min=([agent_service_port]=1025 [MANAGER_PORT]=1025)
declare -gA sandbox_storage_port=([VBS_PORT]=10200 [VFS_PORT]=10300 [KVS_PORT]=10400 [MDC_PORT]=10100 [DGW_PORT]=10500)
sandbox_grpc_port=10533
# The node's fixed ports that the agent connects to, the storage processes' and the gRPC reports': no
# port a sandbox derives is one of them, nor may PORT or PORT-1 be one that the sandbox keeps (the tests'
# picks of a port read this list too).
sandbox_node_ports=("${sandbox_storage_port[@]}" "$sandbox_grpc_port")

# sandbox_ports_judge PORT [PREFIX]: judges the plain port PORT (judged as text already) and each port
# setting of the environment (sandbox_port_settings) that is set, before anything is stopped or made. PORT
# and PORT-1 must be none of the node's fixed ports that the sandbox keeps (sandbox_node_ports: a storage
# process's where its setting is unset, the gRPC reports'), which the agent's configuration names:
# run-sandbox 10101's TLS port would be the MDC's 10100. A setting must be a port 3..65535 written in
# decimal digits without a leading zero (the components' and the management service's from 1025, as the
# agent reads them: it would fall back to the node's 10517, which every such sandbox shares, or not start;
# MANAGER_PORT up to 65534, it and the one after it); the echo port (UDP, which meets no TCP port) none of
# the node's own UDP ports of the device monitor; any other none of the sandbox's other TCP ports as they
# come out (PORT, PORT-1, the inner ports given or derived from PORT by sandbox_ports, the management
# service's two, the storage processes' given or the node's, the gRPC reports'), where the agent would
# listen twice or connect to itself. The ports no setting gives are not judged against each other: the
# derived ones never meet (their offsets differ) nor the node's fixed ones (sandbox_port_fits). Exits 22
# after one line, PREFIX first, naming PORT or the setting and its value (quoted for the shell) when
# refused; sets nothing.
sandbox_ports_judge() {
  local name value min max why given=() at=() what=() by=() subject=() i j
  for name in "${sandbox_port_settings[@]}"; do
    [ -n "${!name+set}" ] || continue
    value=${!name} min=${sandbox_port_min[$name]:-3} max=65535 why=
    [ "$name" != MANAGER_PORT ] || max=65534
    if [ -z "$value" ]; then
      why="it is empty"
    elif ! sandbox_port_is "$value" "$min" || [ "$value" -gt "$max" ]; then
      why="it is no port $min..$max written in decimal digits without a leading zero"
    elif [ "$name" = DEVMON_ECHO_PORT ] && sandbox_devmon_udp_is_node "$value"; then
      why="it is one of the node's own UDP ports of the device monitor (10900..10960), which its probes and ping mesh bind"
    fi
    [ -z "$why" ] || sandbox_ports_refuse "$name" "$why" "${2:-}"
    given+=("$name")
  done
  for i in "$1" $(($1 - 1)); do
    for value in "${sandbox_node_ports[@]}"; do
      [ "$i" = "$value" ] || continue
      why="the gRPC reports' port (the node's)"
      for name in "${!sandbox_storage_port[@]}"; do
        [ "${sandbox_storage_port[$name]}" = "$value" ] || continue
        why="${sandbox_port_what[$name]} (the node's, $name being unset)"
        # (Set, it gives the sandbox a port of its own, judged against PORT below.)
        [ -z "${!name+set}" ] || why=
      done
      [ -n "$why" ] || continue
      j=it
      [ "$i" = "$1" ] || j="its TLS port (PORT-1), $i,"
      echo "${2:-}PORT=$1 (the plain port, TLS on the one below it) is refused: $j is $why too, and each of the sandbox's ports must be its own; name another port" >&2
      exit 22
    done
  done
  [ ${#given[@]} -gt 0 ] || return 0
  # The TCP ports as they come out, one row each (the port, the setting that gives it or none, what it
  # is), from sandbox_ports run on copies of the settings, which it fills where unset.
  local agent_service_port=${agent_service_port-} DEVMON_PORT=${DEVMON_PORT-} DEVMON_ECHO_PORT=${DEVMON_ECHO_PORT-} \
    MANAGER_PORT=${MANAGER_PORT-}
  sandbox_ports "$1"
  at=("$1" $(($1 - 1))) by=("" "") subject=(it it) what=("the plain port (PORT)" "the TLS port (PORT-1)")
  for name in agent_service_port DEVMON_PORT MANAGER_PORT VBS_PORT VFS_PORT KVS_PORT MDC_PORT DGW_PORT; do
    value=${!name:-${sandbox_storage_port[$name]-}}
    at+=("$value") by+=("") subject+=(it)
    if [[ " ${given[*]} " == *" $name "* ]]; then
      by[-1]=$name
      what+=("${sandbox_port_what[$name]%%,*} ($name)")
    elif [ -n "${sandbox_storage_port[$name]-}" ]; then
      what+=("${sandbox_port_what[$name]} (the node's, $name being unset)")
    else
      what+=("${sandbox_port_what[$name]%%,*} of port $1")
    fi
    [ "$name" = MANAGER_PORT ] || continue
    at+=($((value + 1))) by+=("${by[-1]}") subject+=("its TLS port (MANAGER_PORT+1), $((value + 1)),")
    what+=("the management service's TLS port (MANAGER_PORT+1)")
    [ -n "${by[-1]}" ] || what[-1]="the management service's TLS port of port $1"
  done
  at+=("$sandbox_grpc_port") by+=("") subject+=(it) what+=("the gRPC reports' port (the node's)")
  for i in "${!at[@]}"; do
    [ -n "${by[i]}" ] || continue
    for j in "${!at[@]}"; do
      [ "${at[i]}" = "${at[j]}" ] && [ "${by[i]}" != "${by[j]}" ] || continue
      sandbox_ports_refuse "${by[i]}" "${subject[i]} is ${what[j]} too, and each of the sandbox's ports must be its own" "${2:-}"
    done
  done
}

# sandbox_ports_refuse SETTING WHY PREFIX: sandbox_ports_judge's refusal of SETTING, and the exit.
sandbox_ports_refuse() {
  local shown way="unset it for the sandbox's own (sandbox/ports.sh)"
  printf -v shown '%s=%q' "$1" "${!1}"
  [ -z "${sandbox_storage_port[$1]-}" ] || way="unset it for the node's ${sandbox_storage_port[$1]}"
  echo "$3$shown (${sandbox_port_what[$1]}) is refused: $2; name another port, or $way" >&2
  exit 22
}
