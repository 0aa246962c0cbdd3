#!/usr/bin/env bash
# Builds the Debian package from this tree the Debian way (debian/, debhelper with CMake):
# velmarindo_<version>_<arch>.deb and its debug symbols (velmarindo-dbgsym_..._<arch>.deb)
# in OUT (default: build-deb/), then checks it with lintian, which must find no error.
# Installs what the package build needs first (through sudo when not root).
#   scripts/build-deb.sh [OUT]
# The version is CMake's project version, the day VELMARINDO_RELEASE_DATE beside it; both go
# into debian/changelog, written into a copy of the tree (the tree itself is not touched).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
out=$(realpath -m "${1:-build-deb}")
source scripts/deps.sh
VELMARINDO_LOGS=$out/logs

VELMARINDO_PACKAGES=(
    debhelper dpkg-dev fakeroot lintian appstream
    cmake qt6-base-dev libsqlite3-dev qtkeychain-qt6-dev
)
velmarindo_install_deps

version=$(sed -n 's/^project(Velmarindo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
day=$(sed -n 's/^set(VELMARINDO_RELEASE_DATE \([0-9-]*\))/\1/p' CMakeLists.txt)
[ -n "$version" ] && [ -n "$day" ] || {
    echo "Die Version oder ihr Datum steht nicht in CMakeLists.txt." >&2
    exit 1
}
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source=$work/velmarindo-$version
mkdir -p "$source"
# The tree as it is (also what is not committed yet), without builds and the repository.
tar -C "$tree" --exclude-vcs --exclude='./build*' --exclude='./.cache' -cf - . |
    tar -C "$source" -xf -
cat >"$source/debian/changelog" <<CHANGELOG
velmarindo ($version) unstable; urgency=medium

  * Version $version.

 -- $maintainer  $(LC_ALL=C date -u -R -d "$day 12:00")
CHANGELOG

# VELMARINDO_JOBS: fewer compilers than cores, on a machine shared with others.
jobs=${VELMARINDO_JOBS:-$(velmarindo_jobs)}
velmarindo_step "Baue das Paket velmarindo $version …" dpkg-buildpackage \
    env -C "$source" DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b
arch=$(dpkg --print-architecture)
changes=$work/velmarindo_${version}_${arch}.changes
mkdir -p "$out"
for deb in "$work"/*.deb; do cp "$deb" "$out/"; done

# Errors fail the build; the warnings and notes kept are named in the README.
velmarindo_step "Prüfe das Paket mit lintian …" lintian \
    lintian --fail-on error --info "$changes"
sed -n '/^[EWIP]: /p' "$VELMARINDO_LOGS/lintian.log"
echo "Paket: $out/velmarindo_${version}_${arch}.deb"
