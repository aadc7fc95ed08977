#!/usr/bin/env bash
# Robustness suite: the module under AddressSanitizer and UBSan, and the
# libFuzzer targets of fuzz/.
#
#   scripts/robustness.sh --ci            (a) ASan+UBSan build in build-asan and the unit tests,
#                                         (b) every fuzz target for FUZZ_SECONDS (60) each, in parallel,
#                                         (c) the e2e suite with snmpd loading the ASan module.
#   scripts/robustness.sh --long [RUNS]   each fuzz target for RUNS executions (default 10000000),
#                                         in parallel; figures in build-fuzz/long-*.log.
#   scripts/robustness.sh --fuzz-only     (b) alone.
#   scripts/robustness.sh --asan-e2e      (c) alone, over an existing build-asan.
#   scripts/robustness.sh --asan-soak [S] scripts/soak.sh for S seconds (90) against the ASan module.
#
# Any finding fails the run; its input is kept in build-fuzz/findings/ and
# belongs in fuzz/regressions/<target>/ once reported. Inputs there are
# replayed before every fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
mode="${1:---ci}"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
TARGETS=(dispatch definitions zubconf)
jobs="$(nproc)"

need_root_install() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update -qq && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
}

sanitizer_build() {
  echo "==> ASan+UBSan build (build-asan) and unit tests"
  cmake -S . -B build-asan -G Ninja -DZUBX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    ninja -C build-asan &&
    ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
}

fuzz_build() {
  need_root_install clang-14 libclang-rt-14-dev
  echo "==> fuzz targets (build-fuzz, clang-14)"
  CC=clang-14 CXX=clang++-14 cmake -S fuzz -B build-fuzz -G Ninja >/dev/null
  ninja -C build-fuzz
  mkdir -p build-fuzz/findings
}

# Known findings first: each must run clean once fixed.
replay_regressions() {
  local t="$1" dir="fuzz/regressions/$1"
  [ -d "$dir" ] || return 0
  local files=("$root/$dir"/*)
  [ -e "${files[0]}" ] || return 0
  echo "  $t: replaying ${#files[@]} regression inputs"
  "build-fuzz/fuzz_$t" -runs=1 "${files[@]}" >"build-fuzz/regressions-$t.log" 2>&1 ||
    { tail -40 "build-fuzz/regressions-$t.log"; return 1; }
}

# fuzz_one TARGET LIMIT_FLAG LOG: a scratch corpus grows in build-fuzz, the
# seeds in fuzz/corpus stay as they are.
fuzz_one() {
  local t="$1" limit="$2" log="$3"
  mkdir -p "build-fuzz/corpus-$t"
  # Absolute paths: a target may change its working directory.
  "$root/build-fuzz/fuzz_$t" "$limit" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/findings/$t-" "$root/build-fuzz/corpus-$t" "$root/fuzz/corpus/$t" \
    >"$log" 2>&1
}

fuzz_all() {
  local limit="$1" prefix="$2" status=0 pids=()
  for t in "${TARGETS[@]}"; do replay_regressions "$t" || status=1; done
  for t in "${TARGETS[@]}"; do
    fuzz_one "$t" "$limit" "build-fuzz/$prefix-$t.log" &
    pids+=($!)
  done
  for i in "${!TARGETS[@]}"; do
    local t="${TARGETS[$i]}" log="build-fuzz/$prefix-${TARGETS[$i]}.log"
    if wait "${pids[$i]}"; then
      echo "  $t: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs," \
        "$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}') exec/s, no finding"
    else
      echo "  $t: FINDING (log build-fuzz/$prefix-$t.log)"
      grep -E -A30 '^==[0-9]+==ERROR|runtime error|deadly signal|Test unit written' "$log" | head -60
      status=1
    fi
  done
  return $status
}

# snmpd loads the ASan module only with the ASan runtime first in the
# process. The harness starts /usr/sbin/snmpd itself, so inside a private
# mount namespace a wrapper is bound over that path which preloads the
# runtime; the nested namespaces of the harness inherit the binding, and the
# host's snmpd is never touched. Reports land in a log directory that must
# stay empty.
#   with_asan_snmpd WHAT COMMAND   (COMMAND is run by sh inside the namespace)
with_asan_snmpd() {
  local what="$1" command="$2"
  echo "==> $what with the ASan module"
  if [ "$(id -u)" != 0 ]; then
    echo "  skipped: binding the snmpd wrapper needs root"
    return 0
  fi
  local scratch
  scratch="$(mktemp -d /tmp/zubx-asan-snmpd-XXXXXX)"
  local libasan
  libasan="$(gcc -print-file-name=libasan.so)"
  mkdir -p "$scratch/reports"
  : >"$scratch/snmpd.real"
  cat >"$scratch/snmpd" <<EOF
#!/bin/sh
export LD_PRELOAD="$libasan"
export ASAN_OPTIONS="detect_leaks=0:log_path=$scratch/reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$scratch/reports/ubsan"
exec "$scratch/snmpd.real" "\$@"
EOF
  chmod +x "$scratch/snmpd"
  local status=0
  unshare --mount --propagation private sh -c "
    mount --bind /usr/sbin/snmpd '$scratch/snmpd.real' &&
    mount --bind '$scratch/snmpd' /usr/sbin/snmpd &&
    [ \"\$(head -c 2 /usr/sbin/snmpd)\" = '#!' ] &&
    $command" || status=1
  if compgen -G "$scratch/reports/*" >/dev/null; then
    echo "sanitizer reports from snmpd:"
    cat "$scratch"/reports/*
    status=1
  fi
  rm -rf "$scratch"
  return $status
}

asan_e2e() {
  # With reference subagents of the base format: the suite's other run (in
  # scripts/test.sh) has them take batches, as they do by default.
  with_asan_snmpd "e2e suite" "ZUBX_E2E_NO_BATCH=1 ctest --test-dir build-asan -L e2e --output-on-failure -j '$jobs'"
}

case "$mode" in
--ci)
  status=0
  sanitizer_build || status=1
  fuzz_build
  echo "==> fuzzing, ${FUZZ_SECONDS} s per target"
  fuzz_all "-max_total_time=$FUZZ_SECONDS" ci || status=1
  asan_e2e || status=1
  exit $status
  ;;
--fuzz-only)
  fuzz_build
  fuzz_all "-max_total_time=$FUZZ_SECONDS" ci
  ;;
--asan-e2e)
  asan_e2e
  ;;
--asan-soak)
  with_asan_snmpd "soak (${2:-90} s)" "ZUBX_BUILD_DIR=build-asan scripts/soak.sh --seconds '${2:-90}'"
  ;;
--long)
  fuzz_build
  echo "==> long fuzz run, ${2:-10000000} executions per target"
  fuzz_all "-runs=${2:-10000000}" long
  ;;
*)
  awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"
  exit 2
  ;;
esac
