#!/usr/bin/env bash
# Sets up, builds and starts the program: ./run.sh [ROM]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
./scripts/setup.sh
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
deps_dir="${KESTRIX_DEPS_DIR:-$HOME/.cache/kestrix-deps}"
export LD_LIBRARY_PATH="$deps_dir/sdl3/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec ./build/kestrix "$@"
