// The particle record of sequences' particle tracks (sequence/sequence_particle_services.h):
// a particle track moves its system with the track's world matrix, re-arms
// each emitter's delay when the sequence wrapped (bursting those due at
// once) and steps the system once per evaluation.
#include "particles/particle_sequence_services.h"

#include "particles/particle_assets.h"
#include "particles/particle_draw.h"
#include "particles/particle_systems.h"
#include "particles/particle_update.h"
#include "sequence/sequence_particle_services.h"

namespace {

int32_t EmitterCount(int32_t system) {
    const ParticleSystem* ps = ParticleSystem_Get(system);
    return ps ? static_cast<int32_t>(ps->emitters.size()) : 0;
}

bool RearmDelay(int32_t system, int32_t emitter) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return false;
    ParticleEmitter_RearmDelay(e);
    return e->inUse && e->enabled && e->mode == 1 && e->delayRemaining <= 0;
}

void Burst(int32_t system, int32_t emitter) {
    if (const ParticleEmitter* e = ParticleEmitter_Get(system, emitter))
        ParticleSystem_BurstEmitter(system, emitter, e->type, e->number);
}

int32_t CreateForTrack(int32_t asset) {
    const int32_t system = ParticleSystem_CreateFromAsset(asset, -1, true, -1);
    if (system < 0) return -1;
    ParticleSystem_SetAutomaticDraw(system, false);
    ParticleSystem_SetAutomaticUpdate(system, false);
    return system;
}

}  // namespace

void ParticleSequence_Install() {
    Sequence_SetParticleServices(
        {ParticleSystem_SetMatrix, EmitterCount, RearmDelay, Burst, ParticleSystem_Update, ParticleSystem_Destroy,
                                  CreateForTrack, ParticleSystem_Draw});
}
