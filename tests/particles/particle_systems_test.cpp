// Particle systems and emitters over a running room's layers: slot reuse,
// clearing with relinking, emitter slot states, queued depth changes,
// placing on layers, delays and intervals, carrying persistent systems into
// the next room and the death of room-bound ones.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/random.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {

// Systems live in a table of their own while their elements sit on the layers of the room that
// g_RunRoom points to. The fixture supplies that room, and a test can swap it with Enter to see
// what the systems carry over.
class ParticleSystems : public ::testing::Test {
protected:
    void SetUp() override { Enter(); }
    void TearDown() override {
        // The systems go while the room is still current, because freeing them also takes their
        // elements off its layers.
        ParticleSystem_FreeAll();
        g_RunRoom = nullptr;
    }
    // A new running room.
    void Enter() {
        // The assignment destroys the previous room with its layers, so layer pointers taken
        // earlier are dead afterwards. Tests that change rooms call ParticleSystem_RoomEnd first,
        // while the old layers still exist.
        m_room = std::make_unique<CRoom>();
        g_RunRoom = m_room.get();
    }
    RoomLayers* Layers() { return &m_room->layers; }
    // Searches by id each time, because a move can put the system on another layer and remove the
    // emptied one.
    RoomLayer* LayerOf(int32_t system) { return Layers_FindById(Layers(), ParticleSystem_GetLayer(system)); }
    // Hands the emitter live particles, as the update would.
    static void GiveParticles(int32_t system, int32_t emitter, int32_t n) {
        ParticleEmitter* em = ParticleEmitter_Get(system, emitter);
        for (int32_t i = 0; i < n; ++i) em->particles.push_back(new Particle());
        // The count of live particles is kept apart from the vector, which may also hold spare
        // records. It is set, not added to, so the emitter should have no particles beforehand.
        em->count = n;
    }

    std::unique_ptr<CRoom> m_room;
};

// Layer -1 asks for the managed layer at depth 0, which all four systems share. Destroying system
// 1 removes its element, and the next creation takes the gap at 1 instead of adding slot 4.
TEST_F(ParticleSystems, DestroyedSlotsAreReusedAndElementsFollow) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ParticleSystem_Create(-1, true), i);
    RoomLayer* managed = LayerOf(0);
    ASSERT_NE(managed, nullptr);
    EXPECT_TRUE(managed->managed);
    EXPECT_EQ(managed->depth, 0);
    EXPECT_EQ(managed->elements.size(), 4u);
    ParticleSystem_Destroy(1);
    EXPECT_FALSE(ParticleSystem_Exists(1));
    EXPECT_EQ(managed->elements.size(), 3u);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 1);
    const LayerElementRef ref = Layers_FindElement(Layers(), ParticleSystem_Get(1)->elementId);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.element->system, 1);
    // Gone systems are ignored silently.
    ParticleSystem_Destroy(1);
    // Covers an index whose slot is already empty, then one below the table; the getters answer -1
    // and 0 for a gone system.
    ParticleSystem_Destroy(1);
    ParticleSystem_Destroy(-4);
    ParticleEmitter_Destroy(1, 0);
    EXPECT_EQ(ParticleSystem_GetLayer(1), -1);
    EXPECT_EQ(ParticleSystem_CountParticles(1), 0);
}

TEST_F(ParticleSystems, CreationOnAMissingLayerFails) {
    EXPECT_EQ(ParticleSystem_Create(12345, false), -1);
    // A failed creation must not leave a slot behind in the table.
    EXPECT_EQ(ParticleSystem_TableSize(), 0);
    g_RunRoom = nullptr;
    EXPECT_EQ(ParticleSystem_Create(1, false), -1) << "no target room";
}

// Clearing moves the system from its named layer at depth 100 to a managed one at depth 0, resets
// its position and drops its emitters, so the next emitter is number 0 again.
TEST_F(ParticleSystems, ClearRelinksAtDepthZeroAndEmittersStartAgain) {
    RoomLayer* named = Layers_Create(Layers(), 100, "Effects", false);
    const int32_t ps = ParticleSystem_Create(named->id, false);
    EXPECT_EQ(ParticleSystem_GetLayer(ps), named->id);
    EXPECT_EQ(ParticleSystem_Get(ps)->depth, 100);
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    EXPECT_EQ(ParticleEmitter_Create(ps), 1);
    EXPECT_EQ(ParticleEmitter_LiveCount(), 2);
    ParticleSystem_SetPosition(ps, 5, 6);
    ParticleSystem_Clear(ps, true);
    RoomLayer* layer = LayerOf(ps);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->managed);
    EXPECT_EQ(layer->depth, 0);
    EXPECT_TRUE(named->elements.empty());
    EXPECT_EQ(ParticleSystem_Get(ps)->x, 0);
    // Creation passed false for persistence, which makes the system room-bound.
    EXPECT_TRUE(ParticleSystem_Get(ps)->roomBound) << "clearing keeps what creation decided";
    EXPECT_EQ(ParticleEmitter_LiveCount(), 0);
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    // At depth 0 already: the element stays.
    const int32_t element = ParticleSystem_Get(ps)->elementId;
    ParticleSystem_Clear(ps, true);
    EXPECT_EQ(ParticleSystem_Get(ps)->elementId, element);
}

// An emitter slot is in use, draining or free. Destroying an emitter that has live particles only
// marks it draining, so a new emitter must take slot 1 while slot 0 empties.
TEST_F(ParticleSystems, ADestroyedEmitterDrainsUntilEmpty) {
    const int32_t ps = ParticleSystem_Create(-1, true);
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    GiveParticles(ps, 0, 3);
    ParticleEmitter_Enable(ps, 0, false);
    ParticleEmitter_Destroy(ps, 0);
    EXPECT_FALSE(ParticleEmitter_Exists(ps, 0));
    EXPECT_TRUE(ParticleEmitter_Get(ps, 0)->draining) << "disabled, it stays draining";
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 3) << "its particles still count";
    EXPECT_EQ(ParticleEmitter_Create(ps), 1);
    // Drained (as the update leaves it): the slot is free again.
    ParticleEmitter_Get(ps, 0)->count = 0;
    ParticleEmitter_Get(ps, 0)->draining = false;
    // This call follows the two assignments because it reports a slot that is already empty;
    // creation then prefers slot 0 to a new slot 2.
    ParticleEmitter_SlotFreed(ps, 0);
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    EXPECT_EQ(ParticleEmitter_Get(ps, 0)->particles.size(), 3u) << "records kept for reuse";
    // The earlier disabling must not leak into the slot's next emitter.
    EXPECT_TRUE(ParticleEmitter_Get(ps, 0)->enabled);
    EXPECT_EQ(ParticleEmitter_LiveCount(), 2);
    ParticleEmitter_DestroyAll(ps);
    EXPECT_EQ(ParticleEmitter_LiveCount(), 0);
    ParticleSystem_ClearParticles(ps);
    // Destroying the emitters leaves their slots readable; clearing the particles is what releases
    // the records.
    EXPECT_EQ(ParticleEmitter_Get(ps, 0)->particles.size(), 0u);
}

// The second region call reaches a destroyed emitter and is ignored, so xMin stays 1 instead of 9.
// Streaming still writes its type and number to the same slot.
TEST_F(ParticleSystems, EmitterSettingsNeedAnEmitterInUseButStreamDoesNot) {
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create();
    ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, 0, 1, 2, 3, 4, 1, 2);
    ParticleEmitter_SetRelative(ps, 0, true);
    ParticleEmitter_Destroy(ps, 0);
    ParticleEmitter_SetRegion(ps, 0, 9, 9, 9, 9, 0, 0);
    ParticleEmitter_Stream(ps, 0, t, 2);
    const ParticleEmitter& em = *ParticleEmitter_Get(ps, 0);
    EXPECT_EQ(em.xMin, 1);
    EXPECT_EQ(em.shape, 1);
    EXPECT_EQ(em.number, 2);
    EXPECT_EQ(em.type, t);
    ParticleEmitter_Create(ps);  // slot 1: slot 0 still drains
    ParticleEmitter_SetRegion(ps, 1, 1, 2, 3, 4, 1, 2);
    ParticleEmitter_Clear(ps, 1);
    EXPECT_EQ(ParticleEmitter_Get(ps, 1)->xMax, 0);
    // A mode of -1 is the cleared state; 0 and 1 are the stream and burst modes.
    EXPECT_EQ(ParticleEmitter_Get(ps, 1)->mode, -1);
}

// Depth changes are queued, and the flush applies just the last: 30.7 is cut to a layer depth of
// 30.
TEST_F(ParticleSystems, DepthChangesMoveTheElementOnceAtTheFlush) {
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t before = ParticleSystem_Get(ps)->elementId;
    ParticleSystem_SetDepth(ps, 10);
    ParticleSystem_SetDepth(ps, 20);
    ParticleSystem_SetDepth(ps, 30.7f);
    EXPECT_EQ(ParticleSystem_Get(ps)->elementId, before) << "nothing moves before the flush";
    // Taking an id here marks the counter's position. One move uses nextId + 1, whereas moving
    // once per queued change would end at nextId + 3.
    const int32_t nextId = Layers_TakeElementId();
    ParticleSystem_FlushDepthChanges();
    EXPECT_EQ(ParticleSystem_Get(ps)->elementId, nextId + 1) << "one new element";
    EXPECT_EQ(LayerOf(ps)->depth, 30);
    EXPECT_EQ(Layers()->layers.size(), 1u) << "the emptied depth-0 layer went";
    // The first flush emptied the queue, so a second must not make another element.
    ParticleSystem_FlushDepthChanges();
    EXPECT_EQ(ParticleSystem_Get(ps)->elementId, nextId + 1);
}

// A system takes the depth of the layer it is placed on. When layer 9999 is not found, it goes to
// a managed layer at that same depth, 50, and not back to the named layer A.
TEST_F(ParticleSystems, SetLayerPlacesTheSystemOrKeepsItAtItsDepth) {
    RoomLayer* a = Layers_Create(Layers(), 50, "A", false);
    const int32_t ps = ParticleSystem_Create(-1, true);
    ParticleSystem_SetLayer(ps, a->id);
    EXPECT_EQ(ParticleSystem_GetLayer(ps), a->id);
    EXPECT_EQ(ParticleSystem_Get(ps)->depth, 50);
    ParticleSystem_SetLayer(ps, 9999);
    RoomLayer* fallback = LayerOf(ps);
    ASSERT_NE(fallback, nullptr) << "never left on no layer";
    EXPECT_TRUE(fallback->managed);
    EXPECT_EQ(fallback->depth, 50);
}

TEST_F(ParticleSystems, DelaysAreWholeFramesOrSecondsBetweenTheBounds) {
    const int32_t ps = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(ps);
    // The reference sees each new setting, as the emitter stays in its slot throughout the loop.
    const ParticleEmitter& em = *ParticleEmitter_Get(ps, 0);
    Random_Seed(11);
    for (int i = 0; i < 50; ++i) {
        // Frame delays are whole numbers from 2 to 9 here, the upper bound excluded; the intervals
        // in seconds may have fractions.
        ParticleEmitter_SetDelay(ps, 0, kParticleUnitFrames, 10, 2);  // bounds either way round
        EXPECT_EQ(em.delayRemaining, std::floor(em.delayRemaining));
        EXPECT_GE(em.delayRemaining, 2);
        EXPECT_LT(em.delayRemaining, 10);
        ParticleEmitter_SetInterval(ps, 0, kParticleUnitSeconds, 1, 2);
        EXPECT_GE(em.intervalRemaining, 1);
        EXPECT_LT(em.intervalRemaining, 2);
    }
    RandomState before, after;
    Random_SaveState(&before);
    ParticleEmitter_SetDelay(ps, 0, kParticleUnitFrames, 4, 4);
    EXPECT_EQ(em.delayRemaining, 4);
    ParticleEmitter_SetDelay(ps, 0, kParticleUnitFrames, 4, 4.5);
    EXPECT_EQ(em.delayRemaining, 4) << "under a frame of span: nothing to draw";
    Random_SaveState(&after);
    // An equal index and an equal word at that index show that neither call drew from the
    // generator, so later random results are not shifted.
    EXPECT_EQ(before.index, after.index);
    EXPECT_EQ(before.state[before.index], after.state[after.index]);
}

// Two persistent systems and two room-bound ones meet a room change. Only the persistent ones
// survive it, and they are placed again by layer name, or by depth if their layer was managed.
TEST_F(ParticleSystems, PersistentSystemsFindTheirLayerInTheNextRoom) {
    RoomLayer* fx = Layers_Create(Layers(), 40, "Fx", false);
    RoomLayer* other = Layers_Create(Layers(), 60, "Other", false);
    const int32_t kept = ParticleSystem_Create(fx->id, true);
    const int32_t lost = ParticleSystem_Create(other->id, true);
    const int32_t bound = ParticleSystem_Create(fx->id, false);
    const int32_t managed = ParticleSystem_Create(-1, false);
    const int32_t boundElement = ParticleSystem_Get(bound)->elementId;
    ParticleSystem_RoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(bound));
    EXPECT_FALSE(ParticleSystem_Exists(managed));
    // The room-bound system's element stays on its named layer, showing nothing.
    const LayerElementRef left = Layers_FindElement(Layers(), boundElement);
    ASSERT_TRUE(left);
    EXPECT_EQ(left.element->system, -1);
    // Only the bound system's element is left, since the persistent system's was taken off the
    // layer.
    EXPECT_EQ(fx->elements.size(), 1u);

    Enter();
    // The depth differs from the old layer's 40 on purpose: the name decides the match, not the
    // depth.
    RoomLayer* upper = Layers_Create(Layers(), 5, "FX", false);
    ParticleSystem_RoomStart();
    EXPECT_EQ(ParticleSystem_GetLayer(kept), upper->id) << "names compare ignoring case";
    // The new room has no layer called Other, so one is made with the old name and depth, as a
    // named layer and not a managed one.
    RoomLayer* made = LayerOf(lost);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "Other");
    EXPECT_EQ(made->depth, 60);
    EXPECT_FALSE(made->managed);

    // A system on a managed layer comes back at its depth.
    ParticleSystem_SetDepth(kept, 70);
    // The queued depth takes effect only here, moving the system off the named layer before the
    // room ends.
    ParticleSystem_FlushDepthChanges();
    ParticleSystem_RoomEnd();
    Enter();
    ParticleSystem_RoomStart();
    EXPECT_TRUE(LayerOf(kept)->managed);
    EXPECT_EQ(LayerOf(kept)->depth, 70);
}

TEST_F(ParticleSystems, FreeingEverythingEmptiesBothTables) {
    ParticleType_Create();
    const int32_t ps = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(ps);
    GiveParticles(ps, 0, 2);
    ParticleSystem_FreeAll();
    EXPECT_EQ(ParticleType_TableSize(), 0);
    EXPECT_EQ(ParticleSystem_TableSize(), 0);
    EXPECT_EQ(ParticleEmitter_LiveCount(), 0);
    // Removing the last element also removes the managed layer that held it.
    EXPECT_TRUE(Layers()->layers.empty());
    // Numbering starts again at 0 because the type table was emptied too, not only the systems.
    EXPECT_EQ(ParticleType_Create(), 0);
}

}  // namespace
