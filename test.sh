#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors and runs
# every test: the normal build, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The include layers are checked as a test (include_layers).
# One line per step; each step's own output is in build/logs and shown when the step fails.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
velmarindo_install_deps
jobs=$(velmarindo_jobs)

# run_tests <what> <log name> <ctest arguments...>: the closing count of ctest stays on the
# screen, the failing tests' output too.
run_tests() {
    local what=$1 log=$2
    shift 2
    velmarindo_step "$what" "$log" ctest --output-on-failure -j "$jobs" "$@"
    grep -E '^[0-9]+% tests passed' "$VELMARINDO_LOGS/$log.log"
}

check_format() {
    find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
        xargs -0 clang-format --dry-run -Werror
}

velmarindo_step "Prüfe die Formatierung …" format check_format
velmarindo_step "Konfiguriere …" configure \
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARINDO_WERROR=ON
velmarindo_step "Baue …" build cmake --build build -j "$jobs"
run_tests "Teste …" test --test-dir build

if [ "${VELMARINDO_SKIP_SANITIZE:-0}" != 1 ]; then
    velmarindo_step "Konfiguriere mit Sanitizern …" configure-sanitize \
        cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMARINDO_SANITIZE=ON \
        -DVELMARINDO_WERROR=ON
    velmarindo_step "Baue mit Sanitizern …" build-sanitize cmake --build build-sanitize -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
        run_tests "Teste mit Sanitizern …" test-sanitize --test-dir build-sanitize -LE desktop
fi
