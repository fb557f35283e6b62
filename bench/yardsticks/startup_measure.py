"""Times the runner's start-up and its processor use at rest.

Start-up: wall time from spawning a program to the line it prints when ready
median of ten runs, for the runner on an empty game whose first Step event
prints a line and for the floor program (startup_floor.c: the same
surfaceless OpenGL ES context and SDL2 audio, nothing else).
At rest: the demo game played headless at its 60 frames a second; processor
time and waits of every thread over ten seconds after the first, from
/proc/<pid>/task/*/schedstat and status.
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

def thread_times(pid):
    """Processor seconds and voluntary switches (sleeps and waits) of every
    thread, by thread id. The run time is schedstat's, in nanoseconds: the
    tick counts of /proc/<pid>/task/*/stat split oddly between threads on a
    virtual machine, while schedstat follows each thread's own clock."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        task = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            with open(f"{task}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            with open(f"{task}/status") as f:
                waits = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except (OSError, StopIteration, ValueError, IndexError):
            continue
        times[tid] = (name, run_ns / 1e9, waits)
    return times


def group_of(name):
    """Threads of one kind share a name but for a number (llvmpipe-0, -1)."""
    return "".join(c for c in name if not c.isdigit()).strip("-_: ") or name


seconds = 10.0
process = subprocess.Popen([runner, "-nowindow", "-frames", "1200", "-game", demo], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=env)
time.sleep(1.0)
before = thread_times(process.pid)
time.sleep(seconds)
after = thread_times(process.pid)
process.kill()
process.wait()
groups = {}
for tid, (name, used, waits) in after.items():
    _, used_before, waits_before = before.get(tid, (name, 0.0, 0))
    key = (group_of(name), tid if group_of(name) == "runner" else "")
    entry = groups.setdefault(key, [0.0, 0, 0])
    entry[0] += used - used_before
    entry[1] += waits - waits_before
    entry[2] += 1
total = sum(entry[0] for entry in groups.values())
main_tid = str(process.pid)
print(f"demo at rest (60 frames a second, headless): {total / seconds * 100:.1f}% of one core in all threads "
      f"(goal under 10%), load average {os.getloadavg()[0]:.1f}")
print(f"  {'thread':<24} {'share':>6} {'waits/s':>8}")


def idle(tid, used, waits):
    """A thread other than the game's that neither ran a twentieth of a
    percent nor woke once a second: the job workers and the collector at rest."""
    return tid != main_tid and used / seconds < 0.0005 and waits / seconds < 1


quiet = 0
for (group, tid), (used, waits, count) in sorted(groups.items(), key=lambda item: -item[1][0]):
    if idle(tid or group, used, waits):
        quiet += count
        continue
    if group == "runner":
        label = "game (main)" if tid == main_tid else f"runner {tid}"
    else:
        label = f"{group} x{count}" if count > 1 else group
    print(f"  {label:<24} {used / seconds * 100:5.1f}% {waits / seconds:8.0f}")
if quiet:
    print(f"  {quiet} more threads (job workers, the collector, ...): each under 0.05% and a wait a second")
