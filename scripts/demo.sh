#!/usr/bin/env bash
# The main command: builds zubX (installing missing packages as root), then
# shows it at work in a private snmpd inside private namespaces: the sample
# definitions, two reference subagents, a walk of 1.3.6.1.4.1.749 and a
# SET/GET round trip. --stay leaves a shell next to it.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ZUBX_ROOT"
zubx_setup
export ZUBX_BUILD_DIR ZUBX_SOURCE_DIR="$ZUBX_ROOT"
exec python3 "$ZUBX_ROOT/scripts/demo.py" "$@"
