// The particle simulation: setting up a new particle from its type, emitting
// into an emitter's region, creating particles directly at a point, and the
// per-update step of a system (age and spawn, compact, move, fade, then the
// emitters' delay and interval countdowns).
//
// Random values come from the script generator in a fixed order (see
// Particle_Init and ParticleEmitter_Emit), so a seeded generator reproduces
// every particle.
//
// Particle records are allocated once (zeroed) and reused: the dead are
// compacted away in order, never freed during simulation, and an emitter's
// record array grows with 100 spare entries. The particles of all systems
// together are held to a cap (Particle_SetCap; the runner takes it from the
// environment setting WF_PARTICLE_CAP): emission and spawning beyond it
// stop, with one console line per game, so that no count a script or a game
// file gives (a burst of 2^31, an asset emitter's number of 3e38, types that
// spawn each other, many emitters each filled) costs more than the cap's
// worth of work in a call, an update or a drawing. Numbers that are not
// finite emit nothing. A chain of spawns (a particle spawning at death a
// particle that dies and spawns at once, ...) is followed at most
// kParticleSpawnGenerations deep within one update; deeper spawns are dropped.
//
// Main thread only.
#pragma once

#include <cstdint>

struct Particle;

// The default cap: ten times what a busy effect keeps alive, so no game
// meets it, while a call that fills it takes about 0.1 s and an update of
// that many particles about 10 ms (release build, a loaded machine); drawing
// them is the device's work (on the software renderer about 2 s a frame as
// the built-in shapes at their natural 64 x 64 pixels). The earlier cap of a
// million per emitter took a second a call and ten a frame to draw, with no
// bound over many emitters.
constexpr int32_t kParticleDefaultCap = 100000;
constexpr int32_t kParticleSpawnGenerations = 32;

// The most particles alive in all systems together (at least 1); the
// default above.
void Particle_SetCap(int32_t cap);
// Lets the "limit reached" line be printed again (a new game).
void Particle_ResetCapNotice();

// Sets a record up as a new particle of the type at (x, y); nothing when the
// type does not exist. Draws: speed, direction, orientation, life (each only
// for a non-empty range), the birth colour, one size value, the random
// subimage when asked, the seed.
void Particle_Init(int32_t system, int32_t type, Particle* particle, float x, float y);
// The particle's colour from its type: the birth colour's column while its
// age or life is below 1, else the two- and three-colour blends by age.
void Particle_UpdateColour(Particle* particle);

// Emits number particles of the type into the rectangle (x, y, width,
// height) with the region shape (0 rectangle, 1 ellipse, 2 diamond, 3 line)
// and distribution (0 linear, 1 gaussian, 2 inverse gaussian). A negative
// number emits one particle with probability 1/|number|; a fraction one more
// with that probability; a relative emitter scales the number by the area.
void ParticleEmitter_Emit(int32_t system, int32_t emitter, int32_t shape, int32_t distribution, int32_t type, float x,
                          float y, float width, float height, float number);
// Emits number particles at once into an in-use, enabled emitter's region.
void ParticleSystem_BurstEmitter(int32_t system, int32_t emitter, int32_t type, float number);
// count particles of the type at (x, y) in the system's first in-use,
// enabled emitter (a new one when there is none). The two console lines
// name a missing system or type.
void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t count, float x, float y);
// The same, each particle then given the colour.
void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, uint32_t colour, int32_t count, float x,
                                          float y);

// One simulation step of one system; a bad index does nothing. The step
// spawn of a particle's own type raises "Error: a particle cannot spawn
// another of the same type", which ends the update (the particles stay
// consistent).
void ParticleSystem_Update(int32_t system);
// Every live system with automatic update, in table order: once a frame,
// after the End Step event.
void ParticleSystem_UpdateAll();
