#!/usr/bin/env bash
# The InfiniBand queries' default answers: a fabric without switches. A test appends its own fabric.
set -euo pipefail
: "${ROOT:?}"
defaults=(
  "ib_stat_check.sh qry_sw_num* result=0;value=sw_num=0"
  "ib_stat_check.sh query_retrans_rate result=0;value=sw_num=0"
)
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
