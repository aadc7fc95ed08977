#!/usr/bin/env bash
# Installs what zubX needs (Debian 12) and builds it in build/.
# As root, missing packages are installed; otherwise the apt-get line to run
# is printed and the script fails. Sourced by test.sh and demo.sh, or run alone.
# ZUBX_BUILD_DIR overrides the build directory.
set -euo pipefail

ZUBX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZUBX_BUILD_DIR=${ZUBX_BUILD_DIR:-$ZUBX_ROOT/build}

# The Debian packages' test needs the last line: dpkg-dev and file for cpack's
# dpkg-shlibdeps, lintian, systemd's systemd-analyze and systemd-tmpfiles,
# pkgconf for the -dev package's pkg-config line; smitools for smilint,
# which checks the module that zubx-mib writes; python3-venv,
# python3-setuptools and python3-wheel for pip's offline build of python/;
# snmptrapd is the notification sink of the end-to-end tests.
ZUBX_PACKAGES=(snmpd snmp libsnmp-dev cmake make ninja-build g++ libgtest-dev libbenchmark-dev
               iproute2 python3 util-linux procps binutils valgrind
               dpkg-dev file lintian systemd pkgconf smitools
               python3-venv python3-setuptools python3-wheel snmptrapd)

zubx_missing_packages() {
    local pkg
    for pkg in "${ZUBX_PACKAGES[@]}"; do
        if ! dpkg -s "$pkg" 2>/dev/null | grep -q '^Status: install ok installed'; then
            echo "$pkg"
        fi
    done
}

zubx_install_packages() {
    local missing
    missing=$(zubx_missing_packages | tr '\n' ' ')
    missing=${missing% }
    if [ -z "$missing" ]; then
        return 0
    fi
    local line="apt-get update && apt-get install -y --no-install-recommends $missing"
    if [ "$(id -u)" -ne 0 ]; then
        echo "zubX needs these Debian packages: $missing" >&2
        echo "Run as root:  $line" >&2
        return 1
    fi
    echo "==> installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
}

zubx_build() {
    echo "==> building in $ZUBX_BUILD_DIR"
    cmake -S "$ZUBX_ROOT" -B "$ZUBX_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$ZUBX_BUILD_DIR" -j "$(nproc)"
}

zubx_setup() {
    zubx_install_packages
    zubx_build
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    zubx_setup
fi
