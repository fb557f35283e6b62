#!/usr/bin/env bash
# Yardstick of the runner's start-up and idle cost: the optimised runner's
# time to its first Step event beside a program that only makes the same
# surfaceless OpenGL ES context and opens SDL2's audio (the libraries'
# floor), and the demo's processor use at rest by thread.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
build="$root/build/release"
[ -x "$build/runner" ] || { echo "build the release build first"; exit 0; }
work="$build/bench/startup"
mkdir -p "$work"
cc -O2 -o "$work/startup_floor" "$root/bench/yardsticks/startup_floor.c" -lEGL $(pkg-config --cflags --libs sdl2)
cat >"$work/first_step.game" <<'GAME'
# An empty room whose one instance prints a line in its first Step event.
header name="First step" rooms=0
object obj_first
code ev_step
asm push.s str:"first step"
asm conv.s.v
asm call.i call:show_debug_message 1
asm popnull.v
asm call.i call:game_end 0
asm popnull.v
asm exit.i
event obj_first step 0 ev_step
room rm_first
instance rm_first obj_first 0 0 100001
GAME
"$build/make_game" "$work/first_step.game" "$work/first_step/game.ios" >/dev/null
"$build/make_game" "$root/games/demo/demo.game" "$work/demo/game.ios" >/dev/null
python3 "$root/bench/yardsticks/startup_measure.py" "$root" "$build/runner" "$work/first_step/game.ios" \
  "$work/startup_floor" "$work/demo/game.ios"
