#!/usr/bin/env bash
# ./dev demo: the end-to-end demonstration. It builds the package, installs it
# into the demo's own Wine prefix (build/demo-prefix) with msiexec as an
# administrator would, under one persistent wineserver, sets up each source of
# a policy answer and shows the answers, a Group Policy setting applied from
# the templates, and the vault service. Running it again reinstalls.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

export WINEPREFIX="$BUILD/demo-prefix"
"$(dirname "${BASH_SOURCE[0]}")/package.sh"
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

VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
MSI="$BUILD/dist/ZOZAD-$VERSION-x64.msi"
MSI_WIN="$(winepath -w "$MSI" 2>/dev/null)"
[ -f "$MSI" ] || { echo "missing $MSI; ./dev package first" >&2; exit 1; }

bold "1. Installing the package into $INSTALL_WIN\ with msiexec"
if win reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    grep -q 'Pellmark Keywarden ZOZAD'; then
    say "\$ msiexec /x ZOZAD-$VERSION-x64.msi /qn          (the earlier demo's installation)"
    quiet msiexec /x "$MSI_WIN" /qn || true
fi
say "\$ msiexec /i ZOZAD-$VERSION-x64.msi /qn ADDLOCAL=ALL"
rc=0
quiet msiexec /i "$MSI_WIN" /qn ADDLOCAL=ALL || rc=$?
say "  (exit code $rc)"
[ $rc -eq 0 ] || exit 1
( cd "$INSTALL" && find . -maxdepth 1 -type f -printf '  %P\n' | sort )
say "  Data\\Config.ini      $(tr -d '\r' <"$INSTALL/Data/Config.ini" | tr '\n' ' ')"
say "  SDK\\PolicyDefinitions\\ZOZAD.admx, en-US\\ZOZAD.adml   the Group Policy templates"

bold "2. What the package set up"
say "The vault service (automatic start), running:"
win sc query VESKAccess | grep -E 'STATE' || true
say "Its recovery actions (logs\\Setup.log):"
tr -d '\r' <"$INSTALL/logs/Setup.log" | grep 'recovery actions' | sed 's/^/  /' | tail -n 2
say "Registered ProgIDs (no regsvr32):"
win reg query 'HKCR\ZOZAD.PolicyProvider\CLSID' | sed -n 's/^ *(Default) *REG_SZ */  ZOZAD.PolicyProvider    -> /p'
win reg query 'HKCR\ZOZAD.AboutInfoProvider\CLSID' | sed -n 's/^ *(Default) *REG_SZ */  ZOZAD.AboutInfoProvider -> /p'
win reg query 'HKCR\Lookout.PolicyProvider\CLSID' | sed -n 's/^ *(Default) *REG_SZ */  Lookout.PolicyProvider  -> /p'
say "The event source and its message file:"
win reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Pellmark Keywarden' |
    sed -n 's/^ *\(EventMessageFile\|CategoryCount\) *REG_[A-Z_]* */  \1 = /p'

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

bold "9. The library's log ($INSTALL_WIN\\logs\\Keywarden.log), last answers"
win "$INSTALL_WIN\\logreader.exe" --level 3 --text "pmsRet" Keywarden | tail -n 8 || true
# Back to the default level: the prefix is shared with the test run.
reg_del "$ROOT_KEY\\DeploymentOptions" LogLevel

bold "10. A Group Policy setting from the templates"
ADMX="$INSTALL/SDK/PolicyDefinitions/ZOZAD.admx"
# The key and value the template names for the policy (what the Group Policy
# client writes when an administrator enables it).
policy_target() {
    tr -d '\r' <"$ADMX" | grep -A4 "<policy name=\"$1\"" | tr '\n' ' ' |
        sed -n 's/.* key="\([^"]*\)".*valueName="\([^"]*\)".*/\1 \2/p'
}
target="$(policy_target MachinePolicyOverrideEnabled)" && key="${target% *}" value="${target##* }"
say "\"Machine policies take precedence\" enabled: HKLM\\$key $value = 1 (enabledValue)"
reg_dword "HKLM\\$key" "$value" 1
target="$(policy_target kw_retry_count)" && key="${target% *}" value="${target##* }"
say "\"Sign-on retry count\" enabled with 4: HKLM\\$key $value = 4 (its decimal element)"
reg_dword "HKLM\\$key" "$value" 4
kwpolicy get ulong kw_retry_count 1 --json
say "Both disabled again (the precedence switch to 0, the number removed):"
reg_dword "$ROOT_KEY\\Temp" MachinePolicyOverrideEnabled 0
reg_del "HKLM\\$key" "$value"
kwpolicy get ulong kw_retry_count 1 --json

bold "Try more"
say "The installation stays in the prefix ($WINEPREFIX). For example:"
say "  ./dev shell wine '$KWPOLICY' get bool kw_sso_enabled false"
say "  ./dev shell wine '$KWPOLICY' get string kw_server_name localhost --json"
say "  ./dev shell wine reg add '$ROOT_KEY\\Temp' /v MachinePolicyOverrideEnabled /t REG_DWORD /d 1 /f"
say "  ./dev shell wine cscript //nologo '$INSTALL_WIN\\Data\\demo.vbs'"
say "Lookout's answers: tools/lookout/README.md."
