#!/usr/bin/env bash
# Installs what is missing, builds, makes a ready data folder and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
velmarindo_install_deps
velmarindo_step "Konfiguriere …" configure \
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The build lays out build/data when it is missing; an existing one is never touched.
velmarindo_step "Baue Velmarindo …" build \
    cmake --build build -j "$(velmarindo_jobs)" --target velmarindo velmarindo-data velmarindo-icons
echo "Starte Velmarindo …"
exec ./build/velmarindo "$@"
