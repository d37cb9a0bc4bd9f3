#!/usr/bin/env bash
# ./dev package: builds, then makes build/dist/ZOZAD-<version>-x64.msi and the
# SDK folder build/dist/sdk/. The registry rows of ZOZAD.dll are generated from
# its own registry scripts by a host program (native/registry_rows), so the
# package and DllRegisterServer write the same keys; the SDK folder and its
# component (sdk_files.wxi) come from the build's package_sdk target
# (packaging/CMakeLists.txt). wixl reads both from build/package. The Group
# Policy templates are generated from the settings manifest by another host
# program (native/policy_templates) into build/dist/PolicyDefinitions, and the
# SDK carries a copy.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build
native_build registry_rows policy_templates
cmake --build "$BUILD" --target package_sdk -j "$JOBS" >/dev/null

# The version every binary carries, as the build configured it.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
gen="$BUILD/package"
dll="$ROOT/src/policy/dll"
"$BUILD/native/registry_rows" "$gen/zozad_registry.wxi" "$dll/zozad.idl" \
    "$dll/zozad.rgs" "$dll/kwpolicyprovider.rgs" "$dll/aboutinfoprovider.rgs"
templates="$BUILD/dist/PolicyDefinitions"
rm -rf "$templates"
"$BUILD/native/policy_templates" "$ROOT/packaging/ZOZADSettings.txt" "$templates" \
    'Halvern\Pellmark' "$version"
cp -r "$templates" "$BUILD/dist/sdk/"
msi="$BUILD/dist/ZOZAD-$version-x64.msi"
# wixl takes sources relative to the working directory.
(cd "$BUILD" && wixl -a x64 -D Version="$version" -D BinDir=bin -I "$gen" \
    -o "$msi" "$ROOT/packaging/zozad.wxs" 2> >(grep -v 'GLib-GObject-WARNING\|^$' >&2))
log "package: $msi"
log "SDK: $BUILD/dist/sdk"
log "Group Policy templates: $templates"
