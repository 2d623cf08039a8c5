#!/usr/bin/env bash
# ./run.sh demo : install what is missing, build what the demo needs, run the demo host program
# ./run.sh test : install what is missing, build (g++), run every test, then again under ASan + UBSan (clang)
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need.
PACKAGES=(cmake ninja-build g++ clang file binutils libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev locales python3-impacket libssl-dev openssl libsqlite3-dev sqlite3)

setup() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    # A locale whose decimal separator is a comma: number formatting must not depend on it.
    if ! locale -a 2>/dev/null | grep -qi '^pl_PL\.utf-\?8$'; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo localedef -i pl_PL -f UTF-8 pl_PL.UTF-8
    fi
}

configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# One configuration of build/ for both commands: what the demo built, the test command reuses.
# No full debug information: it costs more build time than it gives in a test run (the sanitizer
# build keeps line tables for its reports).
RELEASE=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG")

jobs=$(($(nproc) * 2))

case "${1:-}" in
demo)
    setup
    configure build "${RELEASE[@]}"
    # The demo program and what it depends on (the simulator it starts, libnorrat and the libraries
    # it loads): no tests, no benchmarks.
    cmake --build build --target demo
    ./build/examples/demo
    ;;
test)
    setup
    configure build "${RELEASE[@]}"
    cmake --build build
    ctest --test-dir build -j"$jobs" --output-on-failure
    # The sanitizer build runs the tests again, compiled by clang: the tree keeps building with both
    # compilers at no extra cost. The benchmarks are built (and kept compiling) once, above.
    configure build-asan -DDL_SANITIZE=ON -DDL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
        -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
    cmake --build build-asan
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan -j"$jobs" --output-on-failure
    ;;
*)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
