#!/usr/bin/env bash
# tests/repack_installed.sh OUTDIR PACKAGE...
# Packs the installed PACKAGEs and every installed package they depend on,
# as dpkg has them, into .deb files in OUTDIR (NAME_VERSION_ARCH.deb, as an
# archive names them): a folder of packages with no archive behind it.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: tests/repack_installed.sh OUTDIR PACKAGE..." >&2; exit 2; }
out=$1
shift
mkdir -p "$out"
work=$(mktemp -d /tmp/keymon-repack.XXXXXX)
trap 'rm -rf "$work"' EXIT

declare -A seen=()
queue=("$@")
while [ ${#queue[@]} -gt 0 ]; do
    pkg=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "${seen[$pkg]:-}" ] && continue
    seen[$pkg]=1
    # Each Depends and Pre-Depends entry; of alternatives, the first installed.
    deps=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$pkg")
    IFS=',' read -ra entries <<< "$deps"
    for entry in "${entries[@]}"; do
        IFS='|' read -ra alternatives <<< "$entry"
        for alternative in "${alternatives[@]}"; do
            name=$(echo "$alternative" | sed -e 's/([^)]*)//g' -e 's/:any//' -e 's/ //g')
            [ -n "$name" ] || continue
            if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed'; then
                queue+=("$name")
                break
            fi
        done
    done
done

for pkg in "${!seen[@]}"; do
    version=$(dpkg-query -W -f='${Version}' "$pkg")
    arch=$(dpkg-query -W -f='${Architecture}' "$pkg")
    root="$work/$pkg"
    mkdir -p "$root/DEBIAN"
    # Its files and links, not its folders nor links to folders (/lib on a
    # merged /usr): the paths under them are listed too.
    dpkg-query -L "$pkg" | while read -r path; do
        [ -d "$path" ] && continue
        if [ -f "$path" ] || [ -L "$path" ]; then
            mkdir -p "$root$(dirname "$path")"
            cp -a "$path" "$root$path"
        fi
    done
    dpkg-query -W -f='Package: ${Package}\nVersion: ${Version}\nArchitecture: ${Architecture}\nMaintainer: ${Maintainer}\nDescription: ${Description}\n' \
        "$pkg" > "$root/DEBIAN/control"
    dpkg-deb --root-owner-group -Znone -b "$root" "$out/${pkg}_${version//:/%3a}_${arch}.deb" > /dev/null
    rm -rf "$root"
done
