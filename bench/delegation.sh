#!/usr/bin/env bash
# snmpd's responsiveness while a subagent is slow: bench/delegation.py over
# the benchmark's own build (build-bench), beside AgentX.
#   bench/delegation.sh [--variant OLD.so.1] [--delay-ms 450] [--count 200]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${ZUBX_BENCH_BUILD:-$here/../build-bench}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
ninja -C "$build" >/dev/null
exec /usr/bin/python3 "$here/delegation.py" --build "$build" "$@"
