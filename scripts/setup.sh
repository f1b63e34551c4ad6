#!/usr/bin/env bash
# Installs what the build and the tests need, idempotently: Debian packages, and SDL3 built once from
# Debian's signed source package into a local prefix. Safe to run again; a second run does nothing
# that is already done.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps_dir="${KESTRIX_DEPS_DIR:-$HOME/.cache/kestrix-deps}"
sdl_prefix="$deps_dir/sdl3"
sdl_series="3.2"

say() { printf '[setup] %s\n' "$*" >&2; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

# Two set-ups at once (two checkouts built side by side) would unpack and build SDL3 in the same
# folder; the second waits for the first, then finds everything done.
mkdir -p "$deps_dir"
exec 9>"$deps_dir/.setup.lock"
flock 9

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    die "need root to run: $*"; fi
}

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates dpkg-dev lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libstb-dev cc65
  xvfb xauth x11-xserver-utils mesa-utils libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libgl-dev libegl-dev libgles-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev libxss-dev
  libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols libdrm-dev libgbm-dev
  libasound2-dev libpulse-dev libudev-dev libdbus-1-dev libibus-1.0-dev
  # The ROM picker: on a plain X desktop without a portal SDL's file dialog runs zenity.
  zenity
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq || die "apt-get update failed"
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    die "could not install: ${missing[*]}"
fi

# --- SDL3 ----------------------------------------------------------------------------------------
installed_version() {
  local f="$sdl_prefix/lib/pkgconfig/sdl3.pc"
  [ -f "$f" ] && sed -n 's/^Version: *//p' "$f"
}

have="$(installed_version || true)"
if [[ "$have" == "$sdl_series".* ]]; then
  say "SDL3 $have already in $sdl_prefix"
  exit 0
fi

# The release after the machine's own, as the suite for the source entry.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
case "$codename" in
  bookworm) next=trixie ;;
  trixie) next=forky ;;
  *) die "unknown Debian release '$codename': cannot choose the suite for the SDL3 source package" ;;
esac

# The archive URI comes from the machine's own apt sources (first non-security Debian entry).
uri=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  uri="$(awk '/^URIs:/{print $2}' /etc/apt/sources.list.d/debian.sources | grep -v security | head -n1)"
fi
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
  uri="$(awk '$1=="deb"{for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; exit}}' /etc/apt/sources.list | grep -v security | head -n1)"
fi
[ -n "$uri" ] || die "no Debian archive found in the machine's apt sources"

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || die "missing $keyring (package debian-archive-keyring)"

aptdir="$deps_dir/apt"
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/etc/preferences.d" \
  "$aptdir/etc/sources.list.d"
cat >"$aptdir/etc/sources.list.d/sdl3-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: $next
Components: main
Signed-By: $keyring
SRC
: >"$aptdir/etc/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$aptdir/etc/sources.list"
          -o "Dir::Etc::sourceparts=$aptdir/etc/sources.list.d"
          -o "Dir::Etc::preferencesparts=$aptdir/etc/preferences.d"
          -o "Dir::State::Lists=$aptdir/lists"
          -o "Dir::Cache=$aptdir/cache"
          -o "APT::Get::List-Cleanup=0"
          -o "APT::Sandbox::User=root")

say "fetching the libsdl3 source package ($next)"
apt-get "${apt_opts[@]}" update -qq || die "could not read the source index of '$next'"
srcdir="$deps_dir/src"
rm -rf "$srcdir"
mkdir -p "$srcdir"
(cd "$srcdir" && apt-get "${apt_opts[@]}" source -qq libsdl3 >/dev/null) ||
  die "apt-get source libsdl3 failed (is the source package in '$next'?)"
tree="$(find "$srcdir" -maxdepth 1 -mindepth 1 -type d -name 'libsdl3-*' | head -n1)"
[ -n "$tree" ] || die "the libsdl3 source tree was not unpacked"
version="$(basename "$tree" | sed 's/^libsdl3-//')"
[[ "$version" == "$sdl_series".* ]] || die "libsdl3 source is $version, expected $sdl_series.x"

say "building SDL3 $version into $sdl_prefix"
# Only what the program uses: video (X11, Wayland, OpenGL/EGL, the 2D renderer), audio, gamepads with
# HIDAPI, message boxes and the file dialog. The GPU API, Vulkan, cameras and haptics stay out. An
# SDL3 built earlier with them is kept: it serves the program just as well.
cmake -S "$tree" -B "$srcdir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$sdl_prefix" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF \
  -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF \
  -DSDL_GPU=OFF -DSDL_RENDER_GPU=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_VULKAN=OFF -DSDL_OPENVR=OFF \
  -DSDL_CAMERA=OFF -DSDL_HAPTIC=OFF -DSDL_DISKAUDIO=OFF >"$srcdir/configure.log" 2>&1 ||
  die "SDL3 configure failed, see $srcdir/configure.log"
cmake --build "$srcdir/build" >"$srcdir/build.log" 2>&1 || die "SDL3 build failed, see $srcdir/build.log"
rm -rf "$sdl_prefix"
cmake --install "$srcdir/build" >/dev/null || die "SDL3 install failed"
rm -rf "$srcdir"
say "SDL3 $(installed_version) installed"
