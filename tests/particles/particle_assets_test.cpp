// Particle-system assets read from builder-made PSEM and PSYS bodies: the
// types they make (emitter asset k owns type k), either chunk order, the
// asset lookups, instancing (emitters reversed, bursts without a delay fired
// at once, delays and intervals drawn in range), bursting an asset into a
// system, the operations' own debug lines, and the refusal of every lying
// or cut body. Then the built-in effects: their types, the speed factor,
// snow across the room, kinds that make nothing, rain without a room.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/memory_manager.h"
#include "core/random.h"
#include "particles/particle_assets.h"
#include "particles/particle_effects.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "support/capture_console.h"
#include "support/game_builder.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {

// Copies the float's four bytes unchanged into a word, since the builder's asset records are
// arrays of 32-bit words. Bits(3) gives 0x40400000, while a plain 3 in a float field would be read
// back as a number close to zero. Whole-number words, such as the mode or a colour, are stored
// without it.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Gives each test empty particle state, a 640 by 480 current room and a fixed random seed. A test
// then loads a built game through Load, or for the effects starts straight from the empty state.
class ParticleAssets : public ::testing::Test {
protected:
    // Clears first, so nothing an earlier test made can shift the type, asset or system indices
    // that the tests compare exactly. The seed makes each drawn delay and position the same on
    // every run.
    void SetUp() override {
        ParticleSystem_FreeAll();
        m_room = std::make_unique<CRoom>();
        m_room->fields.width = 640;
        m_room->fields.height = 480;
        g_RunRoom = m_room.get();
        Random_Seed(7);
    }
    // The particle state goes first, while the room and the game file still exist. g_RunRoom is
    // cleared here because m_room is destroyed with the fixture after this, and the global would
    // otherwise point at a dead room.
    void TearDown() override {
        ParticleSystem_FreeAll();
        g_RunRoom = nullptr;
        GameFile_Free();
    }

    // Emitters A (a burst of 3 at a point) and B (a stream of 2 every 3
    // frames), a system [A, B], a gap, an unnamed system [B, 9 (missing)].
    static GameBuilder Game() {
        GameBuilder game;
        GameBuilder::ParticleEmitterAsset a, b;
        a.name = "A";
        a.words[2] = 1;                   // burst
        // Counts and times are stored as floats in the record, so even a whole number has to go
        // through Bits.
        a.words[3] = Bits(3);             // number
        a.words[13] = Bits(10);           // centre x
        a.words[14] = Bits(20);           // centre y
        a.words[15] = a.words[16] = 0;    // a point
        // The top byte is the alpha: 0x80 is 128, which the loader test expects back as 128 / 255.
        a.words[24] = 0x80FF0000;         // colour 1: half alpha
        a.words[28] = Bits(5.9f);         // life min
        a.words[29] = Bits(7);            // life max
        b.name = "B";
        b.words[3] = Bits(2);
        // Equal ends leave the draw no choice, so the interval is exactly 3 frames whatever the
        // seed.
        b.words[8] = Bits(3);             // interval 3 .. 3 frames
        b.words[9] = Bits(3);
        game.particleEmitters = {a, b};
        // In order: present, name, origin x and y, draw order, global space, and the indices of
        // its emitter assets.
        game.particleSystems.push_back({true, "two", 5, 6, 1, 1, {0, 1}});
        // The false leaves slot 1 empty but keeps its place in the offset table, so the next
        // system is still index 2.
        game.particleSystems.push_back({false, {}, 0, 0, 0, 0, {}});
        game.particleSystems.push_back({true, "", 0, 0, 0, 0, {1, 9}});
        return game;
    }

    // Builds the game, makes it the game file and gives each chunk's body.
    void Adopt(GameBuilder& game) {
        // m_bytes stays as the test's own copy of the file, from which Body reads chunk sizes
        // after the block has been handed over.
        m_bytes = game.Build();
        // The game file gets a block of its own from the memory manager, not the vector's storage,
        // which the vector would free itself.
        auto* block = static_cast<uint8_t*>(MEM_ALLOC(m_bytes.size()));
        memcpy(block, m_bytes.data(), m_bytes.size());
        GameFile_Adopt(block, static_cast<uint32_t>(m_bytes.size()));
    }
    // A chunk is a 4-byte tag, a 4-byte size and then the body: for a chunk at offset 100 the size
    // is read at 104 and the body starts at 108. The offsets come from game.layout, so the game
    // must be built, and the file adopted, before this is called.
    uint8_t* Body(const GameBuilder& game, const char* tag, uint32_t* size) {
        const uint32_t at = game.layout.chunkOffsets.at(tag);
        *size = GameBytes_U32(m_bytes, at + 4);
        return g_GameFileBase + at + 8;
    }
    // Runs both chunk handlers in the order asked for and stops at the first refusal. A chunk must
    // not be loaded twice, since a second one is refused; hence the last line skips the systems
    // when they have already gone first.
    bool Load(GameBuilder& game, bool systemsFirst = false) {
        Adopt(game);
        uint32_t psem = 0, psys = 0;
        uint8_t* em = Body(game, "PSEM", &psem);
        uint8_t* sy = Body(game, "PSYS", &psys);
        if (systemsFirst && !ParticleSystemAsset_LoadAll(sy, psys, g_GameFileBase)) return false;
        if (!ParticleEmitterAsset_LoadAll(em, psem, g_GameFileBase)) return false;
        return systemsFirst || ParticleSystemAsset_LoadAll(sy, psys, g_GameFileBase);
    }

    std::unique_ptr<CRoom> m_room;
    std::vector<uint8_t> m_bytes;
};

TEST_F(ParticleAssets, EmitterAssetKOwnsTypeKWhicheverChunkComesFirst) {
    for (bool systemsFirst : {false, true}) {
        SCOPED_TRACE(systemsFirst ? "PSYS first" : "PSEM first");
        // The second pass needs empty tables again: the first one leaves two assets' types and a
        // script's type behind, and its chunks would make the next ones count as second chunks.
        ParticleSystem_FreeAll();
        GameBuilder game = Game();
        ASSERT_TRUE(Load(game, systemsFirst));
        ASSERT_EQ(ParticleType_TableSize(), 2);
        const ParticleEmitter* a = ParticleEmitterAsset_Get(0);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->name, "A");
        EXPECT_EQ(a->type, 0);
        EXPECT_EQ(a->mode, 1);
        // With a width and height of 0 the region shrinks to its centre, so the minimum and the
        // maximum are both the centre: 10 across and 20 down.
        EXPECT_EQ(a->xMin, 10);
        EXPECT_EQ(a->yMax, 20);
        EXPECT_EQ(ParticleEmitterAsset_Get(1)->type, 1);
        const ParticleType* t = ParticleType_Get(0);
        EXPECT_EQ(t->colourMode, kParticleColourThree);
        EXPECT_EQ(t->colour[0], 0x80FF0000u);
        EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255.0f);
        EXPECT_FLOAT_EQ(t->alpha2, 1);
        EXPECT_EQ(t->lifeMin, 5) << "truncated";
        EXPECT_EQ(t->gravityDirection, 270);
        // A script's type comes after them.
        EXPECT_EQ(ParticleType_Create(), 2);

        EXPECT_EQ(ParticleSystemAsset_FindByName("two"), 0);
        EXPECT_EQ(ParticleSystemAsset_FindByName("Two"), -1) << "exact names";
        EXPECT_EQ(ParticleSystemAsset_FindByName(""), -1) << "an unnamed asset has no name to find";
        EXPECT_FALSE(ParticleSystemAsset_Exists(1));
        // A present asset without a name gives an empty string, while the gap at index 1 gives
        // null, so callers can tell the two apart.
        EXPECT_STREQ(ParticleSystemAsset_GetName(2), "");
        EXPECT_EQ(ParticleSystemAsset_GetName(1), nullptr);
        std::vector<int32_t> ids;
        ParticleSystemAsset_ListIds(&ids);
        // The ids are table indices and are not renumbered over the gap.
        EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
        const ParticleSystemAsset* two = ParticleSystemAsset_Get(0);
        EXPECT_EQ(two->originX, 5);
        EXPECT_EQ(two->drawOrder, 1);
        EXPECT_TRUE(two->globalSpace);
    }
}

TEST_F(ParticleAssets, InstancingReversesTheEmittersAndFiresUndelayedBursts) {
    GameBuilder game = Game();
    ASSERT_TRUE(Load(game));
    const int32_t s = ParticleSystem_CreateFromAsset(0, -1, true, -1);
    ASSERT_GE(s, 0);
    const ParticleSystem* ps = ParticleSystem_Get(s);
    EXPECT_EQ(ps->sourceAsset, 0);
    // The asset's draw order of 1 becomes oldToNew false.
    EXPECT_FALSE(ps->oldToNew);
    EXPECT_TRUE(ps->globalSpace);
    EXPECT_EQ(ps->x, 0) << "the origin is not applied";
    ASSERT_EQ(ps->emitters.size(), 2u);
    EXPECT_STREQ(ps->emitters[0]->name, "B");
    EXPECT_STREQ(ps->emitters[1]->name, "A");
    EXPECT_EQ(ps->emitters[1]->count, 3) << "the burst without a delay fired at once";
    EXPECT_EQ(ps->emitters[0]->count, 0);
    EXPECT_EQ(ps->emitters[1]->particles[0]->x, 10);
    EXPECT_EQ(ps->emitters[1]->particles[0]->y, 20);
    // The stream's first emission comes after its interval of 3 frames.
    for (int frame = 1; frame <= 3; ++frame) {
        ParticleSystem_Update(s);
        // The emission falls on the third update, so the counts after each run 0, 0, 2.
        EXPECT_EQ(ps->emitters[0]->count, frame == 3 ? 2 : 0) << "update " << frame;
    }
    // An asset emitter index outside the table is passed over.
    const int32_t partial = ParticleSystem_CreateFromAsset(2, -1, true, -1);
    // Asset 2 lists emitters 1 and 9, and the table holds two, so 1 is made and 9 is skipped
    // without failing the whole system.
    ASSERT_EQ(ParticleSystem_Get(partial)->emitters.size(), 1u);
    EXPECT_STREQ(ParticleSystem_Get(partial)->emitters[0]->name, "B");
    EXPECT_EQ(ParticleSystem_CreateFromAsset(1, -1, true, -1), -1) << "no asset";
}

TEST_F(ParticleAssets, ABurstWithADelayWaitsADrawnTimeInItsRange) {
    GameBuilder game = Game();
    game.particleEmitters[0].words[5] = Bits(2);  // delay 2 .. 5 seconds
    game.particleEmitters[0].words[6] = Bits(5);
    game.particleEmitters[0].words[7] = 0;
    ASSERT_TRUE(Load(game));
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        // Seeded after loading, so that each pass draws its delay from a different known state.
        Random_Seed(seed);
        const int32_t s = ParticleSystem_CreateFromAsset(0, -1, true, -1);
        // The burst is emitter A, first in the asset, and the reversal puts it at index 1.
        const ParticleEmitter* burst = ParticleEmitter_Get(s, 1);
        EXPECT_EQ(burst->count, 0);
        EXPECT_GE(burst->delayRemaining, 2);
        // The range is half open: the minimum may be drawn, the maximum may not.
        EXPECT_LT(burst->delayRemaining, 5);
        EXPECT_EQ(burst->delayUnit, kParticleUnitSeconds);
    }
}

// A game file's numbers may be anything: none of them may take the runner
// outside defined behaviour (the sanitisers watch the casts).
TEST_F(ParticleAssets, HostileNumbersInstanceAndUpdateWithoutHarm) {
    GameBuilder game = Game();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    GameBuilder::ParticleEmitterAsset& a = game.particleEmitters[0];
    a.words[5] = Bits(nan);   // delay min
    a.words[6] = Bits(-inf);  // delay max
    a.words[3] = Bits(inf);   // number
    a.words[13] = Bits(nan);  // centre x
    a.words[20] = Bits(-1e30f);  // frame
    a.words[28] = Bits(1e30f);   // life min
    a.words[29] = Bits(nan);     // life max
    GameBuilder::ParticleEmitterAsset& b = game.particleEmitters[1];
    b.words[8] = Bits(-inf);  // interval min
    b.words[9] = Bits(inf);   // interval max
    b.words[3] = Bits(nan);
    ASSERT_TRUE(Load(game));
    // Conversion to int32 saturates: 1e30 becomes the largest value, NaN becomes 0 and -1e30 the
    // smallest. A bare cast of such floats would be undefined behaviour.
    EXPECT_EQ(ParticleType_Get(0)->lifeMin, 2147483647);
    EXPECT_EQ(ParticleType_Get(0)->lifeMax, 0);
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    EXPECT_EQ(ParticleType_Get(0)->subimage, -2147483647 - 1);
    const int32_t s = ParticleSystem_CreateFromAsset(0, -1, true, -1);
    for (int i = 0; i < 3; ++i) ParticleSystem_Update(s);
    ParticleSystem_BurstAsset(s, 1e30f, -1e30f, 0);
    // A's number is infinite and B's is NaN, so neither the updates nor the burst may add a
    // particle.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0) << "numbers that are not finite emit nothing";
}

TEST_F(ParticleAssets, ABurstIntoAnEmptySystemMakesTheAssetsEmittersOffsetByXY) {
    GameBuilder game = Game();
    ASSERT_TRUE(Load(game));
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleSystem_BurstAsset(s, 100, 50, 0);
    const ParticleSystem* ps = ParticleSystem_Get(s);
    ASSERT_EQ(ps->emitters.size(), 2u);
    EXPECT_EQ(ps->emitters[0]->count, 2) << "emitter 0 takes the asset's last, B";
    ASSERT_EQ(ps->emitters[1]->count, 3);
    // The burst position is added to the asset's region: 10 + 100 across, and 20 + 50 down.
    EXPECT_EQ(ps->emitters[1]->particles[0]->x, 110);
    EXPECT_EQ(ps->emitters[1]->particles[0]->y, 70);
    EXPECT_EQ(ps->emitters[1]->number, 0) << "the filled emitter's own settings are untouched";
    // A second burst reuses them.
    ParticleSystem_BurstAsset(s, 0, 0, 0);
    EXPECT_EQ(ps->emitters.size(), 2u);
    // Each burst adds B's 2 and A's 3, so two bursts leave 10.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 10);

    CaptureConsole console;
    ParticleSystem_BurstAsset(s + 1, 0, 0, 0);
    // Asset 1 is the gap, so the system is found and the asset is what gets reported.
    ParticleSystem_BurstAsset(s, 0, 0, 1);
    EXPECT_EQ(console.Text(),
              "part_particles_burst :: particle system does not exist!\n"
              "part_particles_burst :: particle system asset does not exist!\n");
}

TEST_F(ParticleAssets, LyingOrCutBodiesRefuseTheGame) {
    struct Lie {
        const char* what;
        const char* tag;
        std::function<void(std::vector<uint8_t>&, uint32_t body, uint32_t fileSize)> apply;
        const char* message;
    };
    // Offsets are of the body's first record entry (count at body + 4).
    const Lie lies[] = {
        {"a count past the chunk", "PSEM", [](auto& b, uint32_t at, uint32_t) { GameBytes_SetU32(&b, at + 4, 1000); },
         "PSEM count 1000 does not fit its chunk"},
        {"a huge count", "PSYS",
         [](auto& b, uint32_t at, uint32_t) { GameBytes_SetU32(&b, at + 4, 0xFFFFFFFF); },
         "PSYS count 4294967295 does not fit its chunk"},
        {"an emitter past the file's end", "PSEM",
         [](auto& b, uint32_t at, uint32_t size) { GameBytes_SetU32(&b, at + 8, size + 16); },
         "PSEM emitter 0 lies outside the file"},
        {"an emitter across the file's end", "PSEM",
         [](auto& b, uint32_t at, uint32_t size) { GameBytes_SetU32(&b, at + 12, size - 100); },
         "PSEM emitter 1 lies outside the file"},
        {"an emitter name outside the file", "PSEM",
         [](auto& b, uint32_t at, uint32_t size) {
             // The entry at body + 8 is the file offset of emitter 0's record, and that record's
             // first word is the offset of its name. The lie follows the entry and moves the name
             // past the end, leaving the record itself in place.
             GameBytes_SetU32(&b, GameBytes_U32(b, at + 8), size + 3);
         },
         "PSEM emitter 0 lies outside the file"},
        {"an unterminated emitter name", "PSEM",
         [](auto& b, uint32_t at, uint32_t size) {
             // With the file's last byte no longer zero, a name starting there has no terminator
             // before the file ends.
             b[size - 1] = 'x';
             GameBytes_SetU32(&b, GameBytes_U32(b, at + 8), size - 1);
         },
         "PSEM emitter 0 lies outside the file"},
        {"a system head across the file's end", "PSYS",
         [](auto& b, uint32_t at, uint32_t size) { GameBytes_SetU32(&b, at + 8, size - 20); },
         "PSYS system 0 lies outside the file"},
        {"a negative emitter count", "PSYS",
         [](auto& b, uint32_t at, uint32_t) { GameBytes_SetU32(&b, GameBytes_U32(b, at + 8) + 20, 0xFFFFFFFE); },
         "PSYS system 0 lies outside the file"},
        {"an emitter count past the file", "PSYS",
         [](auto& b, uint32_t at, uint32_t) { GameBytes_SetU32(&b, GameBytes_U32(b, at + 16) + 20, 0x40000000); },
         "PSYS system 2 lies outside the file"},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        ParticleSystem_FreeAll();
        GameBuilder game = Game();
        game.order = {"GEN8", "STRG", "PSYS", "PSEM"};
        m_bytes = game.Build();
        // Skips the tag and the size. The lie has to be written into m_bytes before the copy
        // below, as the handler reads the adopted block.
        const uint32_t at = game.layout.chunkOffsets.at(lie.tag) + 8;
        // PSEM ends the file: its last byte can stand for a text without its NUL.
        lie.apply(m_bytes, at, static_cast<uint32_t>(m_bytes.size()));
        auto* block = static_cast<uint8_t*>(MEM_ALLOC(m_bytes.size()));
        memcpy(block, m_bytes.data(), m_bytes.size());
        GameFile_Adopt(block, static_cast<uint32_t>(m_bytes.size()));
        // A fresh capture for each lie keeps one refusal's message from satisfying the next check.
        CaptureConsole console;
        uint32_t size = 0;
        uint8_t* body = Body(game, lie.tag, &size);
        auto* handler = strcmp(lie.tag, "PSEM") == 0 ? ParticleEmitterAsset_LoadAll : ParticleSystemAsset_LoadAll;
        EXPECT_FALSE(handler(body, size, g_GameFileBase));
        EXPECT_TRUE(console.Contains(lie.message)) << console.Text();
    }

    // Every cut of a body short of its offset table is refused; a second chunk too.
    for (const char* tag : {"PSEM", "PSYS"}) {
        ParticleSystem_FreeAll();
        GameBuilder game = Game();
        Adopt(game);
        uint32_t size = 0;
        uint8_t* body = Body(game, tag, &size);
        auto* handler = strcmp(tag, "PSEM") == 0 ? ParticleEmitterAsset_LoadAll : ParticleSystemAsset_LoadAll;
        // The count sits 4 bytes into the body, 12 past the chunk's start, and the table of 4-byte
        // offsets follows it. Two emitters need 8 + 4 * 2 = 16 bytes and three system slots need
        // 20.
        const uint32_t table = 8 + 4 * GameBytes_U32(m_bytes, game.layout.chunkOffsets.at(tag) + 12);
        CaptureConsole console;
        for (uint32_t cut = 0; cut < table; ++cut) {
            // Clears what an earlier call may have left, so that each refusal is owed to the cut
            // and not to a repeated chunk.
            ParticleSystemAsset_FreeAll();
            EXPECT_FALSE(handler(body, cut, g_GameFileBase)) << tag << " cut to " << cut;
        }
        ParticleSystemAsset_FreeAll();
        // The whole body is accepted, which shows that the shortened size alone caused the
        // refusals above.
        EXPECT_TRUE(handler(body, size, g_GameFileBase));
        EXPECT_FALSE(handler(body, size, g_GameFileBase));
        EXPECT_TRUE(console.Contains(std::string("a second ") + tag + " chunk")) << console.Text();
    }
}

// ---- effects -------------------------------------------------------------------------------------

TEST_F(ParticleAssets, TheFirstEffectMakesTheSystemsAnd35Types) {
    // Before the first effect there are no effect types, and the lookup answers -1.
    EXPECT_EQ(Effect_Type(0), -1);
    Effect_EnsureSystems();
    Effect_Create(Effect_BelowSystem(), 12, 1, 0xFFFFFF, 0, 0);
    EXPECT_TRUE(ParticleSystem_Exists(Effect_BelowSystem()));
    EXPECT_TRUE(ParticleSystem_Exists(Effect_AboveSystem()));
    EXPECT_EQ(Effect_BelowSystem(), 0) << "the below system is made first";
    EXPECT_EQ(ParticleType_TableSize(), kEffectTypeCount);
    // A script's type takes the index after the effects' own. The check after the next effect
    // therefore expects one more than kEffectTypeCount, for this type and no second set.
    EXPECT_EQ(ParticleType_Create(), kEffectTypeCount);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 0) << "kind 12 makes nothing";
    Effect_Create(Effect_BelowSystem(), -1, 1, 0xFFFFFF, 0, 0);
    EXPECT_EQ(ParticleType_TableSize(), kEffectTypeCount + 1) << "made once";
    // Their depths move at the next flush.
    ParticleSystem_FlushDepthChanges();
    EXPECT_EQ(Layers_FindById(&m_room->layers, ParticleSystem_GetLayer(Effect_AboveSystem()))->depth, -15000);
    EXPECT_EQ(Layers_FindById(&m_room->layers, ParticleSystem_GetLayer(Effect_BelowSystem()))->depth, 50);
    // A released particle state is made again.
    ParticleType_FreeAll();
    // Releasing the types also forgets the effect systems, so the next Effect_EnsureSystems builds
    // both again instead of using dead indices.
    EXPECT_EQ(Effect_BelowSystem(), -1);
    Effect_EnsureSystems();
    EXPECT_EQ(ParticleType_TableSize(), kEffectTypeCount);
}

TEST_F(ParticleAssets, TheSpeedFactorFollowsTheClockAndTheCountedFrames) {
    struct Case {
        double target;
        int32_t counted;
        double h;
    };
    // The expected factors are 30 divided by a frame rate and capped at 1. A counted rate near the
    // target is ignored: 60 / 55 gives 30 / 60 = 0.5. One well below it is used: 60 / 40 gives 30
    // / 40 = 0.75 and 120 / 100 gives 0.3. At 60 / 20 the quotient is 1.5, which the cap brings to
    // 1.
    for (const Case& c : {Case{60, 60, 0.5}, Case{60, 40, 0.75}, Case{60, 55, 0.5}, Case{30, 30, 1},
                          Case{60, 20, 1}, Case{120, 110, 0.25}, Case{120, 100, 0.3}}) {
        g_GameTimer.SetFPS(c.target);
        g_GameInfo.fps = c.counted;
        EXPECT_DOUBLE_EQ(Effect_SpeedFactor(), c.h) << c.target << " / " << c.counted;
    }
    // At h = 0.5 the small explosion moves 1 pixel per update and lives 20 to 30.
    g_GameTimer.SetFPS(60);
    g_GameInfo.fps = 60;
    Effect_EnsureSystems();
    Effect_Create(Effect_AboveSystem(), 0, 0, 0xFF, 0, 0);
    const ParticleType* main = ParticleType_Get(Effect_Type(0));
    EXPECT_FLOAT_EQ(main->speed.min, 1);
    EXPECT_EQ(main->lifeMin, 20);
    EXPECT_EQ(main->lifeMax, 30);
    EXPECT_EQ(ParticleType_Get(Effect_Type(1))->lifeMin, 30);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_AboveSystem()), 21);
    // The clock and the frame count are globals that TearDown does not reset, so they are set back
    // here for the tests that follow.
    g_GameTimer.SetFPS(30);
    g_GameInfo.fps = 0;
}

TEST_F(ParticleAssets, MediumSnowFallsAcrossTheRoomAndRainNeedsARoom) {
    g_GameTimer.SetFPS(30);
    Effect_EnsureSystems();
    Effect_Create(Effect_BelowSystem(), 11, 1, 0xFFFFFF, 5, 5);
    const ParticleSystem* ps = ParticleSystem_Get(Effect_BelowSystem());
    ASSERT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const Particle* p = ps->emitters[0]->particles[i];
        EXPECT_EQ(p->life, 240);
        // The x range spans 768 pixels, 1.2 times the room's width of 640, and starts 60 left of
        // it. The y range lies wholly above the top edge, so the flakes fall into view, and the 5,
        // 5 passed to the call plays no part.
        EXPECT_GE(p->x, -60);
        EXPECT_LT(p->x, 708);
        EXPECT_GE(p->y, -30);
        EXPECT_LT(p->y, -10);
        EXPECT_EQ(p->colour, 0xFFFFFFu);
    }
    // Sizes other than 0 to 2 are medium; without a room rain and snow do nothing.
    Effect_Create(Effect_BelowSystem(), 11, 9, 0xFFFFFF, 0, 0);
    // Size 9 adds the same 3 flakes as size 1 did.
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 6);
    // m_room still owns the room; the effects just no longer see a current one, so the count stays
    // at 6.
    g_RunRoom = nullptr;
    Effect_Create(Effect_BelowSystem(), 10, 2, 0xFFFFFF, 0, 0);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 6);
    Effect_ClearSystems();
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 0);
}

}  // namespace
