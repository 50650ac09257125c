#!/usr/bin/env bash
# Builds Velmora in Release and writes its Debian package, build-release/velmora_VERSION_ARCH.deb.
# Arguments are handed to CMake's configure step (see scripts/build-release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-release.sh "$@"
(cd build-release && cpack -G DEB)
