// The start-up trace: with WF_STARTUP_TRACE set in the environment (to
// anything but "0"), each start-up step marked here prints one line to
// standard error:
//   startup: <step>: wall <ms> ms, processor <ms> ms
// the wall time since the process began (the kernel's start time, read to its
// clock tick) and the processor time of all the process's threads so far.
// Without the variable a mark costs one flag test. Safe from any thread.
#pragma once

void StartupTrace_Mark(const char* step);
