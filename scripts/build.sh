#!/usr/bin/env bash
# ./dev build: every Windows binary into build/bin/.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build
log "binaries in $BUILD/bin"
