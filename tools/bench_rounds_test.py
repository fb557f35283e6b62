#!/usr/bin/env python3
"""Checks of bench_rounds.py against a stand-in Lua and a stand-in benchmark
program that log their runs and report figures from a list, a figure a call."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench_rounds.py")

# Appends "lua ARGS" to the log; prints the KEY lines of its call'th figure
# set, or fails when the program's name says so.
FAKE_LUA = """\
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "log"), "a") as log:
    log.write("lua " + " ".join(os.path.basename(a) for a in sys.argv[1:]) + "\\n")
if sys.argv[1] == "/dev/null":
    sys.exit(0)
if "broken" in sys.argv[1]:
    print("no such thing", file=sys.stderr)
    sys.exit(3)
config = json.load(open(os.path.join(here, "config.json")))
calls = os.path.join(here, "lua_calls")
n = int(open(calls).read()) if os.path.exists(calls) else 0
open(calls, "w").write(str(n + 1))
for key, values in config.get("printed", {}).items():
    print(key, values[n])
"""

# Appends "engine FILTER" to the log; reports each configured row that the
# filter selects with its call'th figures.
FAKE_ENGINE = """\
import json, os, re, sys
here = os.path.dirname(os.path.abspath(__file__))
pattern = next(a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--benchmark_filter="))
with open(os.path.join(here, "log"), "a") as log:
    log.write("engine " + pattern + "\\n")
config = json.load(open(os.path.join(here, "config.json")))
calls = os.path.join(here, "engine_calls")
n = int(open(calls).read()) if os.path.exists(calls) else 0
open(calls, "w").write(str(n + 1))
out = []
for name, figures in config["rows"].items():
    if not re.search(pattern, name):
        continue
    entry = {"name": name, "run_name": name, "run_type": "iteration", "time_unit": "us"}
    f = figures[n] if isinstance(figures, list) else figures
    if isinstance(f, str):
        entry.update(error_occurred=True, error_message=f)
    else:
        entry.update(real_time=f * 1000, cpu_time=f * 500, **{"ns/event": f * 1e-9})
    out.append(entry)
print(json.dumps({"context": {}, "benchmarks": out}))
"""


class BenchRoundsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        d = self.dir.name
        for name, text in (("lua", FAKE_LUA), ("engine", FAKE_ENGINE)):
            path = os.path.join(d, name)
            with open(path, "w") as f:
                f.write("#!%s\n%s" % (sys.executable, text))
            os.chmod(path, 0o755)

    def run_tool(self, config, *args):
        d = self.dir.name
        with open(os.path.join(d, "config.json"), "w") as f:
            json.dump(config, f)
        proc = subprocess.run([sys.executable, TOOL, "--lua", os.path.join(d, "lua"), "--lua-dir", d,
                               os.path.join(d, "engine")] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        log_path = os.path.join(d, "log")
        log = []
        if os.path.exists(log_path):
            with open(log_path) as f:
                log = f.read().splitlines()
        return proc, log

    def test_printed_figures_pair_by_round(self):
        # Round ratios 3, 1 and 1.5: the median 1.5; the leasts 20 / 10 = 2.
        proc, log = self.run_tool({"printed": {"step_pass": [10, 20, 40]}, "rows": {"BM_Step": [30, 20, 60]}},
                                  "--rounds", "3", "--counter", "ns/event", "--unit", "per event",
                                  "BM_Step=dispatch:step_pass")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("BM_Step: engine 20.00 ns per event; lua5.4 10.00 ns; engine / lua5.4 = 2.00; "
                      "median of 3 round ratios 1.50", proc.stdout)
        # The sides take turns at going first; no empty program for printed figures.
        self.assertEqual(log, ["lua dispatch.lua", "engine ^(BM_Step)(/|$)", "engine ^(BM_Step)(/|$)",
                               "lua dispatch.lua", "lua dispatch.lua", "engine ^(BM_Step)(/|$)"])

    def test_whole_runs_group_rows_by_program(self):
        rows = {"BM_Fib/profiler:0": 40, "BM_Fib/profiler:1": 44, "BM_FibSlow": 90, "BM_Calls": 7}
        proc, log = self.run_tool({"rows": rows}, "--rounds", "2", "--lua-args", "16 x",
                                  "BM_Fib=fib", "BM_Calls=calls", "BM_Gone=calls")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = proc.stdout
        self.assertIn("an empty program takes", out)
        # Both argument rows of BM_Fib, not BM_FibSlow; processor time is the engine's cpu_time.
        for line in ("BM_Fib/profiler:0: engine 40 ms;", "BM_Fib/profiler:1: engine 44 ms;", "BM_Calls: engine 7 ms;"):
            self.assertIn(line, out)
        self.assertIn("(processor: 20 / ", out)
        self.assertNotIn("BM_FibSlow", out)
        self.assertIn("BM_Gone: no such row in", out)
        self.assertEqual(log, [
            "lua null", "lua fib.lua 16 x", "engine ^(BM_Fib)(/|$)",
            "engine ^(BM_Fib)(/|$)", "lua null", "lua fib.lua 16 x",
            "lua null", "lua calls.lua 16 x", "engine ^(BM_Calls|BM_Gone)(/|$)",
            "engine ^(BM_Calls|BM_Gone)(/|$)", "lua null", "lua calls.lua 16 x"])

    def test_failures_are_reported(self):
        cases = [
            # (config, arguments, exit status, text expected)
            ({"rows": {"BM_A": ["wrong check sum", "wrong check sum"], "BM_B": 5}}, ["--rounds", "2", "BM_A=a", "BM_B=a"],
             0, "BM_A: wrong check sum"),
            ({"rows": {"BM_A": 5}}, ["BM_A=broken"], 1, "broken.lua failed (exit 3): no such thing"),
            ({"printed": {"other": [1]}, "rows": {"BM_A": 5}}, ["--rounds", "1", "--counter", "ns/event", "BM_A=a:walk"],
             1, "printed no line \"walk <number>\""),
            ({"printed": {"walk": [1]}, "rows": {"BM_A": 5}}, ["--rounds", "1", "--counter", "ns/none", "BM_A=a:walk"],
             1, "BM_A has no counter ns/none"),
            ({"rows": {}}, ["BM_A=a:walk"], 2, "needs --counter"),
            ({"rows": {}}, ["BM_A"], 2, "not ROW=LUA"),
        ]
        for config, args, status, text in cases:
            with self.subTest(args=args):
                for stale in ("lua_calls", "engine_calls"):
                    path = os.path.join(self.dir.name, stale)
                    if os.path.exists(path):
                        os.remove(path)
                proc, _ = self.run_tool(config, *args)
                self.assertEqual(proc.returncode, status, proc.stdout + proc.stderr)
                self.assertIn(text, proc.stdout + proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)

    def test_an_engine_not_built_is_named(self):
        proc = subprocess.run([sys.executable, TOOL, os.path.join(self.dir.name, "missing"), "BM_A=a"],
                              stdout=subprocess.PIPE, text=True)
        self.assertEqual((proc.returncode, proc.stdout.strip()), (0, "(not built: %s)" % os.path.join(self.dir.name, "missing")))


if __name__ == "__main__":
    unittest.main()
