#!/usr/bin/env bash
# The bookworm-backports source that install-deps.sh adds: on the mirror of the machine's own
# Debian source, read from fake /etc/apt trees.
set -uo pipefail
script=$1
failures=0
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# check NAME EXPECTED-STATUS EXPECTED-OUTPUT: runs the script on the tree in $root/NAME.
check() {
  local name=$1 status=$2 expected=$3 output actual
  output=$(ORVANE_APT_ROOT="$root/$name" "$script" --print-backports-source 2>&1)
  actual=$?
  if [ "$actual" != "$status" ] || [ "$output" != "$expected" ]; then
    echo "FAIL $name: status $actual (want $status), output:"
    echo "$output"
    echo "want:"
    echo "$expected"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# tree NAME FILE: the file (relative to etc/apt) gets the text on standard input.
tree() {
  mkdir -p "$(dirname "$root/$1/etc/apt/$2")"
  cat >"$root/$1/etc/apt/$2"
}

source_on() {
  cat <<SRC
Types: deb
URIs: $1
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
}

# deb822 as Debian installs it, with the security archive listed first.
tree deb822 sources.list.d/debian.sources <<'SRC'
# The security archive carries no backports.
Types: deb
URIs: http://security.example.net/debian-security
Suites: bookworm-security
Components: main

Types: deb deb-src
URIs: http://mirror.example.org/debian
  http://second.example.org/debian
Suites: bookworm bookworm-updates
Components: main
SRC
check deb822 0 "$(source_on http://mirror.example.org/debian)"

# Disabled stanzas, source-only stanzas and folded suite lists.
tree deb822-folded sources.list.d/a.sources <<'SRC'
Types: deb
URIs: http://off.example.org/debian
Suites: bookworm
Enabled: no

Types: deb-src
URIs: http://src.example.org/debian
Suites: bookworm

types: deb
uris: https://folded.example.org/debian
suites: trixie
  bookworm-updates
SRC
check deb822-folded 0 "$(source_on https://folded.example.org/debian)"

# One-line format with comments, options and source lines; files not named .list are not read.
tree one-line sources.list <<'SRC'
# deb http://commented.example.org/debian bookworm main
deb-src http://src.example.org/debian bookworm main
deb http://other.example.org/debian trixie main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://ftp.example.org/debian/ bookworm main # a comment
SRC
tree one-line sources.list.d/z.list.disabled <<'SRC'
deb http://disabled.example.org/debian bookworm main
SRC
check one-line 0 "$(source_on http://ftp.example.org/debian/)"

tree only-list-d sources.list.d/mirror.list <<'SRC'
deb [ arch=amd64 ] http://list.example.org/debian bookworm-updates main
SRC
check only-list-d 0 "$(source_on http://list.example.org/debian)"

# Backports already configured: nothing to add, even if only commented out elsewhere.
tree has-backports sources.list.d/debian.sources <<'SRC'
Types: deb
URIs: http://mirror.example.org/debian
Suites: bookworm bookworm-backports
SRC
check has-backports 0 ""

tree commented-backports sources.list <<'SRC'
# deb http://mirror.example.org/debian bookworm-backports main
deb http://mirror.example.org/debian bookworm main
SRC
check commented-backports 0 "$(source_on http://mirror.example.org/debian)"

# No Debian source: one message, failure.
no_source() {
  echo "install-deps: no Debian source for bookworm in $root/$1/etc/apt/sources.list or" \
    "$root/$1/etc/apt/sources.list.d/; configure one (or bookworm-backports itself) first"
}
mkdir -p "$root/empty/etc/apt/sources.list.d"
check empty 1 "$(no_source empty)"
tree security-only sources.list.d/debian.sources <<'SRC'
Types: deb
URIs: http://security.example.net/debian-security
Suites: bookworm-security
SRC
tree security-only sources.list <<'SRC'
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
SRC
check security-only 1 "$(no_source security-only)"
check missing 1 "$(no_source missing)"

# Another package manager holding APT's locks: the script waits and tries again instead of
# failing. The tools are fakes: dpkg-query finds nothing installed, apt-get refuses for a lock
# twice (as `update` does while the package lists are locked) and then works.
fake=$root/fake-bin
mkdir -p "$fake"
cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$fake/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$ORVANE_FAKE_APT_LOG"
n=$(wc -l <"$ORVANE_FAKE_APT_LOG")
if [ "$n" -le 2 ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
  exit 100
fi
exit 0
FAKE
printf '#!/bin/sh\necho 0\n' >"$fake/id"
printf '#!/bin/sh\nexit 0\n' >"$fake/sleep"
chmod +x "$fake"/*
apt_log=$root/apt.log
: >"$apt_log"
output=$(PATH="$fake:$PATH" ORVANE_FAKE_APT_LOG="$apt_log" ORVANE_APT_ROOT="$root/has-backports" \
  "$script" 2>&1)
status=$?
calls=$(cut -d' ' -f1-3 "$apt_log" | tr '\n' ';')
want="-o DPkg::Lock::Timeout=900 update;-o DPkg::Lock::Timeout=900 update;-o DPkg::Lock::Timeout=900 update;-o DPkg::Lock::Timeout=900 install;-o DPkg::Lock::Timeout=900 install;"
if [ "$status" != 0 ] || [ "$calls" != "$want" ] || ! grep -q "waiting" <<<"$output"; then
  echo "FAIL lock-wait: status $status, apt-get calls: $calls"
  echo "$output"
  failures=$((failures + 1))
else
  echo "ok   lock-wait"
fi

[ "$failures" -eq 0 ]
