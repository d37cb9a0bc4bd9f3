#!/usr/bin/env bash
# ./dev shell CMD...: runs CMD with the demo's Wine prefix (build/demo-prefix)
# and the project's Wine environment, e.g.
#   ./dev shell wine reg query 'HKLM\SOFTWARE\Halvern\Pellmark\DeploymentOptions'
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

export WINEPREFIX="$BUILD/demo-prefix"
ensure_prefix
"$@"
