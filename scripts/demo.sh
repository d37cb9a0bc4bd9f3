#!/usr/bin/env bash
# ./dev demo: the end-to-end demonstration. It builds, then installs the
# library into the demo's own Wine prefix (build/demo-prefix) under one
# persistent wineserver, registers it, sets up each source of a policy answer
# and shows the answers. Running it again reinstalls in place.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

export WINEPREFIX="$BUILD/demo-prefix"
build
start_wineserver

BIN="$BUILD/bin"
INSTALL_WIN='C:\Program Files\Orvantis'
INSTALL="$WINEPREFIX/drive_c/Program Files/Orvantis"
ROOT_KEY='HKLM\SOFTWARE\Halvern\Pellmark'
LOOKOUT_KEY='HKLM\SOFTWARE\LookoutSubstitute\Policies'
KWPOLICY="$INSTALL_WIN\\kwpolicy.exe"
TMP="$(mktemp)"
# shellcheck disable=SC2016 # $TMP expands at exit
at_exit 'rm -f "$TMP"'

bold() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
say() { printf '%s\n' "$*"; }
# Runs a Windows program; output goes through a file so that no Wine helper
# process keeps a pipe of ours open.
win() {
    local rc=0
    wine "$@" </dev/null >"$TMP" 2>&1 || rc=$?
    tr -d '\r' <"$TMP"
    return $rc
}
quiet() { wine "$@" </dev/null >/dev/null 2>&1; }
reg_dword() { quiet reg add "$1" /v "$2" /t REG_DWORD /d "$3" /f; }
reg_sz() { quiet reg add "$1" /v "$2" /t REG_SZ /d "$3" /f; }
reg_del() { quiet reg delete "$1" /v "$2" /f || true; }
lookout_answer() {  # policy id, error code, [value]
    quiet reg delete "$LOOKOUT_KEY\\$1" /f || true
    reg_dword "$LOOKOUT_KEY\\$1" ErrorCode "$2"
    if [ $# -ge 3 ]; then
        if [[ "$3" =~ ^[0-9]+$ ]]; then reg_dword "$LOOKOUT_KEY\\$1" Value "$3"; else reg_sz "$LOOKOUT_KEY\\$1" Value "$3"; fi
    fi
}
kwpolicy() {
    say "\$ kwpolicy $*"
    local rc=0
    win "$KWPOLICY" "$@" || rc=$?
    say "  (exit code $rc)"
}

for f in ZOZAD.dll Lookout.dll kwpolicy.exe; do
    [ -f "$BIN/$f" ] || { echo "missing $BIN/$f; build first" >&2; exit 1; }
done

bold "1. Installing into $INSTALL_WIN\\"
mkdir -p "$INSTALL/Data" "$INSTALL/logs" "$INSTALL/Lookout"
cp "$BIN/ZOZAD.dll" "$BIN/kwpolicy.exe" "$INSTALL/"
cp "$BIN/Lookout.dll" "$INSTALL/Lookout/"
printf '[ConfigInf]\r\nRootKey=Halvern\\Pellmark\r\n' >"$INSTALL/Data/Config.ini"
say "  ZOZAD.dll            the automation library"
say "  kwpolicy.exe         the policy query tool"
say "  Lookout\\Lookout.dll  a stand-in for Lookout, the policy-resolving component"
say "  Data\\Config.ini      [ConfigInf] RootKey=Halvern\\Pellmark (configuration below HKLM\\SOFTWARE\\Halvern\\Pellmark)"
say "  logs\\                log folder"

bold "2. Registering with regsvr32"
win regsvr32 "$INSTALL_WIN\\ZOZAD.dll"
win regsvr32 "$INSTALL_WIN\\Lookout\\Lookout.dll"
say "Registered ProgIDs:"
win reg query 'HKCR\ZOZAD.PolicyProvider\CLSID' | sed -n 's/^ *(Default) *REG_SZ */  ZOZAD.PolicyProvider    -> /p'
win reg query 'HKCR\ZOZAD.AboutInfoProvider\CLSID' | sed -n 's/^ *(Default) *REG_SZ */  ZOZAD.AboutInfoProvider -> /p'

bold "3. Setting up the three sources of a policy answer"
say "Lookout resolves (HKLM\\SOFTWARE\\LookoutSubstitute\\Policies, see tools/lookout/README.md):"
lookout_answer kw_sso_enabled 0 1
say "  kw_sso_enabled   -> true          (error code 0: resolved)"
lookout_answer kw_retry_count 5 3
say "  kw_retry_count   -> 3             (error code 5: resolved)"
lookout_answer kw_lock_timeout 0 600
say "  kw_lock_timeout  -> 600           (error code 0: resolved)"
lookout_answer kw_server_name 7
say "  kw_server_name   -> fails         (error code 7)"
quiet reg delete "$LOOKOUT_KEY\\kw_unknown_flag" /f || true
say "  kw_unknown_flag  -> not known     (error code 3)"
say "Machine policies ($ROOT_KEY\\DeploymentOptions; the value name is the id from its 4th character, without '_'):"
reg_sz "$ROOT_KEY\\DeploymentOptions" servername "sso.example.internal"
say "  servername  = \"sso.example.internal\""
reg_dword "$ROOT_KEY\\DeploymentOptions" locktimeout 300
say "  locktimeout = 300"
reg_del "$ROOT_KEY\\DeploymentOptions" retrycount
reg_del "$ROOT_KEY\\DeploymentOptions" unknownflag
reg_del "$ROOT_KEY\\DeploymentOptions" ssoenabled
say "  (no retrycount, no unknownflag)"
reg_dword "$ROOT_KEY\\Temp" MachinePolicyOverrideEnabled 0
say "Override switch $ROOT_KEY\\Temp MachinePolicyOverrideEnabled = 0 (off)"
reg_dword "$ROOT_KEY\\DeploymentOptions" LogLevel 3
say "Log level 3 ($ROOT_KEY\\DeploymentOptions LogLevel), so that every answer is logged"

bold "4. A VBScript client (cscript) asks through ZOZAD.PolicyProvider"
cat >"$INSTALL/Data/demo.vbs" <<'VBS'
Set p = CreateObject("ZOZAD.PolicyProvider")
WScript.Echo "  kw_sso_enabled  = " & p.RetrieveBoolPolicy("kw_sso_enabled", False)
WScript.Echo "  kw_retry_count  = " & p.RetrieveUnsignedLongPolicy("kw_retry_count", 1)
WScript.Echo "  kw_server_name  = " & p.RetrieveStringPolicy("kw_server_name", "localhost")
WScript.Echo "  kw_unknown_flag = " & p.RetrieveBoolPolicy("kw_unknown_flag", True)
Set a = CreateObject("ZOZAD.AboutInfoProvider")
WScript.Echo "  registry root   = " & a.GetKWRegistryRoot()
WScript.Echo "  install path    = " & a.GetKWInstallPath()
WScript.Echo "  (script finished)"
VBS
win cscript //nologo "$INSTALL_WIN\\Data\\demo.vbs"

bold "5. Where each answer came from (kwpolicy), override switch off"
kwpolicy get bool kw_sso_enabled false
kwpolicy get string kw_server_name localhost
kwpolicy get bool kw_unknown_flag true

bold "6. Override switch on: machine policies take precedence"
reg_dword "$ROOT_KEY\\Temp" MachinePolicyOverrideEnabled 1
say "MachinePolicyOverrideEnabled = 1 (read again at every query; nothing restarts)"
kwpolicy get ulong kw_lock_timeout 60
kwpolicy get ulong kw_retry_count 1
kwpolicy get ulong kw_retry_count 1 --json
reg_dword "$ROOT_KEY\\Temp" MachinePolicyOverrideEnabled 0

bold "7. Installation facts"
kwpolicy about

bold "8. The vault service and a redirected write"
"$ROOT/tools/veskaccess/demo_vault.sh" "$BUILD" || say "(the vault-service part ended with exit code $?)"

cp "$BIN/logreader.exe" "$INSTALL/"
bold "9. The library's log ($INSTALL_WIN\\logs\\Keywarden.log), last answers"
win "$INSTALL_WIN\\logreader.exe" --level 3 --text "pmsRet" Keywarden | tail -n 8 || true
# Back to the default level: the prefix is shared with the test run.
reg_del "$ROOT_KEY\\DeploymentOptions" LogLevel

bold "Try more"
say "The installation stays in the prefix ($WINEPREFIX). For example:"
say "  ./dev shell wine '$KWPOLICY' get bool kw_sso_enabled false"
say "  ./dev shell wine '$KWPOLICY' get string kw_server_name localhost --json"
say "  ./dev shell wine reg add '$ROOT_KEY\\Temp' /v MachinePolicyOverrideEnabled /t REG_DWORD /d 1 /f"
say "  ./dev shell wine cscript //nologo '$INSTALL_WIN\\Data\\demo.vbs'"
say "Lookout's answers: tools/lookout/README.md."
