#!/usr/bin/env bash
# Installs what the build and the tests need from Debian. Does nothing when all is present.
set -euo pipefail

# One package a line; keep sorted within groups.
packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang lld libclang-rt-14-dev
  # foundation
  libspdlog-dev libfmt-dev nlohmann-json3-dev libtoml11-dev libpugixml-dev libcli11-dev
  # guest file system and loader
  libzarchive-dev zarchive-tools libzstd-dev libzydis-dev libxbyak-dev libboost-dev
  libboost-system-dev libssl-dev uuid-dev
  # window, input, audio
  libsdl2-dev libstb-dev libopenal-dev sox
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
)
backports_packages=(mesa-vulkan-drivers)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

need_backports=0
for p in "${backports_packages[@]}"; do
  # Only the backports build has the Vulkan 1.4 software driver we test against.
  if ! dpkg-query -W -f='${Version}' "$p" 2>/dev/null | grep -q 'bpo'; then
    need_backports=1
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ $need_backports -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); else
    echo "install-deps: missing packages (${missing[*]} ${backports_packages[*]}) and not root" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_backports -eq 1 ]; then
  list=/etc/apt/sources.list.d/orvane-backports.sources
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    "${sudo_cmd[@]}" tee "$list" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
fi

"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $need_backports -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
fi
