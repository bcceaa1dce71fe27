#!/usr/bin/env bash
# Set-up for a fresh Debian machine, from the repository root or anywhere else.
#   tools/setup.sh engine   install what is missing, build (Release), start the engine
#   tools/setup.sh test     install what is missing, build and run every test: the Release suite,
#                           then the whole suite again under AddressSanitizer + UBSan, then the
#                           threaded tests under ThreadSanitizer, then the Windows build
#                           (MinGW-w64) and its tests under Wine
# KESTRUNE_JOBS sets how many compilers and tests run at once (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  engine|test) ;;
  *) echo "usage: tools/setup.sh engine|test" >&2; exit 2 ;;
esac

packages=(g++ cmake ninja-build libgtest-dev libfathom-dev)
[ "$mode" = test ] && packages+=(libbenchmark-dev g++-mingw-w64-x86-64-posix wine googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=${KESTRUNE_JOBS:-$(nproc)}

configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

if [ "$mode" = engine ]; then
  configure build
  ninja -C build -j "$jobs" kestrune >/dev/null
  exec ./build/kestrune
fi

export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure build
ninja -C build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 1500)

configure build-asan -DKESTRUNE_SANITIZE=address,undefined -DKESTRUNE_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build-asan -j "$jobs"
(cd build-asan && ctest -j "$jobs" --output-on-failure --timeout 1500)

# Under ThreadSanitizer only the tests that run several threads at once: their names hold
# "Concurrent".
configure build-tsan -DKESTRUNE_SANITIZE=thread -DKESTRUNE_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build-tsan -j "$jobs"
(cd build-tsan && ctest -j "$jobs" --output-on-failure --timeout 1500 -R Concurrent)

# The Windows program, cross-built, and its tests under Wine in a prefix of this run's own
# (created here, so its cost is part of the run; removed at the end).
configure build-windows --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64.cmake
ninja -C build-windows -j "$jobs"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# A server started here, with its output away from ctest's pipes, serves every test; otherwise
# the first test's Wine would start it holding that test's pipes open until the last one ends.
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1
(cd build-windows && ctest -j "$jobs" --output-on-failure --timeout 1500)

# The same search must give the same tree on both systems.
native=$(./build/kestrune bench)
windows=$(wine build-windows/kestrune.exe bench | tr -d '\r')
field() { sed -n "s/^$1\t:\t//p" <<<"$2"; }
echo "bench Linux:   nodes $(field Nodes "$native"), $(field NPS "$native") nps"
echo "bench Windows: nodes $(field Nodes "$windows"), $(field NPS "$windows") nps (under Wine)"
if [ "$(field Nodes "$native")" != "$(field Nodes "$windows")" ]; then
  echo "kestrune.exe bench searched a different tree" >&2
  exit 1
fi
echo "All tests passed."
