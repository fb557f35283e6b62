#!/usr/bin/env bash
# Checks that the start-up stand-ins (Runner_StandInStep) are the true list of
# what is not built: the markers under src/ must be exactly the lines of
# tests/fixtures/standin_steps.txt, and no marker's subsystem symbol (a
# function or a class or struct of that name) may be defined under src/.
# Prints what is wrong and exits 1; prints nothing and exits 0 when all holds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fixture="$root/tests/fixtures/standin_steps.txt"
cd "$root/src"
status=0

in_src=$({ grep -rhoE 'Runner_StandInStep\("[^"]*"\)' --include='*.cpp' . || true; } | sed -E 's/.*\("(.*)"\)/\1/' | sort -u)
listed=$({ grep -vE '^(#|$)' "$fixture" || true; } | cut -d'|' -f1 | sort -u)
if [ "$in_src" != "$listed" ]; then
  echo "stand-in markers under src/ differ from $fixture:"
  diff <(echo "$listed") <(echo "$in_src") | sed -n 's/^[<>]/  &/p' || true
  echo "  (< only in the fixture, > only in src/)"
  status=1
fi

while IFS='|' read -r marker symbol; do
  [[ -z "$marker" || "$marker" == \#* ]] && continue
  # A definition: a function body at the start of a line (not a call, not a
  # declaration ending in ';'), or a class or struct of that name.
  head="^[A-Za-z_][^;(]*[ *&:]${symbol}(::[A-Za-z_]+)?\("
  if grep -rnE "${head}[^;]*$|${head}[^)]*\)[^;]*\{|^(class|struct) ${symbol}( |\{|$)" \
       --include='*.cpp' --include='*.h' . | grep -v 'startup_steps_standin'; then
    echo "the step \"$marker\" is still a stand-in, but ${symbol} is defined (above): call it in place of the marker"
    status=1
  fi
done < "$fixture"
exit $status
