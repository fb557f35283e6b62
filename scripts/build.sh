#!/usr/bin/env bash
# Configures and builds one of the project's builds.
#   scripts/build.sh release   optimised (RelWithDebInfo) build in build/release
#   scripts/build.sh test      ASan+UBSan test build in build/test
#   scripts/build.sh tsan      ThreadSanitizer test build in build/tsan
#   scripts/build.sh fuzz      clang libFuzzer build in build/fuzz
# After the kind: arguments that start with "-" go to CMake's configure step
# (e.g. -DWF_BUILD_BENCH=OFF), others name the targets to build (default: all).
# WF_BUILD_DIR overrides the build directory (relative to the checkout).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
shift || true
jobs="${WF_JOBS:-$(nproc)}"

case "$kind" in
  release) dir=build/release; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWF_BUILD_BENCH=ON) ;;
  test)    dir=build/test;    args=(-DCMAKE_BUILD_TYPE=Debug -DWF_SANITIZE=ON -DWF_SYSTEM_ALLOC=ON -DWF_GC_VERIFY=ON) ;;
  tsan)    dir=build/tsan;    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSAN=ON -DWF_SYSTEM_ALLOC=ON) ;;
  fuzz)    dir=build/fuzz;    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DWF_SYSTEM_ALLOC=ON -DWF_BUILD_TESTS=OFF
                                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
dir="${WF_BUILD_DIR:-$dir}"

targets=()
for a in "$@"; do
  if [[ "$a" == -* ]]; then args+=("$a"); else targets+=(--target "$a"); fi
done

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
cmake -S "$root" -B "$root/$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$root/$dir" -j "$jobs" "${targets[@]}"
