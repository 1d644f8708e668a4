#!/usr/bin/env bash
# timed.sh PREP BODY [ARG...]: runs the shell text PREP (not timed), then BODY, both with the ARGs
# as $1, $2, ...; prints the time BODY took as "seconds=<x>" (for measure.py --inner). Lets both
# sides of a benchmark start from the same state, e.g. with an earlier output removed.
set -euo pipefail
prep="$1" body="$2"
shift 2
bash -c "$prep" timed "$@"
start=$(date +%s%N)
bash -c "$body" timed "$@" >/dev/null
end=$(date +%s%N)
echo "seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }')"
