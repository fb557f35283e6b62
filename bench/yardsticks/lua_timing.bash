# Sourced by the Lua yardsticks: best_ms FILE prints the best wall time in
# milliseconds of five runs of a Lua 5.4 program.
best_ms() {
  local best="" start end ms
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    lua5.4 "$1"
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# best_cpu_ms FILE prints the least processor time (user + system) in
# milliseconds of five runs of a Lua 5.4 program: on a loaded machine wall
# time measures the other processes as much as the program.
best_cpu_ms() {
  python3 -c '
import resource, subprocess, sys
best = None
for _ in range(5):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["lua5.4", sys.argv[1]], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    ms = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    best = ms if best is None else min(best, ms)
print(round(best))
' "$1"
}

# engine_vs_lua ENGINE ROW=LUAFILE... runs each Lua program (bench/lua/LUAFILE.lua,
# best of five) and the benchmark program ENGINE (three repetitions), and
# prints one line per benchmark row: the engine's time (the best of the mean
# and the median), Lua's time and their ratio, as wall time and as processor
# time. A row with arguments ("BM_X/profiler:1") is compared with the Lua
# program of its base name.
engine_vs_lua() {
  local engine="$1" pair name file ms
  shift
  local args=()
  for pair in "$@"; do
    name="${pair%%=*}"
    file="${pair#*=}"
    args+=("$name=$(best_ms "$root/bench/lua/$file.lua")=$(best_cpu_ms "$root/bench/lua/$file.lua")")
  done
  [ -x "$engine" ] || { echo "(not built: $engine)"; return 0; }
  "$engine" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    python3 -c '
import json, sys
lua = {}
for a in sys.argv[1:]:
    name, wall, cpu = a.split("=")
    lua[name] = (float(wall), float(cpu))
times = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") in ("mean", "median"):
        name = b["run_name"]
        old = times.get(name, (b["real_time"], b["cpu_time"]))
        times[name] = (min(old[0], b["real_time"]), min(old[1], b["cpu_time"]))
for name, (wall, cpu) in times.items():
    base = name.split("/")[0]
    if base not in lua: continue
    lw, lc = lua[base]
    print(f"{name}: engine {wall:.0f} ms; lua5.4 {lw:.0f} ms; engine / lua5.4 = {wall / max(lw, 1):.2f}"
          f" (processor: {cpu:.0f} / {lc:.0f} ms = {cpu / max(lc, 1):.2f})")
' "${args[@]}"
}
