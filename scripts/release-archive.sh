#!/usr/bin/env bash
# Packs a release archive of the program folder: quelt-desktop, quelt-mcp and the shipped web
# build quelt/, with the release's version in .quelt-version and the list of the top-level
# entries in .quelt-program (the installed shell replaces only a folder that holds this list and
# nothing else). Unpacking the archive into an empty folder makes a program folder.
#   bash scripts/release-archive.sh <folder of quelt-desktop> <version> <out.tar.gz>
# Sign the result with minisign (minisign -S -s <key> -m <out.tar.gz>) and publish the Base64 of
# the .minisig file in the release document.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 <folder of quelt-desktop> <version> <out.tar.gz>" >&2
  exit 2
fi
from=$1 version=$2 out=$3
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "$0: not a semantic version: $version" >&2
  exit 2
fi
entries=(quelt-desktop quelt-mcp quelt)
for e in "${entries[@]}"; do
  if [ ! -e "$from/$e" ]; then
    echo "$0: $from/$e is missing" >&2
    exit 1
  fi
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for e in "${entries[@]}"; do cp -R --no-preserve=ownership "$from/$e" "$stage/"; done
printf '%s\n' "$version" > "$stage/.quelt-version"
printf '%s\n' "${entries[@]}" .quelt-version > "$stage/.quelt-program"
chmod -R u+rwX,go+rX,go-w "$stage"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out" ./
echo "$out"
