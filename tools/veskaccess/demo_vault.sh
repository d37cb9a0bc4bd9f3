#!/usr/bin/env bash
# The vault-service part of the demonstration: registers and starts the
# service from the installation, shows a machine-wide write from an ordinary
# process redirected through it, then the same write failing cleanly with the
# service stopped while the store of kind 1 falls back to the INI store.
# Usage: demo_vault.sh BUILD_DIR   (WINEPREFIX set, a persistent wineserver up)
set -uo pipefail

BUILD="$1"
BIN="$BUILD/bin"
INSTALL_WIN='C:\Program Files\Orvantis'
INSTALL="$WINEPREFIX/drive_c/Program Files/Orvantis"
ROOT_KEY='HKLM\SOFTWARE\Halvern\Pellmark'

say() { printf '\n=== %s\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
tool() { local exe="$1"; shift; wine "$(winepath -w "$BIN/$exe")" "$@"; }
kwpolicy() { tool kwpolicy.exe "$@"; }
vaultctl() { tool vaultctl.exe "$@"; }

mkdir -p "$INSTALL/Data"
cp "$BIN/VESKAccess.exe" "$INSTALL/VESKAccess.exe"

say "Vault service: register \"VESKAccess\" from the installation and start it"
wine sc stop VESKAccess >/dev/null 2>&1 || true
wine sc delete VESKAccess >/dev/null 2>&1 || true
# Quoted, since the path holds a blank; the library strips the quotes when it
# takes the installation directory from "ImagePath".
IMAGE="\"$INSTALL_WIN\\VESKAccess.exe\""
echo "\$ wine sc create VESKAccess binPath= $IMAGE"
wine sc create VESKAccess binPath= "$IMAGE" >/dev/null 2>&1
echo '$ wine sc start VESKAccess'
wine sc start VESKAccess >/dev/null 2>&1
for _ in $(seq 1 50); do
    wine sc query VESKAccess 2>/dev/null | tr -d '\r' | grep -q 'STATE.*RUNNING' && break
    sleep 0.1
done
run wine sc query VESKAccess | grep -E 'STATE'
run wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\VESKAccess' /v ImagePath | grep ImagePath

say "A machine-wide write from an ordinary process, redirected through the vault service"
run kwpolicy set ulong kw_retry_count 5
echo "(exit code $?)"
run wine reg query "$ROOT_KEY\\DeploymentOptions" /v retrycount | grep retrycount
run kwpolicy override on
run kwpolicy get ulong kw_retry_count 1
run kwpolicy override off

say "The vault service's own stores (kind 2 while it runs)"
run vaultctl set-string 2 Demo Greeting "kept by the vault service"
run vaultctl get-string 2 Demo Greeting

say "Service stopped: the redirected write fails cleanly (no fallback to the registry)"
run wine sc stop VESKAccess | grep -E 'STATE' || true
sleep 0.5
run kwpolicy set ulong kw_retry_count 6
echo "(exit code $?)"
run wine reg query "$ROOT_KEY\\DeploymentOptions" /v retrycount | grep retrycount

say "... while a write through the store of kind 1 lands in the INI store"
run wine reg add "$ROOT_KEY\\Temp" /v FullRegistryEnabled /t REG_DWORD /d 0 /f >/dev/null
run vaultctl set-string 1 Demo Greeting "kept in the INI store"
if [ -f "$INSTALL/Data/ConfigData.ini" ]; then
    echo "\$ cat \"$INSTALL_WIN\\Data\\ConfigData.ini\""
    iconv -f UTF-16LE -t UTF-8 "$INSTALL/Data/ConfigData.ini" 2>/dev/null | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r'
fi
wine reg delete "$ROOT_KEY\\Temp" /v FullRegistryEnabled /f >/dev/null 2>&1 || true

say "Vault service started again; its stores kept their values"
run wine sc start VESKAccess | grep -E 'STATE' || true
for _ in $(seq 1 50); do
    wine sc query VESKAccess 2>/dev/null | tr -d '\r' | grep -q 'STATE.*RUNNING' && break
    sleep 0.1
done
run vaultctl get-string 2 Demo Greeting

# The demonstration shares its Wine prefix with the tests, which expect no
# registered vault service: take the registration down again.
wine sc stop VESKAccess >/dev/null 2>&1 || true
sleep 0.3
wine sc delete VESKAccess >/dev/null 2>&1 || true
exit 0
