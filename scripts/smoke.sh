#!/usr/bin/env bash
# Plays the demo as scripts/run.sh does, with the optimised runner, headless
# for a few frames (FRAMES, default 30), writes the game's first frame as a
# PNG and checks that it shows something and that the demo printed its
# greeting; then plays back a recorded round to its final score. CI runs it
# after the test suite, so that a change that breaks scripts/run.sh does not
# land green.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/release/smoke"
rm -rf "$out"
mkdir -p "$out"
status=0
CI=1 FRAMES="${FRAMES:-30}" "$root/scripts/run.sh" -screenshot "$out/first_frame.png" >"$out/output.txt" 2>&1 ||
  status=$?
cat "$out/output.txt"
if [ "$status" -ne 0 ]; then
  echo "smoke: the demo ended with status $status" >&2
  exit 1
fi
if ! grep -q "Hello from the demo" "$out/output.txt"; then
  echo "smoke: the demo did not greet" >&2
  exit 1
fi
/usr/bin/python3 "$root/tools/check_screenshot.py" "$out/first_frame.png"
# A whole round as a person played it (tests/fixtures/demo/round.rec.gz): it
# reaches the score room and ends on the recorded Escape with its score.
gzip -dc "$root/tests/fixtures/demo/round.rec.gz" >"$out/round.rec"
status=0
XDG_DATA_HOME="$out/data" "$root/build/release/runner" -nowindow -nopacing -game "$root/build/release/demo/game.ios" \
  -playback "$out/round.rec" -frames 1500 >"$out/round.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q "^Final score: 15$" "$out/round.txt"; then
  cat "$out/round.txt"
  echo "smoke: the recorded round of the demo did not end with its score (status $status)" >&2
  exit 1
fi
echo "smoke: the demo played"
