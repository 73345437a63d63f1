#!/usr/bin/env bash
# Sets up, builds and runs Vizara on Debian 12.
#   tools/build.sh run     install packages, build the program alone (build-run/), start it
#   tools/build.sh test    install packages, build, run the tests (plain, under AddressSanitizer
#                          and UndefinedBehaviorSanitizer, and under ThreadSanitizer)
#   tools/build.sh bench   install packages, build optimised, run the benchmarks
#   tools/build.sh package install packages, build the Debian package build-package/vizara_*.deb
# VIZARA_TEST_DATA names the face data folder (default: ../shared/data beside the project).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MODE=${1:-run}
JOBS=$(nproc)
DATA=${VIZARA_TEST_DATA:-$ROOT/../shared/data}

PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libopencv-dev opencv-data qt6-base-dev libgl-dev libv4l-dev
          qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libsqlite3-dev fonts-noto-cjk
          desktop-file-utils appstream dpkg-dev)
# npm fetches the face-embedding model. A machine whose Node.js comes from elsewhere has an
# npm of its own, which Debian's package would conflict with.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {  # dir, extra cmake args...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -DVIZARA_TEST_DATA="$DATA" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS" ${TARGET:+--target "$TARGET"}
}

install_packages
case "$MODE" in
    run)
        # Only the program and the libraries it links, in a tree of its own: no tests or
        # benchmarks to build first. Configuring puts the face model into build-run/model,
        # where the program started from this tree finds it.
        TARGET=Vizara configure_and_build build-run -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_TESTING=OFF -DVIZARA_BENCHMARKS=OFF
        exec build-run/Vizara/Vizara
        ;;
    test)
        configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        ctest --test-dir build --output-on-failure -j "$JOBS"
        echo "== Sanitized build (AddressSanitizer + UndefinedBehaviorSanitizer)"
        configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVIZARA_SANITIZE=ON -DVIZARA_BENCHMARKS=OFF
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --test-dir build-asan --output-on-failure -j "$JOBS"
        echo "== The whole suite under ThreadSanitizer"
        # Every test program, since any library may come to be called from a worker; the
        # suppressions cover what lies inside uninstrumented libraries, and the first report
        # ends the test.
        configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIZARA_SANITIZE=thread \
            -DVIZARA_BENCHMARKS=OFF
        TSAN_OPTIONS="suppressions=$ROOT/tools/tsan.supp:halt_on_error=1" \
            ctest --test-dir build-tsan --output-on-failure -j "$JOBS"
        ;;
    bench)
        configure_and_build build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
        shift || true
        build-bench/vizara_bench "$@"
        # The program's workflows, on the shared libraries as the program runs them.
        if [ -x build-bench/Vizara/Vizara_bench ]; then
            QT_QPA_PLATFORM=offscreen VIZARA_TEST_DATA="$DATA" build-bench/Vizara/Vizara_bench "$@"
        fi
        ;;
    package)
        # Only what the package holds: no tests or benchmarks to build first.
        configure_and_build build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
            -DBUILD_TESTING=OFF -DVIZARA_BENCHMARKS=OFF
        (cd build-package && cpack -G DEB)
        ;;
    *)
        echo "usage: $0 run|test|bench|package" >&2
        exit 2
        ;;
esac
