#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the shell need.
# Idempotent: packages already present are skipped, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  libasio-dev nlohmann-json3-dev libfmt-dev
  libssl-dev libsodium-dev libcurl4-openssl-dev libsqlite3-dev libzip-dev libidn2-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libarchive-dev minisign
  chromium xdg-utils zenity libnotify-bin iproute2 util-linux openssl python3 xvfb xauth
  zlib1g-dev
  nodejs npm node-jsdom
  libyaml-cpp-dev libyaml-dev libtomlplusplus-dev
  libx11-dev xvfb zlib1g-dev libpng-dev
  openbox clang-format
)
# Vectorised AES-GCM for QUIC packets; the library exists for x86-64 only.
if [ "$(dpkg --print-architecture)" = amd64 ]; then packages+=(libipsec-mb-dev); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node may come from outside Debian's packages (it is on the build machines already).
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ "${#filtered[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

# The MCP client of the agent road test, at the versions of its lock file; installed again only
# when the lock file is newer than the installed tree.
mcp_client="$(dirname "$0")/../tests/quelt_mcp/node"
if [ ! -f "$mcp_client/node_modules/.package-lock.json" ] ||
  [ "$mcp_client/package-lock.json" -nt "$mcp_client/node_modules/.package-lock.json" ]; then
  (cd "$mcp_client" && npm ci --no-audit --no-fund --loglevel=error)
fi
