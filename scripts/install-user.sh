#!/usr/bin/env bash
# Installs Velmora for the user who runs it, into ~/.local: the program folder ~/.local/lib/velmora
# (the user's own, so the program can bring itself and its components up to date there), the
# link ~/.local/bin/velmora, the menu entry, icons, metainfo and manual page in ~/.local/share.
#   bash scripts/install-user.sh [CMake configure arguments]   build in Release and install
#   bash scripts/install-user.sh --uninstall                   remove what was installed
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="$HOME/.local"
program_dir="$prefix/lib/velmora"
# The list of installed files, kept in the program folder for --uninstall.
manifest="$program_dir/install_manifest.txt"

refresh_menus() {
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$prefix/share/applications" || true
  fi
  # An icon cache that exists is kept current; none is made where there was none.
  if [ -f "$prefix/share/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$prefix/share/icons/hicolor" || true
  fi
}

if [ "${1:-}" = "--uninstall" ]; then
  if [ ! -f "$manifest" ]; then
    echo "Velmora is not installed in $prefix." >&2
    exit 1
  fi
  while IFS= read -r file; do rm -f -- "$file"; done <"$manifest"
  # The program folder also holds what the program fetched itself (ffmpeg, the vlc folder).
  rm -rf -- "$program_dir" "$prefix/share/doc/velmora"
  refresh_menus
  echo "Velmora is removed from $prefix."
  exit 0
fi

bash scripts/build-release.sh "$@"
cmake --install build-release --prefix "$prefix"
cp build-release/install_manifest.txt "$manifest"
refresh_menus
echo "Velmora is installed in $prefix; start it from the menu or with $prefix/bin/velmora."
