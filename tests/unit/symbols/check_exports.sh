#!/bin/sh
# The module's face to snmpd and its tools is exactly these symbols; anything
# else exported could collide with another dlmod, and an STB_GNU_UNIQUE symbol
# would pin the object in memory across unloads.
# Usage: check_exports.sh path/to/libzubX64.so.1
set -u
lib=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

expected='BlindlySendColdStarts
ReceiveUDPRequests
deinit_zubX
dump_hex
dump_oid
dump_oid32
dump_registration
init_zubX'

# Linker-provided markers are not the module's.
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' |
         grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort)
if [ "$actual" != "$(echo "$expected" | LC_ALL=C sort)" ]; then
    fail "defined dynamic symbols differ from the expected set"
    echo "found:"; echo "$actual" | sed 's/^/  /'
fi

unique=$(readelf --dyn-syms -W "$lib" | grep -w UNIQUE)
[ -z "$unique" ] || fail "STB_GNU_UNIQUE symbols: $unique"

readelf -h "$lib" | grep -Eq 'Class:[[:space:]]+ELF64' || fail "not a 64-bit ELF object"
dynamic=$(readelf -d "$lib")
echo "$dynamic" | grep -q 'SONAME.*\[libzubX64\.so\.1\]' || fail "SONAME is not libzubX64.so.1"
echo "$dynamic" | grep -q 'NEEDED.*\[libzubconf64\.so\.1\]' || fail "libzubconf64.so.1 is not NEEDED"

[ $status -eq 0 ] && echo "exports of $lib as expected"
exit $status
