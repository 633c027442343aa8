#!/usr/bin/env bash
# The program's stand-ins for the libraries it opens on first call must not be
# in its dynamic symbol table: there each would take the place of the real
# function for every library the process loads (libpulsecommon calls
# libsndfile, for one).
# Usage: program_keeps_its_stand_ins_test.sh PROGRAM
set -euo pipefail
program="$1"
exported="$(nm -D --defined-only "$program" | awk '{ print $NF }' | sort -u)"
sonames="$(readelf -p .orvane.on_demand "$program" | sed -n 's/^ *\[ *[0-9a-f]*\] *//p')"
[ -n "$sonames" ] || { echo "no libraries named in the program's .orvane.on_demand section"; exit 1; }
status=0
for soname in $sonames; do
  library="$(ldconfig -p | awk -v name="$soname" '$1 == name && !found { print $NF; found = 1 }')"
  [ -n "$library" ] || { echo "$soname: not found by ldconfig"; status=1; continue; }
  both="$(comm -12 <(echo "$exported") <(nm -D --defined-only "$library" | awk '{ print $NF }' | sort -u))"
  if [ -n "$both" ]; then
    echo "$soname: the program exports its functions:"
    echo "$both" | sed 's/^/  /'
    status=1
  else
    echo "$soname: none of its functions exported"
  fi
done
exit "$status"
