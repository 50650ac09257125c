#!/usr/bin/env bash
# Builds Velmora in Release into build-release/, the one build that the Debian package
# (scripts/package.sh) and the per-user install (scripts/install-user.sh) are made from.
# Arguments are handed to CMake's configure step, e.g. -DVELMORA_VENDOR_ORIGIN=https://host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

# The dates in the metainfo, the manual page and the changelog are those of the last commit.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
# Debian's hardening flags, as dpkg-buildpackage hands them to a package build. CMake takes them
# when it first configures the folder.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF "$@" >/dev/null
cmake --build build-release -j"$(nproc)"
