#!/usr/bin/env bash
# Builds the engine as an OpenBench worker does and checks what the worker would read from it:
# "make -j EXE=<tmp>/kestrune-ob" in the repository root (a build folder of its own, so the tree
# stays clean and the build starts from nothing), then "<binary> bench" from another directory
# with standard output and error merged, within 60 s, read by the worker's rule: every run of
# characters other than letters, digits and blanks becomes one blank, and from the last line
# upwards the first line matching "N nodes", "nodes N" or "nodes searched N" (any case) gives the
# signature, likewise "N nps" or "nps N" the speed. The signature must be tools/bench_nodes',
# and the options Hash and Threads must exist. Then genfens as the worker asks for openings:
# "<binary> 'genfens 25 seed S book None' quit" for four seeds and once with a book (Books/x.epd,
# made from tests/data/games_sample.fen, a path relative to the working directory as the worker
# gives it), each within 60 s; the worker's reading: the lines that start with
# "info string genfens ", the rest a FEN of six fields whose two counters are numbers, turned into
# the EPD "<four fields> hmvc N; fmvn M;". Each run must give 25 distinct positions, the same
# again for the same seed, and each position must load with a legal move ("go perft 1").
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

# genfens, read as the worker reads it: prints the EPD lines, fails on a line it cannot convert.
genfens_epd() {
  local args=$1 output status=0
  output=$(cd "$tmp/elsewhere" && timeout 60 "$exe" "$args" quit 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$output" >&2
    echo "openbench: \"$args\" failed (status $status; 124: over 60 s)" >&2
    return 1
  fi
  printf '%s\n' "$output" | awk -v args="$args" '
    index($0, "info string genfens ") != 1 { next }
    {
      fen = substr($0, length("info string genfens ") + 1)
      n = split(fen, f, " ")
      if (n != 6 || f[5] !~ /^[0-9]+$/ || f[6] !~ /^[0-9]+$/) {
        print "openbench: \"" args "\" gave a line the worker cannot convert: " $0 > "/dev/stderr"
        bad = 1; exit 1
      }
      printf "%s %s %s %s hmvc %d; fmvn %d;\n", f[1], f[2], f[3], f[4], f[5], f[6]
    }
    END { exit bad }'
}

mkdir "$tmp/elsewhere/Books"
# A small book: the opening positions of the sample games, some with counters, some without.
awk -F';' 'kept < 200 { n = split($1, f, " "); if (n == 6 && f[6] + 0 <= 20) { kept++
    if (NR % 2) print f[1], f[2], f[3], f[4]; else print $1 } }' tests/data/games_sample.fen \
  >"$tmp/elsewhere/Books/x.epd"
all_fens=""
genfens_runs=0
for request in "genfens 25 seed 1 book None" "genfens 25 seed 2 book None" \
               "genfens 25 seed 3 book None" "genfens 25 seed 1234567890123 book None " \
               "genfens 25 seed 7 book Books/x.epd"; do
  epd=$(genfens_epd "$request") || exit 1
  again=$(genfens_epd "$request") || exit 1
  lines=$(printf '%s\n' "$epd" | grep -c . || true)
  distinct=$(printf '%s\n' "$epd" | awk '{ print $1, $2, $3, $4 }' | sort -u | grep -c . || true)
  if [ "$lines" -ne 25 ] || [ "$distinct" -ne 25 ]; then
    printf '%s\n' "$epd" >&2
    echo "openbench: \"$request\" gave $lines lines, $distinct distinct positions, not 25" >&2
    exit 1
  fi
  if [ "$epd" != "$again" ]; then
    echo "openbench: \"$request\" gave other lines the second time" >&2
    exit 1
  fi
  all_fens+=$(printf '%s\n' "$epd" | awk '{ print $1, $2, $3, $4, $6 + 0, $8 + 0 }')$'\n'
  genfens_runs=$((genfens_runs + 1))
done
# Every position loads and has a legal move: one "Nodes searched" line above 0 per position.
perft=$(printf '%s' "$all_fens" | awk 'NF { print "position fen " $0; print "go perft 1" }' \
  | "$exe" 2>&1)
loaded=$(printf '%s\n' "$perft" | grep -c '^Nodes searched: [1-9]' || true)
if [ "$loaded" -ne $((genfens_runs * 25)) ] || grep -q '^info string' <<<"$perft"; then
  printf '%s\n' "$perft" | grep '^info string' >&2 || true
  echo "openbench: $loaded of $((genfens_runs * 25)) genfens positions load with a legal move" >&2
  exit 1
fi
echo "openbench: make EXE=... built in ${built} s; bench from another directory: $bench nodes, $nps nps;" \
     "genfens: $genfens_runs runs of 25 distinct positions, each loaded with a legal move"
