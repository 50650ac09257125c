#!/usr/bin/env bash
# Installs what is missing, builds Velmora with warnings as errors and runs every test, then
# builds it once more with AddressSanitizer and UndefinedBehaviorSanitizer and runs them again.
# The benchmarks and the fuzz targets are built, not run, so that they keep compiling. Last, it
# builds the Debian package in Release and checks it and the per-user install.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

# The sources keep the layout of .clang-format.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DVELMORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # Window tests that need real rendering run inside their own X server.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BENCH=ON
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON

# The libFuzzer targets need clang.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELMORA_WERROR=ON -DVELMORA_FUZZ=ON \
  -DVELMORA_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target updater_unpack_fuzz playlist_reader_fuzz \
  playlist_manifest_fuzz update_vendor_docs_fuzz feedback_reply_fuzz

bash tests/packaging/package_test.sh
