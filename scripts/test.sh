#!/usr/bin/env bash
# ./dev test [ctest args]: the format check, the native build's tests, the
# fuzz corpus replay and a fixed, repeatable run of every fuzz target, then the
# Windows build and the package, and every test under Wine as one CTest entry
# per executable, with one persistent wineserver for the run. The arguments go
# to ctest.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=scripts/lib.sh
source "$here/lib.sh"

"$here/format.sh" --check
native_tests
"$here/fuzz.sh" --replay
"$here/fuzz.sh" --fixed
"$here/package.sh"
ensure_browser
start_wineserver
cd "$BUILD"
ctest --output-on-failure --no-tests=error "$@" </dev/null
