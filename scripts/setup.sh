#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is missing, then the faces'
# build and test tools (scripts/setup_tools.sh).
# Quick when everything is installed: it only asks dpkg. PL_WITHOUT_CLANG=1 leaves out the
# packages only the clang builds need (marked "clang-only" in the list).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg mark; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  [[ "${PL_WITHOUT_CLANG:-}" == 1 && "$mark" == clang-only ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$here/packages.txt"
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
bash "$here/setup_tools.sh"
