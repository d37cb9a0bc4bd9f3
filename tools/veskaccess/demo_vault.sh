#!/usr/bin/env bash
# The vault-service part of the demonstration: the service the package
# installed and started, a machine-wide write from an ordinary process
# redirected through it, then the same write failing cleanly with the service
# stopped while the store of kind 1 falls back to the INI store.
# Usage: demo_vault.sh BUILD_DIR   (WINEPREFIX set, a persistent wineserver up,
# the package installed)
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

say "Vault service: \"VESKAccess\", installed and started by the package"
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
    # UTF-16 when the file began with a byte-order mark, the ANSI code page otherwise.
    if [ "$(head -c 2 "$INSTALL/Data/ConfigData.ini" | od -An -tx1 | tr -d ' ')" = fffe ]; then
        iconv -f UTF-16LE -t UTF-8 "$INSTALL/Data/ConfigData.ini" 2>/dev/null | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r'
    else
        tr -d '\r' <"$INSTALL/Data/ConfigData.ini"
    fi
fi
wine reg delete "$ROOT_KEY\\Temp" /v FullRegistryEnabled /f >/dev/null 2>&1 || true

say "Vault service started again; its stores kept their values"
run wine sc start VESKAccess | grep -E 'STATE' || true
for _ in $(seq 1 50); do
    wine sc query VESKAccess 2>/dev/null | tr -d '\r' | grep -q 'STATE.*RUNNING' && break
    sleep 0.1
done
run vaultctl get-string 2 Demo Greeting

exit 0
