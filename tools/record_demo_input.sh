#!/usr/bin/env bash
# Records a round of the demo game (games/demo/demo.game) played by its
# "autoplay" word with -record, headless, and keeps the input file gzipped as
# tests/fixtures/demo/round.rec.gz, which the demo's process test plays back.
# The round ends by itself: autoplay presses Escape in the score room. Uses
# the build of kind WF_BUILD (default release), built when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${WF_BUILD:-release}"
build="$root/build/$kind"
[ -x "$build/runner" ] && [ -x "$build/make_game" ] || "$root/scripts/build.sh" "$kind" runner make_game
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$root" && "$build/make_game" games/demo/demo.game "$work/game.ios")
# A save area of its own, so that the recording neither reads nor grows the
# player's high-score table.
XDG_DATA_HOME="$work/data" "$build/runner" -nowindow -nopacing -game "$work/game.ios" -record "$work/round.rec" \
  autoplay 2>&1 | tee "$work/output.txt"
grep -q "^Final score: " "$work/output.txt" || { echo "record_demo_input: the round did not end" >&2; exit 1; }
mkdir -p "$root/tests/fixtures/demo"
gzip -9 -n -c "$work/round.rec" >"$root/tests/fixtures/demo/round.rec.gz"
echo "record_demo_input: $(($(stat -c %s "$work/round.rec") / 5146)) frames in tests/fixtures/demo/round.rec.gz"
