#!/usr/bin/env bash
# Debian's source package of Fathom, for the builds that compile the prober themselves (Windows;
# see tools/fathom_from_source.cmake):
#   tools/fathom_source.sh DIR
# unpacks it under DIR with "apt-get source fathom" unless it is there already, and prints the
# folder of the package (DIR/fathom-<version>). It comes from the archive of the machine's own
# apt sources: when they have no deb-src entry, one is added for the suites of the machine's deb
# entries (/etc/apt/sources.list.d/kestrune-deb-src.sources, or .list for one-line entries), and
# the package lists are updated. Needs root (or sudo) for that, and dpkg-dev for apt-get source.
set -euo pipefail

dir=${1:?usage: tools/fathom_source.sh DIR}
mkdir -p "$dir"

unpacked() {
  local d
  for d in "$dir"/fathom-*/; do
    [ -f "$d/debian/rules" ] && [ -f "$d/src/tbprobe.c" ] && { echo "${d%/}"; return 0; }
  done
  return 1
}
if found=$(unpacked); then
  echo "$found"
  exit 0
fi

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# Where apt reads its sources (/etc/apt/sources.list.d/ and /etc/apt/sources.list by default).
parts=/etc/apt/sources.list.d/ list=/etc/apt/sources.list
eval "$(apt-config shell parts Dir::Etc::sourceparts/d list Dir::Etc::sourcelist/f)"
parts=${parts%/}
shopt -s nullglob
deb822=("$parts"/*.sources)
oneline=("$parts"/*.list)
[ -f "$list" ] && oneline+=("$list")

has_source_record() { apt-cache showsrc fathom 2>/dev/null | grep -q '^Package: fathom$'; }

# Whether any enabled entry already asks for sources.
has_deb_src() {
  if ((${#deb822[@]})) &&
     awk 'BEGIN { RS = ""; FS = "\n"; found = 1 }
          { types = ""; enabled = 1
            for (i = 1; i <= NF; i++) {
              if ($i ~ /^Types:/) types = " " substr($i, 7) " "
              if (tolower($i) ~ /^enabled:[ \t]*no/) enabled = 0
            }
            if (enabled && types ~ /[ \t]deb-src[ \t]/) found = 0 }
          END { exit found }' "${deb822[@]}"; then
    return 0
  fi
  ((${#oneline[@]})) && grep -qsE '^[[:space:]]*deb-src[[:space:]]' "${oneline[@]}"
}

# The machine's deb entries as deb-src entries: the same archives, suites, components and keys.
add_deb_src() {
  if ((${#deb822[@]})); then
    awk 'BEGIN { RS = ""; FS = "\n" }
         { out = ""; binary = 0; enabled = 1
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^[ \t]*#/) continue
             if ($i ~ /^Types:/) {
               if ((" " substr($i, 7) " ") ~ /[ \t]deb[ \t]/) binary = 1
               out = out "Types: deb-src\n"
             } else out = out $i "\n"
             if (tolower($i) ~ /^enabled:[ \t]*no/) enabled = 0
           }
           if (binary && enabled) printf "%s\n", out }' "${deb822[@]}" |
      "${sudo[@]}" tee "$parts/kestrune-deb-src.sources" >/dev/null
  fi
  if ((${#oneline[@]})); then
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "${oneline[@]}" |
      "${sudo[@]}" tee "$parts/kestrune-deb-src.list" >/dev/null
  fi
}

if ! has_source_record; then
  if ! has_deb_src; then
    echo "fathom_source: no deb-src entry in $parts or $list; adding one for the machine's deb suites" >&2
    add_deb_src
  fi
  "${sudo[@]}" apt-get update >&2
  if ! has_source_record; then
    echo "fathom_source: no source package \"fathom\" in the machine's apt sources" >&2
    exit 1
  fi
fi
(cd "$dir" && apt-get source fathom) >&2
unpacked || { echo "fathom_source: apt-get source fathom left no package in $dir" >&2; exit 1; }
