#!/usr/bin/env bash
# Sets up, builds and starts the program.
#   ./run.sh [ROM]               set up, build and start the program; a ROM file given here is also
#                                handed to the build, which translates the compiled routines from it
#                                once it has passed the identity check (KESTRIX_RECOMP_IMAGE)
#   ./run.sh --rom-digests ROM   print the SHA-256 and CRC-32 of a dump (headerless image); builds nothing
# The dump this build starts is set by KESTRIX_ROM_SHA256 and KESTRIX_ROM_CRC32 when they are in the
# environment; the build directory's cache keeps them for later runs.
# KESTRIX_RUN_DRY=1 prints the build settings and the command that would start, and does nothing else.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if [ "${1:-}" = "--rom-digests" ]; then
  if [ $# -ne 2 ]; then
    echo "usage: ./run.sh --rom-digests ROM" >&2
    exit 2
  fi
  exec ./scripts/rom_digests.sh "$2"
fi

build_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${KESTRIX_ROM_SHA256:-}" ] || [ -n "${KESTRIX_ROM_CRC32:-}" ]; then
  if ! [[ "${KESTRIX_ROM_SHA256:-}" =~ ^[0-9a-fA-F]{64}$ ]] || ! [[ "${KESTRIX_ROM_CRC32:-}" =~ ^[0-9a-fA-F]{8}$ ]]; then
    echo "[run] KESTRIX_ROM_SHA256 must be 64 and KESTRIX_ROM_CRC32 8 hexadecimal digits;" \
      "./run.sh --rom-digests ROM prints both" >&2
    exit 2
  fi
  build_args+=("-DKESTRIX_ROM_SHA256=$KESTRIX_ROM_SHA256" "-DKESTRIX_ROM_CRC32=$KESTRIX_ROM_CRC32")
fi

# The dump given on the command line is the one the compiled routines are translated from; the
# build refuses it with one line unless its digests are the ones the build expects.
if [ $# -gt 0 ] && [ -f "$1" ]; then
  build_args+=("-DKESTRIX_RECOMP_IMAGE=$(realpath -- "$1")")
fi

if [ -n "${KESTRIX_RUN_DRY:-}" ]; then
  printf 'build:'
  printf ' %q' "${build_args[@]}"
  printf '\nrun: ./build/kestrix'
  [ $# -gt 0 ] && printf ' %q' "$@"
  printf '\n'
  exit 0
fi

./scripts/setup.sh
# The dump the build directory translates from now, so that a refused one does not replace it.
previous_image=""
if [ -f build/CMakeCache.txt ]; then
  previous_image="$(sed -n 's/^KESTRIX_RECOMP_IMAGE:[A-Z]*=//p' build/CMakeCache.txt)"
fi
# The build is quiet when it works; when it fails, everything it said is shown.
log="$(mktemp "${TMPDIR:-/tmp}/kestrix-build.XXXXXX")"
if ! ./scripts/build.sh build "${build_args[@]}" >"$log" 2>&1; then
  # A dump that is not the expected one is refused by the translator in one line, which is all
  # there is to say.
  refusal="$(grep -m1 '^\[recomp\] translation from .* refused: ' "$log" || true)"
  if [ -n "$refusal" ]; then
    echo "$refusal" >&2
    rm -f "$log"
    # A refused dump is not remembered: the next build translates what it did before, from the
    # last accepted dump while that file is still there (its translation report stays with it).
    if [ -n "$previous_image" ] && [ -f "$previous_image" ]; then
      cmake -S "$here" -B build "-DKESTRIX_RECOMP_IMAGE=$previous_image" >/dev/null 2>&1 || true
    else
      cmake -S "$here" -B build -U KESTRIX_RECOMP_IMAGE >/dev/null 2>&1 || true
    fi
    exit 65
  fi
  cat "$log" >&2
  rm -f "$log"
  echo "[run] the build failed (its output is above)" >&2
  exit 1
fi
rm -f "$log"
deps_dir="${KESTRIX_DEPS_DIR:-$HOME/.cache/kestrix-deps}"
export LD_LIBRARY_PATH="$deps_dir/sdl3/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec ./build/kestrix "$@"
