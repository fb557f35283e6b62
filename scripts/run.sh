#!/usr/bin/env bash
# Builds the optimised runner and the demo game from its description
# (games/demo/demo.game), then plays the demo, a small catch game: in a window
# until it is closed when a display is there and CI is unset; otherwise
# headless for a number of frames (FRAMES, default 120). Extra arguments go to
# the runner (the word "autoplay" lets the demo play itself).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Only what it plays: the runner and the game builder (the tests come with scripts/test.sh).
"$root/scripts/build.sh" release runner make_game
out="$root/build/release/demo"
mkdir -p "$out"
# The description names its assets (games/demo/assets) from the repository root.
(cd "$root" && "$root/build/release/make_game" games/demo/demo.game "$out/game.ios")
if [ -z "${CI:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/release/runner" -game "$out/game.ios" "$@"
fi
exec "$root/build/release/runner" -nowindow -game "$out/game.ios" -frames "${FRAMES:-120}" "$@"
