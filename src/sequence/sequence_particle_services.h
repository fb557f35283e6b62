// What a particle track asks of the particle subsystem, which sits above
// sequences and fills this record (each member may be null: a particle
// track then does nothing with its system). Systems are named by their
// index in the particle-system table.
#pragma once

#include <cstdint>

struct SequenceParticleServices {
    // The world matrix (sixteen floats, row vectors) the system's particles take.
    void (*setMatrix)(int32_t system, const float* matrix);
    int32_t (*emitterCount)(int32_t system);
    // Re-arms the emitter's remaining delay; true when it is in use, enabled,
    // in burst mode and its remaining delay is now 0 or less.
    bool (*rearmDelay)(int32_t system, int32_t emitter);
    // Emits the emitter's burst at once (its particle type and number).
    void (*burst)(int32_t system, int32_t emitter);
    // One update step of the system.
    void (*update)(int32_t system);
    void (*destroy)(int32_t system);
    // A free-standing system made from a particle-system asset, left out of
    // the particle subsystem's own update and draw passes; -1 when the asset
    // index names none.
    int32_t (*create)(int32_t asset);
    // Draws the system with the current world matrix, tinted by colour (0xBBGGRR) and alpha.
    void (*draw)(int32_t system, uint32_t colour, float alpha);
};
void Sequence_SetParticleServices(const SequenceParticleServices& services);
const SequenceParticleServices& Sequence_GetParticleServices();
