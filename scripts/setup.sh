#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: packages already present are skipped, sources already unpacked are kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deps="$here/.deps"
mkdir -p "$deps"

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  cmake ninja-build dpkg-dev
  wine wine64 xvfb xauth
  openbox xdotool x11-utils x11-apps
  nlohmann-json3-dev libfmt-dev libz-mingw-w64-dev libstb-dev googletest
  chromium fonts-noto-cjk
  e2fsprogs
  openssl
  ccache
  apache2 apache2-utils
  iproute2
  zip python3
)
# e2fsprogs: chattr, with which the tests make folders that refuse writes even to root (the
# "access denied" of the elevation tests).
# openssl: the certificates of the self-update and plug-in index tests' loopback HTTPS server.
# apache2, apache2-utils: the WebDAV tests' own server (mod_dav, mod_dav_fs, Basic and Digest
# authentication) on a loopback port, and htpasswd/htdigest for its user files.
# iproute2: ip netns and veth pairs, in which the LAN-scan and network-browsing tests run with
# hosts of their own (tests/netns/netns_run.sh), so that a scan never sees a real interface.
# zip, python3: the ZIP tests' other maker and reader: archives with ZIP64 fields from zip, and
# the program's own archives (one over 4 GiB among them) checked and unpacked by Python's zipfile.
# openbox, xdotool, x11-utils (xprop), x11-apps (xwd): the real-window page test runs the program's
# browser window under a window manager (focus and activation), presses real keys through the X
# server, lists the managed windows and compares the window's pictures.
# ccache: a second clean clone on the same machine compiles only what differs.
# The machine image brings Node.js 20 and npm; Debian's own (older) ones only where none is there.
command -v node >/dev/null || packages+=(nodejs npm)

need_install=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need_install+=("$p")
done

# Debian source packages (pugixml, compiled by the build with the toolchain) need deb-src.
src_list=/etc/apt/sources.list.d/tarvok-src.sources
if [ ! -f "$src_list" ]; then
  # The source entries mirror the machine's own configured binary entries (deb822 stanzas
  # of /etc/apt/sources.list.d/*.sources whose type is "deb"), so no host is named here.
  main_sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$main_sources" ] || main_sources=$(grep -l '^Types:.*\bdeb\b' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
  if [ -n "$main_sources" ] && [ -f "$main_sources" ]; then
    awk 'BEGIN{RS="";ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/debian-security/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$main_sources" > "$src_list"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' > "${src_list%.sources}.list"
    : > "$src_list"
  fi
  fresh_src=1
fi

if [ ${#need_install[@]} -gt 0 ] || [ -n "${fresh_src:-}" ] || [ ! -d "$deps/pugixml" ]; then
  apt-get update -q
fi
if [ ${#need_install[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need_install[@]}"
fi

fetch_source() { # name folder
  local name=$1 dest=$2
  [ -d "$deps/$dest" ] && return 0
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -q --download-only "$name" >/dev/null && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  mv "$tmp/src" "$deps/$dest"
  rm -rf "$tmp"
}
fetch_source pugixml pugixml

# Header-only libraries are reached through a shim of links, never through /usr/include as a whole.
shim="$deps/include"
mkdir -p "$shim"
ln -sfn /usr/include/nlohmann "$shim/nlohmann"
ln -sfn /usr/include/fmt "$shim/fmt"
ln -sfn /usr/include/stb "$shim/stb"
ln -sfn "$deps/pugixml/src/pugixml.hpp" "$shim/pugixml.hpp"
ln -sfn "$deps/pugixml/src/pugiconfig.hpp" "$shim/pugiconfig.hpp"

# Page packages, pinned by package-lock.json.
if [ -f "$here/frontend/package-lock.json" ]; then
  stamp="$here/frontend/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/frontend/package-lock.json" "$stamp"; then
    (cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/frontend/package-lock.json" "$stamp"
  fi
fi
# Windows builds of ffmpeg and ffprobe for the media tests (they make their own clips with ffmpeg's
# test sources and probe them), pinned, from the machine's npm source, outside the shipped
# program. The packages declare Windows as their platform, hence --force on this host.
media="$deps/media"
ffmpeg_pkg=@ffmpeg-installer/win32-x64@4.1.0
ffprobe_pkg=@ffprobe-installer/win32-x64@5.1.0
if [ ! -f "$media/node_modules/@ffmpeg-installer/win32-x64/ffmpeg.exe" ] ||
   [ ! -f "$media/node_modules/@ffprobe-installer/win32-x64/ffprobe.exe" ]; then
  mkdir -p "$media"
  (cd "$media" && npm install --no-save --no-audit --no-fund --loglevel=error --force --prefix . "$ffmpeg_pkg" "$ffprobe_pkg")
fi
echo "setup: done"
