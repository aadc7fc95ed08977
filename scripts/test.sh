#!/usr/bin/env bash
# The test command: installs missing packages (as root), builds in build/
# and runs every unit and end-to-end test. End-to-end tests print the snmpd
# log of a failing case themselves; --output-on-failure shows it here.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ZUBX_ROOT"
zubx_setup

status=0
echo "==> ctest"
ctest --test-dir "$ZUBX_BUILD_DIR" --output-on-failure -j"$(nproc)" || status=1

# The sanitizer build and a bounded fuzz run.
echo "==> scripts/robustness.sh --ci"
bash scripts/robustness.sh --ci || status=1

if [ "$status" -ne 0 ]; then
    echo "==> FAILED (see the output above; e2e failures include the snmpd log)" >&2
else
    echo "==> all tests passed"
fi
exit "$status"
