#!/usr/bin/env bash
# ./dev format [--check]: the project's C++ files as git tracks them,
# formatted by .clang-format. --check changes nothing: it lists the files that
# differ and fails (./dev test starts with it).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v clang-format >/dev/null || ensure_toolchain
mapfile -t files < <(git -C "$ROOT" ls-files '*.cpp' '*.h' | sed "s|^|$ROOT/|")
if [ "${1:-}" = "--check" ]; then
    off=()
    for f in "${files[@]}"; do
        clang-format "$f" | cmp -s - "$f" || off+=("${f#"$ROOT"/}")
    done
    if [ ${#off[@]} -gt 0 ]; then
        log "not formatted (run ./dev format): ${off[*]}"
        exit 1
    fi
    exit 0
fi
clang-format -i "${files[@]}"
