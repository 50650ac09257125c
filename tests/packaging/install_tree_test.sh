#!/usr/bin/env bash
# Installs a build into a fresh prefix (with a blank in its path) and checks the tree: the files
# and the link, the desktop entry, metainfo and manual page as their validators read them, and
# that the installed program answers --version and --help without a display.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/my prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"

expected="bin/velmora
lib/velmora/updater
lib/velmora/velmora
share/applications/velmora.desktop
share/doc/velmora/changelog.gz
share/doc/velmora/copyright
share/icons/hicolor/128x128/apps/velmora.png
share/icons/hicolor/16x16/apps/velmora.png
share/icons/hicolor/256x256/apps/velmora.png
share/icons/hicolor/32x32/apps/velmora.png
share/icons/hicolor/48x48/apps/velmora.png
share/icons/hicolor/64x64/apps/velmora.png
share/icons/hicolor/scalable/apps/velmora.svg
share/man/man1/velmora.1.gz
share/metainfo/io.velmora.Velmora.metainfo.xml"
actual=$(find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual"))"

# The program folder holds both programs; bin/ only a relative link to the real file.
[ "$(readlink bin/velmora)" = "../lib/velmora/velmora" ] || fail "bin/velmora is not the link"
for program in lib/velmora/velmora lib/velmora/updater; do
  [ -f "$program" ] && [ ! -L "$program" ] && [ -x "$program" ] || fail "$program is not a program"
done
for dir in lib/velmora share/doc/velmora share/icons/hicolor/64x64/apps; do
  [ "$(stat -c %a "$dir")" = 755 ] || fail "$dir has mode $(stat -c %a "$dir")"
done
for size in 16 32 48 64 128 256; do
  file -b "share/icons/hicolor/${size}x${size}/apps/velmora.png" | grep -q "^PNG image data, $size x $size," ||
    fail "the ${size}x$size icon is $(file -b "share/icons/hicolor/${size}x${size}/apps/velmora.png")"
done

# Answers without a display, through the link.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY bin/velmora --version) || fail "--version failed"
[[ "$version" =~ ^velmora\ [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
version=${version#velmora }
env -u DISPLAY -u WAYLAND_DISPLAY bin/velmora --help | head -1 | grep -qx "Usage: velmora \[INPUT\]" ||
  fail "--help"
code=0
env -u DISPLAY -u WAYLAND_DISPLAY bin/velmora --no-such-option 2>/dev/null || code=$?
[ "$code" = 2 ] || fail "an unknown option exits with $code"

# The menu entry starts the installed link by its full path, quoted for the blank, and opens
# playlists and transport streams, local or by address.
desktop=share/applications/velmora.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qxF "Exec=\"$prefix/bin/velmora\" %u" "$desktop" || fail "$(grep ^Exec= "$desktop")"
# Its action opens a video in the clip editor.
grep -qxF "Exec=\"$prefix/bin/velmora\" --clip %f" "$desktop" || fail "$(grep ^Exec= "$desktop")"
grep -qxF "Name=Cut with Velmora" "$desktop" || fail "no action \"Cut with Velmora\""
grep -qxF "MimeType=application/vnd.apple.mpegurl;application/x-mpegurl;audio/x-mpegurl;video/mp2t;" \
  "$desktop" || fail "$(grep ^MimeType= "$desktop")"

metainfo=share/metainfo/io.velmora.Velmora.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"/>" "$metainfo" ||
  fail "the metainfo has no release $version"
grep -q "<image>https://.*/main-window.png</image>" "$metainfo" || fail "the metainfo has no screenshot"

manual=share/man/man1/velmora.1.gz
gzip -t "$manual" || fail "the manual page is not gzip"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
zcat "$manual" | grep -q "^\.TH VELMORA 1 .* \"Velmora $version\"" || fail "the manual page has no version"
echo "install tree OK"
