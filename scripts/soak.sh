#!/usr/bin/env bash
# Soak test, bounded (100,000 requests or 600 s) and not part of CI: concurrent managers
# with mixed GET/GETNEXT/SET while subagents are killed and restarted,
# REGISTER/DISCONNECT churn and malformed datagrams; snmpd must survive and
# every acknowledged SET must be in the subagent's values file afterwards.
#   scripts/soak.sh [--requests N] [--seconds S] [--managers M]   (build: $ZUBX_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ZUBX_BUILD_DIR:-build}"
if [ ! -x "$build/bin/zubx-subagent" ] || [ ! -e "$build/lib/libzubX64.so.1" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build"
fi
export ZUBX_BUILD_DIR="$(cd "$build" && pwd)" ZUBX_SOURCE_DIR="$(pwd)"
exec python3 bench/soak/soak.py "$@"
