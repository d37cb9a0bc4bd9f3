#!/usr/bin/env bash
# ./dev bench: builds, then runs every benchmark (build/bin/bench_*.exe) under
# one persistent wineserver; each prints its own result line.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build
start_wineserver
for b in "$BUILD"/bin/bench_*.exe; do
    [ -e "$b" ] && wine "$b" </dev/null
done
