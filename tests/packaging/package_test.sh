#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it: lintian finds no errors, its
# dependencies hold on this machine, dpkg installs it into a scratch root where every file
# belongs to the package and the program answers --version, and purging it leaves nothing.
# Then the per-user install (scripts/install-user.sh) from the same build, into a scratch home,
# and its --uninstall.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }

bash scripts/package.sh >/dev/null
version=$(nodisplay build-release/app/velmora --version)
version=${version#velmora }
deb="build-release/velmora_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"

# --- The package's fields and lintian.
[ "$(dpkg-deb -f "$deb" Package)" = velmora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in ffmpeg libvlc5 vlc-plugin-base vlc-plugin-video-output libqt6widgets6 libc6; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
# dpkg-checkbuilddeps judges a relation string against the packages installed here.
mkdir -p "$tmp/deps/debian"
printf 'Source: velmora\n\nPackage: velmora\nArchitecture: any\n' >"$tmp/deps/debian/control"
(cd "$tmp/deps" && dpkg-checkbuilddeps -d "$depends") || fail "Depends do not hold here: $depends"
lintian --fail-on error "$deb" || fail "lintian reports errors"

# --- Install into a scratch root, with a dpkg database of its own.
root="$tmp/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates"
touch "$admin/status"
rootdpkg() { dpkg --root="$root" --log=/dev/null "$@"; }
# The scratch root has none of the dependencies, which were checked above.
rootdpkg --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i"
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' velmora)" = "install ok installed" ] ||
  fail "not installed"

# Everything in the root but the database and the folders that hold it.
in_root() {
  (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print) | sed 's|^\.||' |
    grep -vx -e '' -e /var -e /var/lib | LC_ALL=C sort || true
}
owned=$(rootdpkg -L velmora | grep -vx '/\.' | LC_ALL=C sort)
present=$(in_root)
[ "$owned" = "$present" ] || fail "files in the root and files of the package differ:
$(diff <(echo "$owned") <(echo "$present"))"
echo "$present" | grep -qx /usr/lib/velmora/updater || fail "no updater in the program folder"
# The package alone marks its program folder as the package manager's (no self-update there).
echo "$present" | grep -qx /usr/lib/velmora/package-managed || fail "no package marker"

installed=$(nodisplay "$root/usr/bin/velmora" --version) || fail "the installed program does not start"
[ "$installed" = "velmora $version" ] || fail "the installed program says '$installed'"

rootdpkg --purge velmora >/dev/null 2>&1 || fail "dpkg --purge"
left=$(in_root)
[ -z "$left" ] || fail "purging left: $left"

# --- The per-user install into a scratch home, from the same build.
home="$tmp/home"
mkdir -p "$home"
HOME=$home bash scripts/install-user.sh >/dev/null
local="$home/.local"
[ -w "$local/lib/velmora" ] && [ -O "$local/lib/velmora" ] || fail "the program folder is not the user's"
[ "$(readlink "$local/bin/velmora")" = "../lib/velmora/velmora" ] || fail "no link in ~/.local/bin"
[ ! -e "$local/lib/velmora/package-managed" ] || fail "the per-user install carries the package marker"
grep -qxF "Exec=$local/bin/velmora %u" "$local/share/applications/velmora.desktop" ||
  fail "the menu entry starts $(grep ^Exec= "$local/share/applications/velmora.desktop")"
[ -f "$local/share/icons/hicolor/48x48/apps/velmora.png" ] || fail "no icon"
installed=$(cd / && HOME=$home nodisplay "$local/bin/velmora" --version)
[ "$installed" = "velmora $version" ] || fail "the per-user program says '$installed'"
# What the program fetches itself into its folder goes with it.
touch "$local/lib/velmora/ffmpeg"

HOME=$home bash scripts/install-user.sh --uninstall >/dev/null
# Only the menu's shared caches, which no longer name Velmora, may stay.
left=$(cd "$home" && find . \( -type f -o -type l \) -not -name mimeinfo.cache -not -name icon-theme.cache)
[ -z "$left" ] || fail "the per-user uninstall left: $left"
! grep -rqs velmora "$local/share/applications" || fail "a menu cache still names velmora"
code=0
HOME=$home bash scripts/install-user.sh --uninstall 2>/dev/null || code=$?
[ "$code" = 1 ] || fail "uninstalling twice exits with $code"

cd "$repo"
echo "package OK: $deb"
