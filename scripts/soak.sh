#!/usr/bin/env bash
# ./dev soak [--minutes N] [--clients K] [--seed S]: builds the service and the
# soak driver, then runs build/bin/soak_vault.exe under a persistent wineserver:
# VESKAccess.exe under the service manager, K client processes (4) doing a
# random mix of reads, writes, deletes and lists of kinds 0, 1 and 2 for N
# minutes (3), the service killed and restarted at random moments. It prints
# one summary line and exits non-zero on any lost write, damaged log file or
# growth of the service's handles or private bytes.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_toolchain
configure
cmake --build "$BUILD" --target soak_vault -j "$JOBS" >/dev/null
start_wineserver
cd "$BUILD/bin"
wine soak_vault.exe "$@" </dev/null
