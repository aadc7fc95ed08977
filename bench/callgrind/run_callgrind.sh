#!/usr/bin/env bash
# Instructions per relayed GET inside the module: the driver calls the real
# RelayFindVar (exact) CALLS times against a loopback peer that answers at
# once; callgrind collects only inside RelayFindVar and what it calls, so the
# total over the calls is the module's side of a GET (user space: the
# syscalls' kernel work is not counted), libc's send/poll/recv wrappers
# included. Writes bench/callgrind.txt.
#   bench/callgrind/run_callgrind.sh [BUILD_DIR] [CALLS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build-bench}"
calls="${2:-2000}"
out="$(mktemp -d /tmp/zubx-callgrind-XXXXXX)"
trap 'rm -rf "$out"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
ninja -C "$build" zubx-bench-relay-driver >/dev/null

# Bound the run: callgrind is some 50x slower than native.
LD_BIND_NOW=1 timeout 300 valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" \
  --toggle-collect='RelayFindVar*' "$build/bin/zubx-bench-relay-driver" "$calls" >"$out/driver.txt" 2>"$out/valgrind.txt" ||
  { cat "$out/driver.txt" "$out/valgrind.txt" >&2; exit 1; }
ok="$(sed -n 's/.*ok=\([0-9]*\).*/\1/p' "$out/driver.txt")"
total="$(awk '/^(summary|totals):/ {print $2; exit}' "$out/cg.out")"
callgrind_annotate --inclusive=yes --threshold=99 "$out/cg.out" >"$out/annotate.txt" 2>/dev/null || true
sed -n '/file:function/,$p' "$out/annotate.txt" | grep '\[' | sed -n 1,25p >"$out/top.txt" || true
{
  echo "Instructions (Ir) per relayed GET, module side, callgrind"
  echo "calls: $calls answered: $ok"
  awk -v t="$total" -v c="$calls" 'BEGIN { printf "Ir total: %d   Ir per GET: %.0f\n", t, t / c }'
  echo
  echo "Inclusive Ir by function (whole run; divide by $calls for one GET):"
  cat "$out/top.txt"
} | tee "$here/../callgrind.txt"
