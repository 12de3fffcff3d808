#!/usr/bin/env bash
# Installs what the build and the tests need from Debian. Does nothing when all is present.
#   --print-backports-source  prints the APT source that would be added for bookworm-backports
#                             (nothing when one is configured) and exits.
# ORVANE_APT_ROOT puts /etc/apt below another folder (the tests use fake trees).
set -euo pipefail

apt_dir=${ORVANE_APT_ROOT:-}/etc/apt
backports_list=$apt_dir/sources.list.d/orvane-backports.sources

# The first URI of an enabled binary source with a suite matching the extended regex $1, in the
# order APT reads its sources: sources.list, then sources.list.d/*.list and *.sources by name.
find_source() {
  local suite=$1 file
  local files=()
  [ -f "$apt_dir/sources.list" ] && files+=("$apt_dir/sources.list")
  for file in "$apt_dir"/sources.list.d/*; do
    case "$file" in *.list | *.sources) [ -f "$file" ] && files+=("$file") ;; esac
  done
  for file in "${files[@]}"; do
    local uri
    if [[ "$file" == *.sources ]]; then
      uri=$(find_in_deb822 "$suite" <"$file")
    else
      uri=$(find_in_one_line "$suite" <"$file")
    fi
    if [ -n "$uri" ]; then
      echo "$uri"
      return 0
    fi
  done
  return 1
}

# deb822 stanzas: "Key: value" fields, folded lines start with a blank, a blank line ends one.
find_in_deb822() {
  awk -v suite="^($1)\$" '
    function matches(list, pattern,    n, i, words) {
      n = split(list, words, " ")
      for (i = 1; i <= n; i++) if (words[i] ~ pattern) return 1
      return 0
    }
    function take(    n, words) {
      n = split(uris, words, " ")
      if (tolower(enabled) != "no" && matches(types, "^deb$") && matches(suites, suite) &&
          n > 0 && words[1] !~ /^cdrom:/) {
        print words[1]
        found = 1
        exit
      }
      types = suites = uris = enabled = key = ""
    }
    /^#/ { next }
    /^[ \t]*$/ { take(); next }
    /^[ \t]/ {
      if (key == "types") types = types " " $0
      else if (key == "uris") uris = uris " " $0
      else if (key == "suites") suites = suites " " $0
      next
    }
    {
      colon = index($0, ":")
      if (colon == 0) next
      key = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "enabled") { enabled = value; gsub(/[ \t]/, "", enabled) }
    }
    END { if (!found) take() }
  '
}

# One-line sources: "deb [options] uri suite component...", "#" starts a comment.
find_in_one_line() {
  awk -v suite="^($1)\$" '
    {
      sub(/#.*/, "")
      gsub(/\[[^]]*\]/, " ")
      if ($1 == "deb" && NF >= 3 && $3 ~ suite && $2 !~ /^cdrom:/) { print $2; exit }
    }
  '
}

# The source to add for bookworm-backports, on the mirror of the machine's own Debian source.
backports_source() {
  local mirror
  if ! mirror=$(find_source 'bookworm(-updates)?'); then
    echo "install-deps: no Debian source for bookworm in $apt_dir/sources.list or" \
      "$apt_dir/sources.list.d/; configure one (or bookworm-backports itself) first" >&2
    return 1
  fi
  cat <<SRC
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
}

if [ "${1:-}" = --print-backports-source ]; then
  find_source 'bookworm-backports' >/dev/null || backports_source
  exit
fi

# One package a line; keep sorted within groups.
packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang lld libclang-rt-14-dev
  # foundation
  libspdlog-dev libfmt-dev nlohmann-json3-dev libtoml11-dev libpugixml-dev libcli11-dev
  # guest file system and loader
  libzarchive-dev zarchive-tools libzstd-dev libzydis-dev liblua5.2-dev libxbyak-dev libboost-dev
  libboost-system-dev libssl-dev uuid-dev
  # the updater: HTTPS over OpenSSL and zip archives read from memory
  libcpp-httplib-dev libminizip-dev
  # the online client's message set
  libprotobuf-dev protobuf-compiler
  # window, input, audio
  libopus-dev libsbc-dev libsdl2-dev libstb-dev libopenal-dev zlib1g-dev
  # audio and movie decoding; the tests make their media with the two programs
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev sox
  # the PNG libraries and the tools their tests make and check files with; the JPEG decoder
  libpng-dev imagemagick pngcheck tzdata libturbojpeg0-dev
  # the in-game overlay: Dear ImGui and the fonts compiled into the program
  fonts-noto-cjk libimgui-dev
  # renderer: Vulkan headers and validation, the shader compiler and checker, the splash font
  fonts-noto-core glslc libfreetype-dev libvulkan-dev spirv-tools vulkan-validationlayers
  # tests and benchmarks; the updater's tests make their certificates with openssl
  libgtest-dev libgmock-dev libbenchmark-dev openssl sbc-tools xvfb xauth
  # the launcher's windows, and the display servers it asks first; its program-level tests find
  # and drive them with xdotool
  libwayland-dev libxcb1-dev qt6-base-dev qt6-qpa-plugins xdotool
  # the system tests' X servers: the core fonts the program's message boxes draw with
  xfonts-base
  # the network tests' own namespaces
  iproute2 util-linux
  # UPnP forwarding of the P2P port; its tests run a gateway with miniupnpd over nftables
  libminiupnpc-dev miniupnpd-nftables nftables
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
if [ $need_backports -eq 1 ] && ! find_source 'bookworm-backports' >/dev/null; then
  source_text=$(backports_source)
  "${sudo_cmd[@]}" tee "$backports_list" >/dev/null <<<"$source_text"
fi

# Another install, or the system's own updates, may hold APT's locks: wait for them instead of
# failing. apt-get waits for dpkg's lock by itself when told to, but not for the package lists'
# lock that `update` takes, so a refusal for a lock is tried again until the same deadline.
lock_wait=${ORVANE_APT_LOCK_WAIT:-900}
apt_get() {
  local deadline=$(( $(date +%s) + lock_wait )) out status
  while true; do
    status=0
    out=$("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1) || status=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    if [ $status -eq 0 ] || ! grep -q 'Could not get lock' <<<"$out" ||
       [ "$(date +%s)" -ge "$deadline" ]; then
      return $status
    fi
    echo "install-deps: another package manager holds APT's lock; waiting" >&2
    sleep 5
  done
}

apt_get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $need_backports -eq 1 ]; then
  apt_get install -y -qq --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
fi
