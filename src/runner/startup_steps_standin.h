// STAND-IN for the start-up, preparation and release steps of subsystems that
// are not built yet. Start-up and teardown name each such step in its place in
// the sequence, so that the order stays visible and no step is dropped when its
// subsystem arrives: the subsystem then replaces the named call with its own.
// `grep -rn Runner_StandInStep src` is the true list of what remains;
// tests/fixtures/standin_steps.txt keeps it with the symbol each step's
// subsystem defines, and scripts/check_standins.sh fails when a marker's
// subsystem exists or the two lists differ.
#pragma once

// Does nothing: the named step belongs to a subsystem that is not built.
void Runner_StandInStep(const char* step);
