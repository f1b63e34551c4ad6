#!/usr/bin/env bash
# Sets up, builds and runs every test; then builds the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
./scripts/setup.sh

export KESTRIX_NO_DIALOGS=1
export SDL_AUDIO_DRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
jobs="$(nproc)"

./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build -j "$jobs" --output-on-failure

./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZE=ON -DKESTRIX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure
