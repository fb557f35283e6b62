#!/usr/bin/env bash
# Lists every include that points up the layer order (src/README.md); prints
# nothing and exits 0 when there is none.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(platform core value vm data runner world extension input graphics draw layers audio sequence physics particles
        skeleton net rollback debug shell)
status=0
for ((i = 0; i < ${#layers[@]}; ++i)); do
  lower=${layers[i]}
  [ -d "$lower" ] || continue
  higher=("${layers[@]:i+1}")
  pattern="#include \"\\($(IFS='|'; echo "${higher[*]}" | sed 's/|/\\|/g')\\)/"
  if grep -rn "$pattern" "$lower"; then status=1; fi
done
exit $status
