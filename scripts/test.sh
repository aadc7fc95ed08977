#!/usr/bin/env bash
# The test command: installs missing packages (as root), builds in build/,
# runs every unit and end-to-end test, then the robustness suite.
#
#   scripts/test.sh            a short summary per stage; the full output of
#                              each stage is kept in build/test-logs/, and a
#                              stage that fails prints what explains it (the
#                              failed tests' output, the robustness log's tail)
#   scripts/test.sh --verbose  the full output as it comes (also kept in the logs)
#
# Exits 0 when everything passed, non-zero otherwise. CI runs it through .ci/run.
set -euo pipefail

verbose=0
case "${1:-}" in
"") ;;
-v | --verbose) verbose=1 ;;
-h | --help)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 0
    ;;
*)
    echo "usage: scripts/test.sh [--verbose]" >&2
    exit 2
    ;;
esac

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ZUBX_ROOT"

LOG_DIR="$ZUBX_BUILD_DIR/test-logs"
mkdir -p "$LOG_DIR"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { awk -v ms=$(($(now_ms) - $1)) 'BEGIN { printf "%.1f s", ms / 1000 }'; }
shown_path() { echo "${1#"$ZUBX_ROOT"/}"; }

# run_logged LOG COMMAND...: the command's whole output goes to LOG, and to
# the terminal as well with --verbose. Returns the command's status.
run_logged() {
    local log="$1"
    shift
    if [ "$verbose" -eq 1 ]; then
        "$@" 2>&1 | tee "$log"
        return "${PIPESTATUS[0]}"
    fi
    "$@" >"$log" 2>&1
}

# The blocks that ctest --output-on-failure wrote for tests that did not
# pass (a status line with *** other than Skipped, and the output under it).
failed_test_output() {
    awk '
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            show = ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/)
            if (show) print
            next
        }
        /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0; next }
        show { print; next }
        /^The following tests FAILED:/ { print; list = 1; next }
        list && /^\t/ { print; next }
        { list = 0 }
    ' "$1"
}

# "N tests: P passed, F failed, S skipped" from a ctest log; empty when ctest
# wrote no summary (it did not get to run the tests).
ctest_counts() {
    awk '
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            if ($0 ~ /\*\*\*Skipped/) skipped++
            else if ($0 ~ / Passed +[0-9.]+ sec/) passed++
        }
        /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ { total = $NF; failed = $4 }
        END {
            if (total != "")
                printf "%d tests: %d passed, %d failed, %d skipped", total, passed, failed, skipped
        }
    ' "$1"
}

status=0

# Stage 1: packages (their apt-get output, if any, shows) and the build.
zubx_install_packages
start=$(now_ms)
build_log="$LOG_DIR/build.log"
# In a shell of its own, so that set -e stops the build at its first failure
# (a function called as a condition would run on past it).
if run_logged "$build_log" bash -c 'source scripts/setup.sh && zubx_build'; then
    echo "==> build ($(shown_path "$ZUBX_BUILD_DIR")): ok, $(seconds_since "$start")"
else
    echo "==> build ($(shown_path "$ZUBX_BUILD_DIR")): FAILED after $(seconds_since "$start"); log $(shown_path "$build_log")" >&2
    if [ "$verbose" -eq 0 ]; then
        # Everything but ninja's progress lines: the failing commands and their errors.
        grep -v '^\[[0-9]*/[0-9]*\] ' "$build_log" >&2 || true
    fi
    exit 1
fi

# Stage 2: every unit and end-to-end test. A failing e2e case prints the
# snmpd log itself, so --output-on-failure carries it.
start=$(now_ms)
ctest_log="$LOG_DIR/ctest.log"
ctest_status=0
run_logged "$ctest_log" ctest --test-dir "$ZUBX_BUILD_DIR" --output-on-failure -j"$(nproc)" || ctest_status=$?
counts=$(ctest_counts "$ctest_log")
if [ "$ctest_status" -eq 0 ]; then
    echo "==> ctest: ${counts:-no summary}, $(seconds_since "$start")"
else
    status=1
    echo "==> ctest: FAILED: ${counts:-no summary}, $(seconds_since "$start"); log $(shown_path "$ctest_log")" >&2
    if [ "$verbose" -eq 0 ]; then
        failed=$(failed_test_output "$ctest_log")
        # No failed test to show: ctest itself failed; its whole output explains it.
        if [ -n "$failed" ]; then echo "$failed" >&2; else cat "$ctest_log" >&2; fi
    fi
fi

# Stage 3: the sanitizer build with its tests, a bounded fuzz run, and the
# e2e suite against the sanitized module.
start=$(now_ms)
robust_log="$LOG_DIR/robustness.log"
robust_status=0
run_logged "$robust_log" bash scripts/robustness.sh --ci || robust_status=$?
if [ "$robust_status" -eq 0 ]; then
    echo "==> robustness suite (scripts/robustness.sh --ci): passed, $(seconds_since "$start")"
else
    status=1
    echo "==> robustness suite (scripts/robustness.sh --ci): FAILED after $(seconds_since "$start"); log $(shown_path "$robust_log")" >&2
fi
if [ "$verbose" -eq 0 ]; then
    # Its own step lines and result lines, and each ctest run's summary.
    awk '
        /^==> / { sub(/^==> /, ""); print "    " $0; next }
        /^  [A-Za-z_][A-Za-z0-9_]*: / { print "    " $0; next }
        /^[0-9]+% tests passed, / { print "      " $0 }
    ' "$robust_log"
    if [ "$robust_status" -ne 0 ]; then
        failed_test_output "$robust_log" >&2
        echo "--- last 60 lines of $(shown_path "$robust_log"):" >&2
        tail -n 60 "$robust_log" >&2
    fi
fi

if [ "$status" -ne 0 ]; then
    echo "==> FAILED (full output in $(shown_path "$LOG_DIR")/)" >&2
else
    echo "==> all tests passed"
fi
exit "$status"
