#!/usr/bin/env bash
# Removes what `cmake --install build --prefix PREFIX` put there (PREFIX: ~/.local when not
# given): the program's folder but its data, the two commands, the launcher, the icons, the
# AppStream file, the manual pages, and the autostart copy in ~/.config/autostart when it
# starts this install. The data folder PREFIX/lib/velmarindo/data stays, unless --mit-daten.
#   scripts/uninstall-user.sh [--mit-daten] [PREFIX]
set -euo pipefail
with_data=0
if [ "${1:-}" = --mit-daten ]; then
    with_data=1
    shift
fi
prefix=${1:-$HOME/.local}
home=$prefix/lib/velmarindo
if [ ! -e "$home/velmarindo" ] && [ ! -L "$prefix/bin/velmarindo" ]; then
    echo "In „$prefix“ ist Velmarindo nicht installiert; es wurde nichts entfernt." >&2
    exit 1
fi
autostart=${XDG_CONFIG_HOME:-$HOME/.config}/autostart/velmarindo.desktop
if [ -f "$autostart" ] && grep -qF "$prefix/bin/velmarindo" "$autostart"; then
    rm -f "$autostart"
    echo "Entfernt: $autostart"
fi
for path in "$prefix/bin/velmarindo" "$prefix/bin/velmarindo-mkdb" \
    "$prefix/share/applications/velmarindo.desktop" \
    "$prefix/share/metainfo/org.velmarindo.velmarindo.metainfo.xml" \
    "$prefix/share/man/man1/velmarindo.1" "$prefix/share/man/man1/velmarindo-mkdb.1" \
    "$home/velmarindo" "$home/velmarindo-mkdb" "$home/velmarindo-autostart.desktop" \
    "$prefix"/share/icons/hicolor/*/apps/velmarindo.png; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f "$path"
        echo "Entfernt: $path"
    fi
done
if [ "$with_data" = 1 ]; then
    rm -rf "$home"
    echo "Entfernt: $home (mit den Daten)"
elif [ -d "$home/data" ]; then
    echo "Behalten: $home/data (Kontakte, ToDo-Liste, Einstellungen; --mit-daten entfernt sie)"
else
    rmdir "$home" 2>/dev/null || true
fi
