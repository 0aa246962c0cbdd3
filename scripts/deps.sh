#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need,
# only those that are missing; and runs the set-up steps quietly. Sourced by run.sh and test.sh.
set -euo pipefail

VELMARINDO_PACKAGES=(
    build-essential cmake clang-format python3
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n qt6-wayland
    libsqlite3-dev sqlite3 libbenchmark-dev
    fonts-dejavu-core fonts-urw-base35
    xvfb trayer xdotool imagemagick x11-utils
    dbus weston xwayland desktop-file-utils libglib2.0-bin
    qtkeychain-qt6-dev radicale xandikos cyrus-imapd cyrus-caldav sasl2-bin openssl
    at-spi2-core python3-pyatspi gnome-keyring curl orca
    libsm-dev libice-dev pkg-config tzdata man-db
)

# Where the steps' own output goes; shown only when a step fails.
VELMARINDO_LOGS=${VELMARINDO_LOGS:-build/logs}

# velmarindo_step <what> <log name> <command...>: one line for the step, the command's
# output into its log, and that log on the screen only when the command fails.
velmarindo_step() {
    local what=$1 log="$VELMARINDO_LOGS/$2.log"
    shift 2
    mkdir -p "$VELMARINDO_LOGS"
    echo "$what"
    if ! "$@" >"$log" 2>&1; then
        echo "Fehlgeschlagen: $what (Protokoll: $log)" >&2
        cat "$log" >&2
        return 1
    fi
}

velmarindo_apt() {
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "$@"
}

velmarindo_install_deps() {
    local missing=()
    for p in "${VELMARINDO_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    velmarindo_step "Installiere ${missing[*]} …" apt velmarindo_apt "${missing[@]}"
}

velmarindo_jobs() {
    nproc 2>/dev/null || echo 2
}
