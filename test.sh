#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors and runs
# every test: the normal build, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The include layers are checked as a test (include_layers).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
velmarindo_install_deps
jobs=$(velmarindo_jobs)

find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run -Werror

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARINDO_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${VELMARINDO_SKIP_SANITIZE:-0}" != 1 ]; then
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMARINDO_SANITIZE=ON \
        -DVELMARINDO_WERROR=ON >/dev/null
    cmake --build build-sanitize -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
        ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE desktop
fi
