#!/usr/bin/env python3
"""Times benchmark rows of an engine benchmark program beside Lua 5.4 programs
in interleaved rounds, and prints one line per row.

    bench_rounds.py [options] ENGINE ROW=LUA[:KEY]...

ROW is the base name of a Google Benchmark row (every row with arguments,
"ROW/...", goes with it); LUA is a Lua program under --lua-dir (".lua" added).
Rows that share a Lua program are timed together. For each such group, every
round runs the Lua program once and the engine program once, filtered to the
group's rows with one repetition; odd rounds run the Lua program first, even
rounds the engine first, so that neither side always follows the other.

Two kinds of Lua figure:
  without KEY  the whole run of the Lua program, wall and processor time
               (user + system) of the process, start-up and parse included; an
               empty program's run is timed in every round beside it and
               printed, not subtracted.
  with KEY     the number the program prints on its line "KEY <number>",
               compared with the engine row's counter --counter scaled by 1e9
               (the programs print nanoseconds from their own processor clock,
               the counters are seconds of the row's processor time).

The engine's figure is what one repetition of the row reports (its timed part:
real time, and the processor time of the thread that runs it). Each side's
figure is the least of its rounds; the ratio of the two leasts is printed with
the median of the rounds' own ratios beside it.
"""
import argparse
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import time

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}


class BenchError(Exception):
    pass


def run_lua(lua, argv):
    """One run of a Lua program: (wall ms, processor ms, stdout)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.run([lua] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        raise BenchError("%s %s failed (exit %d): %s" % (lua, " ".join(argv), proc.returncode, proc.stderr.strip()))
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return wall, cpu, proc.stdout


def printed_value(stdout, key, program):
    for line in stdout.splitlines():
        words = line.split()
        if len(words) == 2 and words[0] == key:
            try:
                return float(words[1])
            except ValueError:
                break
    raise BenchError("%s printed no line \"%s <number>\"" % (program, key))


def run_engine(engine, rows):
    """One repetition of each of ROWS (and their argument rows): the list of
    the program's reported entries."""
    pattern = "^(%s)(/|$)" % "|".join(re.escape(r) for r in rows)
    proc = subprocess.run([engine, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                           "--benchmark_repetitions=1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        raise BenchError("%s failed (exit %d): %s" % (engine, proc.returncode, proc.stderr.strip()[-2000:]))
    try:
        return json.loads(proc.stdout)["benchmarks"]
    except (ValueError, KeyError) as e:
        raise BenchError("%s wrote no benchmark report (%s)" % (engine, e))


def base_name(entry):
    return entry.get("run_name", entry["name"]).split("/")[0]


def ratio(a, b):
    return a / b if b > 0 else float("nan")


class Row:
    """One engine row's rounds: (engine, lua) pairs of wall and processor figures."""

    def __init__(self, name):
        self.name = name
        self.walls = []  # (engine, lua)
        self.cpus = []
        self.error = None

    def summary(self):
        least = lambda pairs, side: min(p[side] for p in pairs)
        median = lambda pairs: statistics.median(ratio(e, l) for e, l in pairs)
        out = {"engine": least(self.walls, 0), "lua": least(self.walls, 1), "median": median(self.walls)}
        if self.cpus:
            out.update(engine_cpu=least(self.cpus, 0), lua_cpu=least(self.cpus, 1), median_cpu=median(self.cpus))
        return out


def time_group(args, program, key, bases, rows, order, rounds_out, empty):
    """The rounds of one Lua program and the engine rows that go with it."""
    lua_argv = [os.path.join(args.lua_dir, program + ".lua")] + args.lua_args.split()
    for round_index in range(args.rounds):
        lua_first = round_index % 2 == 0
        sides = ("lua", "engine") if lua_first else ("engine", "lua")
        for side in sides:
            if side == "lua":
                if key is None:
                    empty.append(run_lua(args.lua, ["/dev/null"])[:2])
                lua = run_lua(args.lua, lua_argv)
            else:
                entries = run_engine(args.engine, bases)
        rounds_out.append(entries)
        for entry in entries:
            if base_name(entry) not in bases:
                continue
            name = entry.get("run_name", entry["name"])
            if name not in rows:
                rows[name] = Row(name)
                order.append(name)
            row = rows[name]
            if entry.get("error_occurred"):
                row.error = entry.get("error_message", "error")
                continue
            if key is None:
                scale = UNIT_MS[entry.get("time_unit", "ns")]
                row.walls.append((entry["real_time"] * scale, lua[0]))
                row.cpus.append((entry["cpu_time"] * scale, lua[1]))
            else:
                if args.counter not in entry:
                    raise BenchError("%s has no counter %s" % (name, args.counter))
                row.walls.append((entry[args.counter] * 1e9, printed_value(lua[2], key, program)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("engine")
    parser.add_argument("pairs", nargs="+", metavar="ROW=LUA[:KEY]")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--lua", default="lua5.4")
    parser.add_argument("--lua-dir", default=".")
    parser.add_argument("--lua-args", default="", help="arguments of every Lua program")
    parser.add_argument("--counter", help="the engine's counter beside a Lua program's printed figure")
    parser.add_argument("--unit", default="per iteration", help="what a printed figure is per")
    parser.add_argument("--processor", default="processor", help="the name of the processor-time figures")
    parser.add_argument("--rounds-json", help="write every round's engine report (a list of lists) here")
    args = parser.parse_args(argv)
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")

    groups = {}  # (program, key) -> base rows, in the order given
    for pair in args.pairs:
        base, sep, lua = pair.partition("=")
        if not sep or not base or not lua:
            parser.error("not ROW=LUA[:KEY]: " + pair)
        program, _, key = lua.partition(":")
        if key and not args.counter:
            parser.error("a printed figure (%s) needs --counter" % pair)
        groups.setdefault((program, key or None), []).append(base)

    if not os.access(args.engine, os.X_OK):
        print("(not built: %s)" % args.engine)
        return 0

    rows, order, rounds_out, empty = {}, [], [], []
    try:
        for (program, key), bases in groups.items():
            time_group(args, program, key, bases, rows, order, rounds_out, empty)
    except BenchError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    if args.rounds_json:
        with open(args.rounds_json, "w") as f:
            json.dump(rounds_out, f)

    print("the least of %d rounds a side (a lua5.4 run and an engine repetition, alternately), "
          "the median of the rounds' ratios beside" % args.rounds)
    if empty:
        print("lua5.4 times are whole runs, start-up and parse included: an empty program takes %.1f ms, "
              "processor %.1f ms" % (min(e[0] for e in empty), min(e[1] for e in empty)))
    for name in order:
        row = rows[name]
        if row.error is not None:
            print("%s: %s" % (name, row.error))
        if not row.walls:
            continue
        s = row.summary()
        n = len(row.walls)
        if args.counter:
            print("%s: engine %.2f ns %s; lua5.4 %.2f ns; engine / lua5.4 = %.2f; median of %d round ratios %.2f"
                  % (name, s["engine"], args.unit, s["lua"], ratio(s["engine"], s["lua"]), n, s["median"]))
        else:
            print("%s: engine %.0f ms; lua5.4 %.0f ms; engine / lua5.4 = %.2f (%s: %.0f / %.0f ms = %.2f); "
                  "median of %d round ratios %.2f (%s %.2f)"
                  % (name, s["engine"], s["lua"], ratio(s["engine"], s["lua"]), args.processor, s["engine_cpu"],
                     s["lua_cpu"], ratio(s["engine_cpu"], s["lua_cpu"]), n, s["median"], args.processor,
                     s["median_cpu"]))
    missing = [b for bases in groups.values() for b in bases if not any(n.split("/")[0] == b for n in order)]
    for base in missing:
        print("%s: no such row in %s" % (base, args.engine))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
