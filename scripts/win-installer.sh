#!/usr/bin/env bash
# Makes the Windows installer from the program folder that scripts/win-app.sh laid out: NSIS,
# Korean, for the user who runs it. The lists of what it installs and removes are made here
# from the folder, so that the uninstaller removes exactly what was installed.
# Usage: scripts/win-installer.sh DIST OUTFILE
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath "$1")
outfile=$(realpath -m "$2")
version=$(sed -n 's/^project(Orvane VERSION \([0-9.]*\)\.[0-9]* .*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { printf '%s' "${1//\//\\}"; }
(
  cd "$dist"
  find . -type f -printf '%P\n' | LC_ALL=C sort | while IFS= read -r f; do
    d=$(dirname "$f")
    if [[ $d == . ]]; then echo "  SetOutPath \"\$INSTDIR\""; else echo "  SetOutPath \"\$INSTDIR\\$(win "$d")\""; fi
    echo "  File \"$dist/$f\""
  done >"$work/files.nsh"
  {
    find . -type f -printf '%P\n' | LC_ALL=C sort | while IFS= read -r f; do echo "  Delete \"\$INSTDIR\\$(win "$f")\""; done
    # Folders deepest first; RMDir without /r leaves one the user put something in.
    find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r | while IFS= read -r d; do echo "  RMDir \"\$INSTDIR\\$(win "$d")\""; done
  } >"$work/unfiles.nsh"
)
mkdir -p "$(dirname "$outfile")"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DOUTFILE="$outfile" -DFILES="$work/files.nsh" \
  -DUNFILES="$work/unfiles.nsh" packaging/windows/orvane.nsi >&2
echo "$outfile"
