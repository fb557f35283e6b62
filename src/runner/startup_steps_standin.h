// STAND-IN for the start-up, preparation and release steps of subsystems that
// are not built yet (graphics, drawing, input, audio, particles, sequences,
// paths, objects, rooms, timelines, networking, the profiler, the high-score
// table). Start-up and teardown name each such step in its place in the
// sequence, so that the order stays visible and no step is dropped when its
// subsystem arrives: the subsystem then replaces the named call with its own.
#pragma once

// Does nothing: the named step belongs to a subsystem that is not built.
void Runner_StandInStep(const char* step);
