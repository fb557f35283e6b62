// The particle record sequences' particle tracks use: the installed
// operations re-arm an emitter's delay and answer whether a burst is due,
// burst it, step and destroy the system.
#include <gtest/gtest.h>

#include <memory>

#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "sequence/sequence_particle_services.h"
#include "world/room.h"

namespace {

TEST(ParticleSequenceServices, ABurstEmitterWithNoDelayIsDueOnAWrap) {
    auto room = std::make_unique<CRoom>();
    g_RunRoom = room.get();
    const SequenceParticleServices& s = Sequence_GetParticleServices();
    ASSERT_TRUE(s.setMatrix && s.emitterCount && s.rearmDelay && s.burst && s.update && s.destroy);
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t burst = ParticleEmitter_Create(ps);
    const int32_t stream = ParticleEmitter_Create(ps);
    const int32_t type = ParticleType_Create();
    ParticleType_SetLife(type, 1000, 1000);
    ParticleEmitter* b = ParticleEmitter_Get(ps, burst);
    b->mode = 1;
    b->type = type;
    b->number = 3;
    ParticleEmitter_Get(ps, stream)->mode = 0;
    EXPECT_EQ(s.emitterCount(ps), 2);
    EXPECT_TRUE(s.rearmDelay(ps, burst));
    EXPECT_FALSE(s.rearmDelay(ps, stream));
    EXPECT_FALSE(s.rearmDelay(ps, 9));
    s.burst(ps, burst);
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 3);
    s.update(ps);
    s.destroy(ps);
    EXPECT_EQ(s.emitterCount(ps), 0);
    ParticleSystem_FreeAll();
    g_RunRoom = nullptr;
}

}  // namespace
