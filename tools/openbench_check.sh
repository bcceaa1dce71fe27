#!/usr/bin/env bash
# Builds the engine as an OpenBench worker does and checks what the worker would read from it:
# "make -j EXE=<tmp>/kestrune-ob" in the repository root (a build folder of its own, so the tree
# stays clean and the build starts from nothing), then "<binary> bench" from another directory
# with standard output and error merged, within 60 s, read by the worker's rule: every run of
# characters other than letters, digits and blanks becomes one blank, and from the last line
# upwards the first line matching "N nodes", "nodes N" or "nodes searched N" (any case) gives the
# signature, likewise "N nps" or "nps N" the speed. The signature must be tools/bench_nodes',
# and the options Hash and Threads must exist.
#   tools/openbench_check.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
root=$PWD

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-ob.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
exe="$tmp/kestrune-ob"
started=$(date +%s)
if ! make -j -C "$root" EXE="$exe" BUILD_DIR="$tmp/build" JOBS="$jobs" >"$tmp/make.log" 2>&1; then
  cat "$tmp/make.log" >&2
  echo "openbench: make EXE=$exe failed" >&2
  exit 1
fi
built=$(( $(date +%s) - started ))
if [ ! -x "$exe" ]; then
  echo "openbench: make left no program at $exe" >&2
  exit 1
fi

mkdir "$tmp/elsewhere"
status=0
output=$(cd "$tmp/elsewhere" && timeout 60 "$exe" bench 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$output" >&2
  echo "openbench: bench from another directory failed (status $status; 124: over 60 s)" >&2
  exit 1
fi

# The worker's reading of the output.
read -r bench nps < <(printf '%s\n' "$output" | awk '
  { lines[NR] = $0 }
  END {
    bench = ""; nps = ""
    for (i = NR; i >= 1; i--) {
      line = lines[i]
      gsub(/[^a-zA-Z0-9 ]+/, " ", line)
      line = toupper(line)
      if (bench == "" && match(line, /[0-9]+ NODES|NODES +[0-9]+|NODES SEARCHED +[0-9]+/)) {
        bench = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", bench)
      }
      if (nps == "" && match(line, /[0-9]+ NPS|NPS +[0-9]+/)) {
        nps = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", nps)
      }
    }
    print (bench == "" ? "none" : bench), (nps == "" ? "none" : nps)
  }')

expected=$(grep -v '^#' tools/bench_nodes | tr -d '[:space:]')
if [ "$bench" != "$expected" ]; then
  printf '%s\n' "$output" >&2
  echo "openbench: the bench reads as $bench nodes, tools/bench_nodes records $expected" >&2
  exit 1
fi
if [ "$nps" = none ]; then
  echo "openbench: the bench output has no speed line" >&2
  exit 1
fi
# End of input, not "quit": "quit" acts at once and may cut the answer to "uci" short.
options=$(printf 'uci\n' | "$exe")
for option in Hash Threads; do
  if ! grep -q "^option name $option " <<<"$options"; then
    echo "openbench: the engine has no $option option" >&2
    exit 1
  fi
done
echo "openbench: make EXE=... built in ${built} s; bench from another directory: $bench nodes, $nps nps"
