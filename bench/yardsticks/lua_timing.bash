# Sourced by the Lua yardsticks (after setting root):
#   engine_vs_lua [OPTIONS] ENGINE ROW=LUAFILE[:KEY]...
# times each engine benchmark row beside its Lua 5.4 program
# (bench/lua/LUAFILE.lua) in interleaved rounds, one Lua run and one engine
# repetition of the row a round, and prints per row the engine's time, Lua's,
# their ratio and the median of the rounds' ratios, wall and processor time.
# A row with arguments ("BM_X/profiler:1") goes with the Lua program of its
# base name. Without KEY Lua's figure is its whole run (start-up included, and
# an empty program's time printed beside); with KEY it is the number the
# program prints after KEY, beside the engine's counter --counter.
# tools/bench_rounds.py --help lists the options.
engine_vs_lua() {
  python3 "$root/tools/bench_rounds.py" --lua-dir "$root/bench/lua" "$@"
}
