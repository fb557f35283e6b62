#!/usr/bin/env bash
# Runs a command with every OpenGL ES call it makes counted by name
# (tools/gl_call_counter.c, built here beside the release build):
#   tools/gl_call_counter.sh [-skip N] <command...>
# prints the calls per frame on stderr at the command's exit, leaving out
# the first N frames (default 60: start-up's uploads and program builds).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
skip=60
if [ "${1:-}" = "-skip" ]; then skip="$2"; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [-skip N] <command...>" >&2; exit 2; }
out="$root/build/tools"
mkdir -p "$out"
library="$out/gl_call_counter.so"
if [ ! -f "$library" ] || [ "$root/tools/gl_call_counter.c" -nt "$library" ]; then
  cc -O2 -Wall -Wextra -shared -fPIC -o "$library" "$root/tools/gl_call_counter.c" -ldl
fi
GL_COUNT_SKIP="$skip" LD_PRELOAD="$library${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
