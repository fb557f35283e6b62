"""Times the runner's start-up and its processor use at rest.

Start-up: wall time from spawning a program to the line it prints when ready
median of ten runs, for the runner on an empty game whose first Step event
prints a line and for the floor program (startup_floor.c: the same
surfaceless OpenGL ES context and SDL2 audio, nothing else).
At rest: the demo game played headless at its 60 frames a second; processor
time of every thread over ten seconds after the first, from /proc.
Between the two, one traced start-up (WF_STARTUP_TRACE) lists its steps.
"""
import os
import statistics
import subprocess
import sys
import time

root, runner, game, floor, demo = sys.argv[1:6]
env = dict(os.environ, SDL_AUDIODRIVER=os.environ.get("SDL_AUDIODRIVER", "dummy"))


def first_line_ms(command):
    start = time.perf_counter()
    process = subprocess.Popen(["stdbuf", "-oL"] + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    for line in process.stdout:
        if line.strip() in (b"ready", b"first step"):
            break
    ms = (time.perf_counter() - start) * 1000
    process.stdout.close()
    process.wait()
    return ms


def median_ms(command):
    return statistics.median(first_line_ms(command) for _ in range(10))


ours = median_ms([runner, "-nowindow", "-nopacing", "-game", game])
base = median_ms([floor])
print(f"start-up to the first Step: runner {ours:.0f} ms, floor (EGL context + SDL audio) {base:.0f} ms; "
      f"runner - floor = {ours - base:.0f} ms (goal at most 150)")

# One more run with the start-up trace: where the runner's time goes.
traced = subprocess.run(["stdbuf", "-oL", runner, "-nowindow", "-nopacing", "-frames", "1", "-game", game],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(env, WF_STARTUP_TRACE="1"))
for line in traced.stdout.decode(errors="replace").splitlines():
    if line.startswith("startup: "):
        print("  " + line)

ticks = os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        times[tid] = (name, (int(fields[11]) + int(fields[12])) / ticks)
    return times


process = subprocess.Popen([runner, "-nowindow", "-frames", "1200", "-game", demo], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=env)
time.sleep(1.0)
before = thread_times(process.pid)
time.sleep(10.0)
after = thread_times(process.pid)
process.kill()
process.wait()
groups = {}
for tid, (name, seconds) in after.items():
    used = seconds - before.get(tid, (name, 0.0))[1]
    key = "".join(c for c in name if not c.isdigit()).strip("-_ ") or name
    groups[key] = groups.get(key, 0.0) + used
total = sum(groups.values())
print(f"demo at rest (60 frames a second, headless): {total * 10:.1f}% of one core in all threads (goal under 10%)")
for name, used in sorted(groups.items(), key=lambda item: -item[1]):
    print(f"  {name:<20} {used * 10:.1f}%")
