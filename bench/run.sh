#!/usr/bin/env bash
# One command for the whole benchmark: builds the module tree and the
# comparison paths in build-bench (Release with debug info), then measures
# floor, the module's paths, both AgentX subagents and pass_persist side by
# side inside private namespaces (run.py re-executes itself under unshare
# through the end-to-end harness, tests/e2e/zubx_harness).
#   bench/run.sh [run.py options, e.g. --quick, --rounds 7 or --paths floor,zubX]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${ZUBX_BENCH_BUILD:-$here/../build-bench}"
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y --no-install-recommends python3-matplotlib >/dev/null
  else
    echo "python3-matplotlib is missing: apt-get install python3-matplotlib (the plot is skipped)" >&2
  fi
fi
cmake -S "$here" -B "$build" -G Ninja >/dev/null
ninja -C "$build" >/dev/null
# Debian's python3, which python3-matplotlib installs into.
exec /usr/bin/python3 "$here/run.py" --build "$build" "$@"
