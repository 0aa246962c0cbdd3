#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need,
# only those that are missing. Sourced by run.sh and test.sh.
set -euo pipefail

VELMARINDO_PACKAGES=(
    build-essential cmake clang-format python3
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n
    libsqlite3-dev sqlite3 libbenchmark-dev
    fonts-dejavu-core fonts-urw-base35
    xvfb trayer xdotool imagemagick x11-utils
)

velmarindo_install_deps() {
    local missing=()
    for p in "${VELMARINDO_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installiere fehlende Pakete: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

velmarindo_jobs() {
    nproc 2>/dev/null || echo 2
}
