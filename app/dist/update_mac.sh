#!/bin/sh
# Installs a downloaded disk image in place of the application bundle.
#
#   sh update_mac.sh <bundle parent folder> <disk image> <application bundle>
#
# Run by the application (as the user) just before it exits, from its data
# folder. Steps, each checked: attach the image read-only; verify the new
# bundle's code signature (deep, strict) and that its signing team equals the
# installed bundle's; copy it with ditto into a hidden sibling of the bundle
# and verify the copy; detach; swap the bundles by two renames on the same
# volume (the old one is put back if the second fails); remove the old bundle
# and the image; start the new application. Any failure leaves the installed bundle as it was and
# says why in update.log beside this script; the exit status is then non-zero.

set -u

here=$(cd "$(dirname "$0")" && pwd -P)
log="$here/update.log"
mountpoint=""
staged=""

say() {
    printf '%s %s\n' "$(date '+%Y-%m-%dT%H:%M:%S')" "$*" >>"$log"
}

cleanup() {
    if [ -n "$staged" ] && [ -e "$staged" ]; then
        rm -rf "$staged"
    fi
    if [ -n "$mountpoint" ]; then
        hdiutil detach "$mountpoint" -quiet >>"$log" 2>&1 || hdiutil detach "$mountpoint" -force >>"$log" 2>&1
        rmdir "$mountpoint" 2>/dev/null
    fi
}

fail() {
    say "update failed: $*; the installed application is unchanged"
    cleanup
    exit 1
}

# The team identifier from `codesign -dv`, empty when there is none.
team_of() {
    codesign -dv "$1" 2>&1 | sed -n 's/^TeamIdentifier=//p' | head -n 1
}

if [ $# -ne 3 ]; then
    say "usage: update_mac.sh <bundle parent folder> <disk image> <application bundle>"
    exit 2
fi
image=$2
name=$(basename "$3")
say "update of $3 from $image"
[ -f "$image" ] || fail "no disk image at $image"
[ -d "$3" ] || fail "no application bundle at $3"
# The folders arrive with literal "/../../.." segments that pass through the
# bundle itself: resolve them now, before the bundle is moved.
parent=$(cd "$1" && pwd -P) || fail "no folder $1"
bundle="$parent/$name"
[ -d "$bundle" ] || fail "the application bundle $3 is not in $parent"

# The application quits right after starting this script; give it a moment so
# the new one does not meet the old one's instance lock.
sleep 1

mountpoint=$(mktemp -d "${TMPDIR:-/tmp}/velnor-update.XXXXXX") || { mountpoint=""; fail "cannot make a mount point"; }
if ! hdiutil attach "$image" -nobrowse -readonly -noautoopen -mountpoint "$mountpoint" >>"$log" 2>&1; then
    rmdir "$mountpoint" 2>/dev/null
    mountpoint=""
    fail "hdiutil cannot attach $image"
fi

new="$mountpoint/$name"
[ -d "$new" ] || fail "the image holds no $name"
codesign --verify --deep --strict "$new" >>"$log" 2>&1 || fail "the code signature of the new $name does not verify"
installed_team=$(team_of "$bundle")
new_team=$(team_of "$new")
if [ -z "$installed_team" ] || [ "$installed_team" = "not set" ]; then
    fail "the installed $name has no signing team"
fi
[ "$new_team" = "$installed_team" ] || fail "the new $name is signed by team '$new_team', not '$installed_team'"

staged="$parent/.$name.update.$$"
rm -rf "$staged"
ditto "$new" "$staged" >>"$log" 2>&1 || fail "ditto cannot copy the new $name"
[ -x "$staged/Contents/MacOS/Velnor" ] || fail "the copied $name has no executable"
codesign --verify --deep --strict "$staged" >>"$log" 2>&1 || fail "the copied $name does not verify"

hdiutil detach "$mountpoint" -quiet >>"$log" 2>&1 || hdiutil detach "$mountpoint" -force >>"$log" 2>&1
rmdir "$mountpoint" 2>/dev/null
mountpoint=""

old="$parent/.$name.old.$$"
rm -rf "$old"
mv "$bundle" "$old" || fail "cannot move the installed $name aside"
if ! mv "$staged" "$bundle"; then
    mv "$old" "$bundle"
    fail "cannot move the new $name in place"
fi
staged=""
rm -rf "$old" || say "cannot remove the old bundle at $old"
rm -f "$image" || say "cannot remove $image"
say "updated $bundle"

nohup "$bundle/Contents/MacOS/Velnor" >/dev/null 2>&1 </dev/null &
exit 0
