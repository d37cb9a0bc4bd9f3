# shellcheck shell=bash
# What the scripts behind ./dev share, sourced by each of them: paths, the
# Wine environment, package installation, the Windows and the native build,
# and the Wine prefix helpers.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Tests and benchmarks run in build/wineprefix; demo.sh and shell.sh switch to
# build/demo-prefix, so that what the demo leaves behind never reaches a test.
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY || true

log() { printf '[dev] %s\n' "$*" >&2; }

# Installs the Debian packages of the needs that are not met. Each need is a
# pair of arguments: a test command (run by the shell) and the package that
# meets it. The package lists are refreshed first when one of the packages is
# not known, and once more when an install from known lists fails.
ensure_packages() {
    local missing=()
    while [ $# -ge 2 ]; do
        eval "$1" >/dev/null 2>&1 || missing+=("$2")
        shift 2
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    local sudo="" pkg updated=no
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    for pkg in "${missing[@]}"; do
        if ! apt-cache show --no-all-versions "$pkg" >/dev/null 2>&1; then
            $sudo apt-get update </dev/null
            updated=yes
            break
        fi
    done
    if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
        [ $updated = no ] || return 1
        $sudo apt-get update </dev/null
        $sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
    fi
}

# The Windows toolchain, Wine, the host compiler for the native build, the
# formatter, GoogleTest's sources and the package tools.
ensure_toolchain() {
    ensure_packages \
        'command -v x86_64-w64-mingw32-g++-posix' g++-mingw-w64-x86-64-posix \
        'command -v x86_64-w64-mingw32-widl' mingw-w64-tools \
        '[ -d /usr/include/wine/wine/windows ]' libwine-dev \
        'command -v wine' wine \
        '[ -e /usr/lib/wine/wine64 ]' wine64 \
        'command -v cmake' cmake \
        'command -v g++' g++ \
        'command -v make' make \
        'command -v clang-format' clang-format \
        '[ -f /usr/src/googletest/CMakeLists.txt ]' googletest \
        'command -v wixl' wixl \
        'command -v msiinfo' msitools
}

# The browser that renders the HTML report in the tests (headless, as root:
# --no-sandbox).
ensure_browser() {
    ensure_packages 'command -v chromium' chromium
}

configure() {
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
}

# Every Windows binary into build/bin.
build() {
    ensure_toolchain
    configure
    cmake --build "$BUILD" -j "$JOBS"
}

# The portable core built with the host compiler into build/native (the
# library that sanitizer and fuzzing builds link): the named targets (all: every
# one).
native_build() {
    ensure_toolchain
    if [ ! -f "$BUILD/native/CMakeCache.txt" ]; then
        cmake -S "$ROOT/native" -B "$BUILD/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$BUILD/native" --target "$@" -j "$JOBS" >/dev/null
}

# The native build's tests; seconds, so they go before the Windows build.
native_tests() {
    native_build all
    ctest --test-dir "$BUILD/native" --output-on-failure --no-tests=error
}

ensure_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        log "creating Wine prefix in $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wine wineboot --init </dev/null >/dev/null 2>&1 || true
        wineserver -w
    fi
}

# Adds a command to what runs when the script exits, on every exit path (a
# script has one EXIT trap; this keeps each helper's clean-up in it).
at_exit() {
    AT_EXIT="${AT_EXIT:-}$1; "
    # shellcheck disable=SC2064 # the commands are complete now; they expand at exit
    trap "$AT_EXIT" EXIT
}

# One persistent wineserver for the whole run; it is stopped on every exit path.
start_wineserver() {
    ensure_prefix
    wineserver -p || {
        log "a wineserver already runs for $WINEPREFIX; stop it first (WINEPREFIX=$WINEPREFIX wineserver -k)"
        exit 1
    }
    at_exit 'wineserver -k 2>/dev/null || true'
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
