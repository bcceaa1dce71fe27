#!/usr/bin/env bash
# The release set ("make release"): the engine for Linux and for Windows, each for two levels of
# x86-64 CPU, built from this tree into release/:
#   kestrune-<version>-linux-x86-64-v2        kestrune-<version>-windows-x86-64-v2.exe
#   kestrune-<version>-linux-x86-64-v3        kestrune-<version>-windows-x86-64-v3.exe
# v2 (-march=x86-64-v2: popcnt, SSE4.2) runs on nearly every 64-bit PC; v3 (-march=x86-64-v3:
# AVX2, BMI1/2, FMA) needs a CPU from about 2015 on and looks slider attacks up with pext. Every
# program probes tablebases with the prober built from Debian's source package of Fathom
# (tools/fathom_source.sh) into the program itself, so that it runs where no Fathom library is
# installed: the Windows programs are linked statically, the Linux ones need the C library alone
# (the C++ runtime linked in). Each binary is checked: pext instructions in v3 only, the Linux
# ones asking for no shared library but the C library's, and "bench" (under Wine for the .exe
# files) must print the signature of tools/bench_nodes. Needs the packages of "tools/setup.sh
# test" (Wine only for the Windows programs).
# Usage: tools/release.sh [JOBS [SYSTEMS]]   SYSTEMS: "linux windows" (the default), or one of them
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
systems=${2:-linux windows}
version=$(sed -n 's/^inline constexpr std::string_view version = "\(.*\)";$/\1/p' uci/uci.h)
[ -n "$version" ] || { echo "release: no version in uci/uci.h" >&2; exit 1; }
expected=$(grep -v '^#' tools/bench_nodes | tr -d '[:space:]')
fathom_source=$(tools/fathom_source.sh build-fathom-source)
mkdir -p release

# Wine for the Windows benches, in a prefix of this run's own unless one is given.
if [[ " $systems " == *" windows "* ]]; then
  if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-wine.XXXXXX")
    trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  fi
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The server and the prefix's set-up first, with their output away from the benches' pipes
  # (processes they leave running would hold those open).
  wineserver -p >/dev/null 2>&1
  wineboot -i >/dev/null 2>&1
fi

# The shared libraries a Linux program may ask for: the C library's own (libc, libm, the loader).
only_c_library() {
  local needed
  needed=$(objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }' |
           grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' || true)
  [ -z "$needed" ] || { echo "$1: needs shared libraries beyond the C library: $needed" >&2; return 1; }
}

# Whether this CPU runs x86-64-v3 code (to bench those builds here).
runs_v3() {
  local flag
  for flag in avx2 bmi1 bmi2 fma movbe f16c abm; do
    grep -qw "$flag" /proc/cpuinfo || return 1
  done
}

failed=0
for os in $systems; do
  for level in v2 v3; do
    name=kestrune-$version-$os-x86-64-$level
    dir=build-release/$os-x86-64-$level
    options=(-DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_TOOLS=OFF
             -DKESTRUNE_NATIVE=OFF "-DCMAKE_CXX_FLAGS=-march=x86-64-$level"
             "-DKESTRUNE_FATHOM_SOURCE=$fathom_source")
    [ "$level" = v3 ] && options+=(-DKESTRUNE_PEXT=ON) || options+=(-DKESTRUNE_PEXT=OFF)
    if [ "$os" = windows ]; then
      options+=(--no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64.cmake)
      out=release/$name.exe objdump=x86_64-w64-mingw32-objdump run=(wine)
    else
      # The C++ runtime inside the program: a Linux of another age or distribution may have
      # another libstdc++, or none.
      options+=("-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc")
      out=release/$name objdump=objdump run=()
    fi
    cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
    ninja -C "$dir" -j "$jobs" kestrune >/dev/null
    cp "$dir/kestrune$([ "$os" = windows ] && echo .exe)" "$out"

    [ "$os" = linux ] && { only_c_library "$out" || failed=1; }
    pext=$("$objdump" -d "$out" | grep -cw pext || true)
    if [ "$level" = v3 ] && [ "$pext" -eq 0 ]; then
      echo "$out: no pext instruction in a v3 build" >&2; failed=1
    elif [ "$level" = v2 ] && [ "$pext" -ne 0 ]; then
      echo "$out: pext instructions in a v2 build" >&2; failed=1
    fi
    if [ "$level" = v3 ] && ! runs_v3; then
      echo "$out: built; not benched, this CPU lacks x86-64-v3" >&2; failed=1
      continue
    fi
    bench=$("${run[@]}" "$out" bench | tr -d '\r')
    nodes=$(sed -n 's/^Nodes\t:\t//p' <<<"$bench")
    nps=$(sed -n 's/^NPS\t:\t//p' <<<"$bench")
    if [ "$nodes" != "$expected" ]; then
      echo "$out: bench searched ${nodes:-no} nodes, tools/bench_nodes records $expected" >&2
      failed=1
    else
      echo "$out: bench $nodes nodes ($nps nps$([ "$os" = windows ] && echo ", under Wine")), pext instructions: $pext"
    fi
  done
done
exit "$failed"
