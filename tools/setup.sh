#!/usr/bin/env bash
# Set-up for a fresh Debian machine, from the repository root or anywhere else.
#   tools/setup.sh engine   install what is missing, build (Release), start the engine
#   tools/setup.sh test     install what is missing, build and run every test: the Release suite,
#                           then the whole suite again under AddressSanitizer + UBSan, then the
#                           threaded tests under ThreadSanitizer, then the Windows build
#                           (MinGW-w64, with the tablebase prober built from Debian's source
#                           package of Fathom) and its tests under Wine; after the Release suite
#                           it also builds with the root makefile as OpenBench does and checks
#                           that bench from another directory reads as the recorded signature
# Tests whose extra data (KESTRUNE_EXTRA_DATA, see the README) is absent are skipped and listed;
# with KESTRUNE_FORBID_SKIPS=1 (set by CI, which has all the data) a skipped test fails the run.
# KESTRUNE_JOBS sets how many compilers and tests run at once (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  engine|test) ;;
  *) echo "usage: tools/setup.sh engine|test" >&2; exit 2 ;;
esac

packages=(g++ make cmake ninja-build libgtest-dev libfathom-dev)
[ "$mode" = test ] && packages+=(libbenchmark-dev g++-mingw-w64-x86-64-posix wine googletest dpkg-dev)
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

# Runs the tests of build folder $1 (further arguments go to ctest), then lists the skipped ones
# with the reason each gave, read from ctest's JUnit report.
run_tests() {
  local dir=$1; shift
  local report="$PWD/$dir/ctest-junit.xml"
  rm -f "$report"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 1500 --output-junit "$report" "$@")
  if [ ! -s "$report" ]; then
    echo "no test report in $report: cannot tell which tests were skipped" >&2
    [ "${KESTRUNE_FORBID_SKIPS:-0}" = 1 ] && return 1
    return 0
  fi
  local skipped
  skipped=$(awk '
    /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); skip = 0; why = "" }
    /<skipped/ { skip = 1 }
    skip && why == "" && last ~ /: Skipped$/ { why = $0 }
    { last = $0 }
    /<\/testcase>/ && skip { print "  " name ": " why }
  ' "$report")
  [ -z "$skipped" ] && return 0
  echo "Skipped tests in $dir:"
  echo "$skipped"
  if [ "${KESTRUNE_FORBID_SKIPS:-0}" = 1 ]; then
    echo "skipped tests are not allowed here (KESTRUNE_FORBID_SKIPS=1): every test must run" >&2
    return 1
  fi
}

export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure build
ninja -C build -j "$jobs"
run_tests build

# The bench signature: a change that should leave the search alone must keep the node count
# recorded in tools/bench_nodes, and one that alters the search updates it on purpose.
expected=$(grep -v '^#' tools/bench_nodes | tr -d '[:space:]')
actual=$(./build/kestrune bench | awk -F'\t' '$1 == "Nodes" { print $3 }' || true)
if [ "$actual" != "$expected" ]; then
  echo "bench signature mismatch: build/kestrune bench searched ${actual:-no} nodes," \
       "tools/bench_nodes records $expected (update the file if the search changed on purpose)" >&2
  exit 1
fi
echo "bench signature: $actual nodes, as recorded"

# The build and bench as OpenBench's workers run them: the root makefile, and the bench from a
# directory that is not the repository's.
tools/openbench_check.sh "$jobs"

configure build-asan -DKESTRUNE_SANITIZE=address,undefined -DKESTRUNE_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build-asan -j "$jobs"
run_tests build-asan

# Under ThreadSanitizer only the tests that run several threads at once: their names hold
# "Concurrent".
configure build-tsan -DKESTRUNE_SANITIZE=thread -DKESTRUNE_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build-tsan -j "$jobs"
run_tests build-tsan -R Concurrent

# The Windows program, cross-built, and its tests under Wine in a prefix of this run's own
# (created here, so its cost is part of the run; removed at the end). Its tablebase prober is
# built from Debian's source package of Fathom (fetched with apt-get source into
# build-fathom-source the first time), as Debian builds the Linux library.
fathom_source=$(tools/fathom_source.sh build-fathom-source)
configure build-windows --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64.cmake \
  -DKESTRUNE_FATHOM_SOURCE="$fathom_source"
ninja -C build-windows -j "$jobs"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# A server started here, with its output away from ctest's pipes, serves every test; otherwise
# the first test's Wine would start it holding that test's pipes open until the last one ends.
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1
run_tests build-windows
# Each Windows test is a whole test program, so its skipped cases show only in its output.
skipped=$(grep -E '^\[  SKIPPED \] [A-Za-z0-9_/]+\.' build-windows/Testing/Temporary/LastTest.log || true)
if [ -n "$skipped" ]; then
  echo "Skipped tests in build-windows:"
  echo "$skipped"
  if [ "${KESTRUNE_FORBID_SKIPS:-0}" = 1 ]; then
    echo "skipped tests are not allowed here (KESTRUNE_FORBID_SKIPS=1): every test must run" >&2
    exit 1
  fi
fi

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
