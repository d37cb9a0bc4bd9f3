#!/usr/bin/env bash
# The Windows Installer package under Wine's msiexec, in a fresh prefix of its
# own (build/package-prefix): install, what an installation answers, the
# package's registry rows against the DLL's own registration, a major upgrade
# from a lower version, and uninstall with and without REMOVEDATA=1.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail

BUILD="$1"
SRC="$2"
VERSION="$3"
MSI="$BUILD/dist/ZOZAD-$VERSION-x64.msi"
export WINEPREFIX="$BUILD/package-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY || true

C="$WINEPREFIX/drive_c"
INSTALL="$C/Program Files/Orvantis"
INSTALL_WIN='C:\Program Files\Orvantis'
TMP="$BUILD/package-test"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# description, command...: on a failure, what the command printed is shown
# (its standard error always passes).
expect() {
    local what="$1"
    shift
    if "$@" >"$TMP/check"; then
        pass "$what"
    else
        fail "$what"
        sed 's/^/  | /' "$TMP/check"
    fi
}
# [grep options] PATTERN TEXT: TEXT has a line that matches; else TEXT is shown.
has() {
    local text="${!#}"
    grep -q "${@:1:$#-1}" <<<"$text" && return 0
    echo "no line matches ${*:1:$#-1} in:"
    head -n 40 <<<"$text"
    return 1
}
# Wine's loader can fail an assertion in ld.so while a Wine process exits on a
# loaded machine ("Inconsistency detected by ld.so: dl-fini.c: 87"), after the
# Windows program has finished and printed everything: the shell then sees 127,
# not the program's exit code (a Windows parent still gets the right one).
crashed_at_exit() {  # exit code, output file
    [ "$1" -ne 0 ] && grep -q '^Inconsistency detected by ld.so: dl-fini\.c' "$2"
}
# A Windows program's output, without carriage returns; output goes through a
# file so that no Wine helper keeps a pipe of ours open. The programs run this
# way only read or do what is safe to repeat, so one whose process crashed at
# exit is run again (said on stderr).
win() {
    local rc try
    for try in 1 2 3; do
        rc=0
        wine "$@" </dev/null >"$TMP/out" 2>&1 || rc=$?
        crashed_at_exit $rc "$TMP/out" || break
        echo "  (wine $* exited $rc: ld.so failed an assertion in dl-fini.c at exit; try $try of 3)" >&2
    done
    tr -d '\r' <"$TMP/out"
    return $rc
}
# Whether a registry key exists, by what `reg query` answered: 0 it does,
# 1 it does not, 2 no answer (what it printed goes to stderr).
reg_key() {
    local out
    out="$(win reg query "$1")" && return 0
    grep -q 'Unable to find the specified registry key' <<<"$out" && return 1
    echo "  (reg query $1 answered: $out)" >&2
    return 2
}
winpath() { echo "Z:${1//\//\\}"; }
msi_runs=0
# msiexec arguments...; its log is $TMP/msi-N.log, its output (with msi's own
# warnings, e.g. a service manager call that failed) $TMP/msi-N.out.
# msiexec is not run twice: when its process crashed at exit, the log's closing
# line tells whether the installation finished. A failure shows the output and
# the end of the log.
msi() {
    local rc=0 log="$TMP/msi-$((++msi_runs)).log"
    WINEDEBUG=-all,err+msi,warn+msi wine msiexec "$@" /qn /l*v "$(winpath "$log")" </dev/null \
        >"${log%.log}.out" 2>&1 || rc=$?
    if crashed_at_exit $rc "${log%.log}.out" && [ -f "$log" ] &&
        tail -n 1 "$log" | tr -d '\r' | grep -q '^Action ended .*: INSTALL\. Return value 1\.$'; then
        echo "  (msiexec exited $rc: ld.so failed an assertion in dl-fini.c at exit, after the log's INSTALL returned 1: $log)" >&2
        return 0
    fi
    [ $rc -eq 0 ] && return 0
    echo "msiexec $* exited $rc; its output:"
    cat "${log%.log}.out"
    echo "the log's failed actions and its last lines ($log):"
    if [ -f "$log" ]; then
        tr -d '\r' <"$log" | grep 'Return value [^1]'
        tail -n 25 "$log" | tr -d '\r'
    else
        echo "(no log written)"
    fi
    return $rc
}
service_state() { win sc query VESKAccess | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'; }
# The service as the installer registered it: automatic start, run from the
# installation.
service_registered() {  # installation folder (Windows form)
    local key='HKLM\SYSTEM\CurrentControlSet\Services\VESKAccess' out
    out="$(win reg query "$key")" || { echo "$out"; return 1; }
    has -F "ImagePath    REG_SZ    $1\VESKAccess.exe" "$out" &&
        has 'Start    REG_DWORD    0x2' "$out"
}
# The installed vault service runs and answers: a machine-wide write through
# store kind 1 from an ordinary process goes to the service (it fails when the
# service is down), and reads back.
service_answers() {  # installation folder (Windows form), a value to store
    local out
    [ "$(service_state)" = 4 ] || { echo "  (VESKAccess state: $(service_state))"; return 1; }
    out="$(win "$1\vaultctl.exe" set-string 1 'Keywarden\Integration' PackageCheck "$2")" || { echo "$out"; return 1; }
    grep -q 'redirected to the vault service' <<<"$out" || { echo "$out"; return 1; }
    out="$(win "$1\vaultctl.exe" get-string 1 'Keywarden\Integration' PackageCheck)" || return 1
    grep -qxF "$2" <<<"$out"
}
# The setup log names the recovery actions set on the vault service.
recovery_logged() {  # installation folder (Linux form)
    tr -d '\r' <"$1/logs/Setup.log" | grep -qF \
        'recovery actions of VESKAccess set: restart after 5 s, restart after 5 s, restart after 60 s; reset after 86400 s'
}
EVENT_SOURCES=('HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Pellmark Keywarden'
    'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VESKAccess')
# Installed products named like ours: 'products_are N' (what was listed is
# shown when the number differs).
products_are() {
    local out
    out="$(win reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' /s)" ||
        { echo "$out"; return 1; }
    [ "$(grep -c 'DisplayName *REG_SZ *Pellmark Keywarden ZOZAD' <<<"$out")" = "$1" ] && return 0
    echo "not $1 product(s):"
    grep -e 'DisplayName' -e 'DisplayVersion' <<<"$out"
    return 1
}
# Every key ZOZAD.dll registers, as `reg query /s` lists it.
CLASS_KEYS=(
    'HKCR\ZOZAD.PolicyProvider' 'HKCR\ZOZAD.PolicyProvider.1'
    'HKCR\ZOZAD.AboutInfoProvider' 'HKCR\ZOZAD.AboutInfoProvider.1'
    'HKCR\CLSID\{24E4C974-956B-4010-9AF8-F1375E2EFDF0}'
    'HKCR\CLSID\{66086A6F-A59C-4C1D-AB2B-893D4FB4D2D8}'
    'HKCR\CLSID\{A43CF443-8E82-4684-8E97-3AC1F66C69A9}'
    'HKCR\AppID\{C7D1D4D5-6282-41CC-BFDF-3036657FBC62}' 'HKCR\AppID\ZOZAD.DLL'
    'HKCR\TypeLib\{F31CE8E3-96FB-4F24-AF85-6629C004F1C8}'
    'HKCR\Interface\{6563806C-0783-4CBD-9E7B-AC7A7506160B}'
    'HKCR\Interface\{3ABA54ED-3833-4442-9010-5EA9129160DF}'
    'HKCR\Interface\{A817E7A2-43FA-11D0-9E44-00AA00B6770A}'
)
LOOKOUT_KEYS=('HKCR\Lookout.PolicyProvider' 'HKCR\CLSID\{6BA4EDF6-F150-40CD-A625-32DB90279BCF}')
# The registry below CLASS_KEYS. A folder path is written with a trailing
# backslash by the installer ([INSTALLDIR]) and without one by RegisterTypeLib
# (HELPDIR); both name the same folder, so the trailing one is dropped.
snapshot() {
    local k
    for k in "${CLASS_KEYS[@]}"; do
        win reg query "$k" /s | sed '/^$/d; s/\\$//' || echo "(no $k)"
    done
}
left_keys() {  # which of the given keys exist (or gave no answer)
    local k
    for k in "$@"; do
        reg_key "$k" || [ $? -eq 2 ] && echo "$k"
    done
    return 0
}

rm -rf "$WINEPREFIX" "$TMP"
mkdir -p "$WINEPREFIX" "$TMP"
wine wineboot --init </dev/null >/dev/null 2>&1
# The booting server must be gone before the persistent one starts: otherwise
# the prefix can get two services.exe, each answering some clients, and a
# service the package creates in one is unknown to the other (1060).
wineserver -w
# Services live only while a wine process does; one server for the whole run.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

[ -f "$MSI" ] || { echo "FAIL: no package $MSI (./dev package)"; exit 1; }

# An older package: the same sources at a lower version, whose logreader.exe
# differs, so that the upgrade's replacement of binaries shows.
OLD_BIN="$TMP/old-bin"
mkdir -p "$OLD_BIN"
cp "$BUILD"/bin/{ZOZAD.dll,VESKAccess.exe,kwpolicy.exe,vaultctl.exe,kwsetup.exe,Lookout.dll} "$OLD_BIN/"
cp "$BUILD"/bin/{ZOZADEvents.dll,ZOZADSettings.txt} "$OLD_BIN/"
cp "$BUILD/bin/vaultctl.exe" "$OLD_BIN/logreader.exe"
OLD_MSI="$TMP/ZOZAD-0.9.0-x64.msi"
(cd "$BUILD" && wixl -a x64 -D Version=0.9.0 -D BinDir=package-test/old-bin -I "$BUILD/package" \
    -o "$OLD_MSI" "$SRC/packaging/zozad.wxs" 2>/dev/null) || fail "wixl builds the older package"

echo "== install of the older version"
expect "msiexec /i (0.9.0) exits 0" msi /i "$(winpath "$OLD_MSI")"
expect "the vault service is registered, automatic start" service_registered "$INSTALL_WIN"
expect "the vault service runs and answers after install" service_answers "$INSTALL_WIN" installed-0.9.0
expect "Setup.log names the recovery actions" recovery_logged "$INSTALL"
expect "the Lookout substitute is off by default" [ ! -e "$INSTALL/Lookout/Lookout.dll" ]
expect "and not registered" [ -z "$(left_keys "${LOOKOUT_KEYS[0]}")" ]
# User data of the old installation: a journal of the vault service (its
# bytes stand for the service's, which does not run here), the INI store, an
# administrator's edit of Config.ini.
printf 'journal' >"$INSTALL/Data/VESKStore1.jnl"
printf '[Upgrade]\r\nKept=ini\r\n' >>"$INSTALL/Data/ConfigData.ini"
printf '; edited by an administrator\r\n' >>"$INSTALL/Data/Config.ini"
cp "$INSTALL/Data/Config.ini" "$TMP/Config.ini.edited"

echo "== major upgrade to $VERSION, adding the Lookout substitute (the library's resolver)"
expect "msiexec /i ($VERSION) ADDLOCAL=ALL exits 0" msi /i "$(winpath "$MSI")" ADDLOCAL=ALL
expect "one product installed" products_are 1
expect "the installed product is $VERSION" has "DisplayVersion *REG_SZ *$VERSION" "$(tr -d '\r' <"$TMP/out")"
expect "binaries replaced (logreader.exe is the new one)" cmp -s "$INSTALL/logreader.exe" "$BUILD/bin/logreader.exe"
expect "Config.ini kept as edited" cmp -s "$INSTALL/Data/Config.ini" "$TMP/Config.ini.edited"
expect "ConfigData.ini kept" has 'Kept=ini' "$(cat "$INSTALL/Data/ConfigData.ini")"
expect "the vault service is registered after the upgrade" service_registered "$INSTALL_WIN"
expect "the vault service runs and answers after the upgrade" service_answers "$INSTALL_WIN" upgraded-$VERSION
expect "the Lookout substitute is registered" has -F "$INSTALL_WIN\\Lookout\\Lookout.dll" \
    "$(win reg query "${LOOKOUT_KEYS[1]}\\InprocServer32")"
expect "the journal is kept" grep -q journal "$INSTALL/Data/VESKStore1.jnl"

echo "== what the installation answers (regsvr32 never ran)"
out="$(win cscript //nologo "$INSTALL_WIN\\SDK\\query.vbs")"
expect "VBScript client answers through ZOZAD.PolicyProvider" has 'kw_retry_count = 5' "$out"
expect "VBScript client sees the installation" has -F "installed in $INSTALL_WIN\\" "$out"
out="$(win cscript //nologo "$INSTALL_WIN\\SDK\\query.js")"
expect "JScript client answers" has 'kw_server_name = localhost' "$out"
out="$(win "$(winpath "$BUILD/bin/sdk_client.exe")" kw_retry_count)"
expect "early-bound C++ client answers" has 'kw_retry_count = 5 (default)' "$out"
out="$(win "$INSTALL_WIN\\kwpolicy.exe" about)"
expect "kwpolicy about shows the installation" has -F "$INSTALL_WIN\\" "$out"
expect "kwpolicy about shows the configuration root" has -F 'SOFTWARE\Halvern\Pellmark' "$out"
for f in zozad_h.h zozad_i.c ZOZAD.tlb README.md client.cpp query.vbs query.js; do
    expect "SDK\\$f installed" cmp -s "$INSTALL/SDK/$f" "$BUILD/dist/sdk/$f"
done
# The DACLs kwsetup handed to SetNamedSecurityInfoW (Wine keeps none, so the
# setup log's record of each call is what can be checked here).
log="$(tr -d '\r' <"$INSTALL/logs/Setup.log")"
for rule in \
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU) on $INSTALL_WIN\\Data: set" \
    "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU) on $INSTALL_WIN\\Data\\Config.ini: set" \
    "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU) on $INSTALL_WIN\\Data\\ConfigData.ini: set" \
    "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU) on $INSTALL_WIN\\Data\\VESKStore1.jnl: set"; do
    expect "setup handed DACL $rule" has -F "DACL $rule" "$log"
done

echo "== event messages and Group Policy templates of the installation"
expect "the manifest is installed beside the tools" cmp -s "$INSTALL/ZOZADSettings.txt" "$SRC/packaging/ZOZADSettings.txt"
for f in PolicyDefinitions/ZOZAD.admx PolicyDefinitions/en-US/ZOZAD.adml; do
    expect "SDK\\$f installed" cmp -s "$INSTALL/SDK/$f" "$BUILD/dist/$f"
done
if ZOZAD_INSTALL_DIR="$INSTALL_WIN" win "$(winpath "$BUILD/bin/test_installed.exe")" >"$TMP/installed.txt"; then
    pass "event texts render; templates resolve and round-trip through the library (test_installed)"
else
    fail "test_installed:"
    grep -v '^\[ *\(OK\|RUN\) ' "$TMP/installed.txt"
fi

echo "== the package's registry rows against the DLL's own registration"
snapshot >"$TMP/by-package.txt"
win regsvr32 /s /u "$INSTALL_WIN\\ZOZAD.dll" >/dev/null
left="$(left_keys "${CLASS_KEYS[@]}")"
expect "DllUnregisterServer removes every key the package wrote" [ -z "$left" ]
[ -z "$left" ] || echo "  left: $left"
win regsvr32 /s "$INSTALL_WIN\\ZOZAD.dll" >/dev/null
snapshot >"$TMP/by-dll.txt"
if diff -u "$TMP/by-package.txt" "$TMP/by-dll.txt" >"$TMP/rows.diff"; then
    pass "package rows and DllRegisterServer give the same tree"
else
    fail "package rows and DllRegisterServer differ:"
    cat "$TMP/rows.diff"
fi
expect "the tree is not empty" grep -q 'InprocServer32' "$TMP/by-package.txt"

echo "== uninstall (user data stays)"
expect "msiexec /x exits 0" msi /x "$(winpath "$MSI")"
left="$(left_keys "${CLASS_KEYS[@]}" "${LOOKOUT_KEYS[@]}")"
expect "no class, ProgID, AppID, type library or interface key left" [ -z "$left" ]
[ -z "$left" ] || echo "  left: $left"
# Wine's service manager may have started the service on its own after the
# install; a running service is removed once it has stopped, so allow a moment.
service_gone() {
    local i key='HKLM\SYSTEM\CurrentControlSet\Services\VESKAccess'
    for i in $(seq 1 30); do
        reg_key "$key" || [ $? -ne 1 ] || return 0
        sleep 1
    done
    echo "the service is still registered:"
    win reg query "$key"
    win sc query VESKAccess
    echo "what msiexec did with it ($TMP/msi-$msi_runs.log, .out):"
    tr -d '\r' <"$TMP/msi-$msi_runs.log" | grep -A2 -e 'StopServices\.$' -e 'DeleteServices\.$'
    grep -i 'service\|scm' "$TMP/msi-$msi_runs.out"
    return 1
}
expect "no service left" service_gone
left="$(left_keys "${EVENT_SOURCES[@]}")"
expect "no event source left" [ -z "$left" ]
[ -z "$left" ] || echo "  left: $left"
expect "no product left" products_are 0
( cd "$INSTALL" 2>/dev/null && find . -type f | sort ) >"$TMP/left-files.txt"
expect "only user data left in Program Files" bash -c \
    "grep -v -e '^./Data/ConfigData.ini\$' -e '^./Data/VESKStore[12].jnl\$' -e '^./VaultStore/VESKStore[12].jnl\$' -e '^./logs/' '$TMP/left-files.txt' | (! grep .)"
expect "ConfigData.ini stays" has 'Kept=ini' "$(cat "$INSTALL/Data/ConfigData.ini")"
expect "the journal stays" grep -q journal "$INSTALL/Data/VESKStore1.jnl"

echo "== install elsewhere with another root, then uninstall with REMOVEDATA=1"
expect "msiexec /i INSTALLDIR= ROOTKEY= exits 0" \
    msi /i "$(winpath "$MSI")" 'INSTALLDIR=C:\Alt Dir\' 'ROOTKEY=Halvern\Other' 
expect "Config.ini holds the given root" has -F 'RootKey=Halvern\Other' "$(cat "$C/Alt Dir/Data/Config.ini")"
out="$(win 'C:\Alt Dir\kwpolicy.exe' about)"
expect "kwpolicy about shows the other folder" has -F 'C:\Alt Dir\' "$out"
expect "kwpolicy about shows the other root" has -F 'SOFTWARE\Halvern\Other' "$out"
expect "the vault service is registered from there" service_registered 'C:\Alt Dir'
printf 'journal' >"$C/Alt Dir/Data/VESKStore2.jnl"
# Wine's msiexec /x does not recover INSTALLDIR from the installed product
# (Windows does, from the components' key paths), so it is given again.
expect "msiexec /x REMOVEDATA=1 exits 0" msi /x "$(winpath "$MSI")" REMOVEDATA=1 'INSTALLDIR=C:\Alt Dir\'
folder_gone() {
    [ ! -e "$C/Alt Dir" ] && return 0
    echo "left in the installation folder:"
    (cd "$C/Alt Dir" && find . | sort | sed 's/^/  /')
    win sc query VESKAccess
    echo "what msiexec did ($TMP/msi-$msi_runs.log):"
    tr -d '\r' <"$TMP/msi-$msi_runs.log" | grep -i -e 'StopServices' -e 'DeleteServices' -e 'RemoveFolders' -e 'RemoveData' -e 'CustomAction' | tail -20
    return 1
}
expect "nothing left in the installation folder" folder_gone
left="$(left_keys "${CLASS_KEYS[@]}" "${LOOKOUT_KEYS[@]}")"
expect "no registry key left" [ -z "$left" ]
expect "no product left" products_are 0

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]
