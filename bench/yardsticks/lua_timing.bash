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
