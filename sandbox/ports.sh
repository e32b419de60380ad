# Sourced by sandbox/lay and scripts/run-sandbox (bash). A root laid for its own port (not copied from a
# template) gets its own loop-back ports for the in-process links that a node has on fixed ones (the
# components' message service 10517, the device monitor 5555), so that two sandboxes on one machine do
# not meet: PORT + 20000 and PORT + 30000 (minus, above 32767).
# sandbox_ports PORT: sets agent_service_port and DEVMON_PORT for PORT, each unless already set.
sandbox_ports() {
  agent_service_port=${agent_service_port:-$(( $1 < 32768 ? $1 + 20000 : $1 - 20000 ))}
  DEVMON_PORT=${DEVMON_PORT:-$(( $1 < 32768 ? $1 + 30000 : $1 - 30000 ))}
}
