// Liquid particles through the world's operations, at 0.1 m a pixel: fills
// and region deletions against the lattice model of
// tools/liquid_fill_model.py, group reads, joins, the group table, limits
// and refusals, byte-exact exports, and the behaviour of the fluid counted
// in steps (resting in a box, walls, zombies, gravity scale, bodies).
#include <cmath>
#include <cstring>
#include <vector>

#include "data/buffer.h"
#include "liquid_test_fixture.h"

namespace {

// ---- fills ----

struct FillCase {
    const char* name;
    // Particles the lattice puts inside the shape. The box has half sizes 61 x 37 and a stride of
    // 15 pixels (0.75 of the 20 pixel diameter), so it takes offsets -60 to 60 across and -30 to
    // 30 down: 9 x 5 = 45.
    int count;
    // Mean position of the particles in pixels. For the polygon it differs from the place given to
    // Begin, (150, 80), because the points are offsets from that place and are turned with the
    // group.
    float centreX, centreY;
};
// Made by tools/liquid_fill_model.py.
const FillCase kFills[] = {
    {"circle", 37, 200.000f, 100.000f},
    {"box", 45, 200.000f, 100.000f},
    {"small circle", 241, 200.000f, 100.000f},
    {"rotated polygon", 164, 205.153f, 93.064f},
    {"half sizes 0", 1, 50.000f, 50.000f},
};

// Each case goes through Begin, one shape call and End, and then reads the group back. Counts and
// centres are read by group index, so particles of earlier cases do not disturb them.
TEST_F(LiquidTest, FillsMatchTheLatticeModel) {
    for (const FillCase& c : kFills) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // The radius sets the lattice stride, 1.5 times the radius: 15 pixels here and 6 in the
        // other branch. The expected counts hold for these radii alone.
        if (name == "circle" || name == "box") RadiusPixels(10);
        else RadiusPixels(4);
        if (name == "rotated polygon") {
            Begin(150, 80, 30);
            World().ParticleGroupPolygon();
            for (auto [x, y] : {std::pair{1, 2}, {97, 13}, {70, 83}, {-11, 58}}) World().ParticleGroupAddPoint(x, y);
        } else if (name == "half sizes 0") {
            Begin(50, 50);
            // A box without extent still holds the lattice point at its centre, so it yields one
            // particle instead of a refusal.
            World().ParticleGroupBox(0, 0);
        } else {
            Begin(200, 100);
            if (name == "box") World().ParticleGroupBox(61, 37);
            else World().ParticleGroupCircle(-52);  // the sign is dropped
        }
        const int32_t g = World().ParticleGroupEnd();
        ASSERT_GE(g, 0);
        EXPECT_EQ(World().GetParticleGroupCount(g), c.count);
        EXPECT_NEAR(World().GetParticleGroupCentreX(g), c.centreX, 2e-3);
        EXPECT_NEAR(World().GetParticleGroupCentreY(g), c.centreY, 2e-3);
        World().DeleteParticleGroup(g);
    }
}

// Begin sets place, motion and flags but leaves the shape alone, so a second Begin and End without
// a shape call fills the earlier box at the new place.
TEST_F(LiquidTest, TheShapeStaysFromOneGroupToTheNext) {
    RadiusPixels(10);
    EXPECT_EQ(BoxGroup(200, 100, 61, 37), 0);
    Begin(400, 100);
    EXPECT_EQ(World().ParticleGroupEnd(), 1);
    EXPECT_EQ(World().GetParticleGroupCount(1), 45) << "the same box again";
}

// ---- group reads ----

TEST_F(LiquidTest, GroupReadsConvertTheirUnits) {
    RadiusPixels(10);
    Liquid().SetDensity(2);
    // After the place come angle 30, no particle flags, the rigid group flag, velocity (30, -20)
    // in pixels a second and spin 90 in degrees a second.
    Begin(200, 100, 30, 0, kLiquidGroupRigid, 30, -20, 90);
    World().ParticleGroupBox(61, 37);
    const int32_t g = World().ParticleGroupEnd();
    ASSERT_EQ(g, 0);
    const float stride = 1.5f;  // metres: 0.75 of a 2 m diameter
    // Each particle weighs density times stride squared, so the mass is 45 x 2 x 2.25 = 202.5. It
    // follows the lattice spacing, not the area of the box.
    EXPECT_FLOAT_EQ(World().GetParticleGroupMass(g), 45 * 2 * stride * stride);
    EXPECT_NEAR(World().GetParticleGroupAngle(g), -30, 1e-4) << "the instance sense, read back in the body sense";
    EXPECT_FLOAT_EQ(World().GetParticleGroupX(g), 200);
    EXPECT_FLOAT_EQ(World().GetParticleGroupY(g), 100);
    // Spinning about its own position, which is the lattice's centre.
    EXPECT_NEAR(World().GetParticleGroupVelocityX(g), 30, 1e-3);
    EXPECT_NEAR(World().GetParticleGroupVelocityY(g), -20, 1e-3);
    EXPECT_NEAR(World().GetParticleGroupAngularVelocity(g), 90, 1e-2);
    EXPECT_GT(World().GetParticleGroupInertia(g), 0);
    EXPECT_EQ(World().GetParticleGroupFlags(g), uint32_t(kLiquidGroupRigid));
    // Setting the flags replaces the old value: the next read gives the solid flag alone, without
    // the rigid one it was made with.
    World().SetParticleGroupFlags(g, kLiquidGroupSolid);
    EXPECT_EQ(World().GetParticleGroupFlags(g), uint32_t(kLiquidGroupSolid));
    // One index below the table, the first one past the only group, and one far beyond. The reads
    // answer 0 for them all.
    for (int32_t bad : {-1, 1, 99}) {
        EXPECT_EQ(World().GetParticleGroupCount(bad), 0);
        EXPECT_EQ(World().GetParticleGroupMass(bad), 0);
        EXPECT_EQ(World().GetParticleGroupAngle(bad), 0);
    }
}

TEST_F(LiquidTest, ARigidGroupKeepsItsShapeWhileItTurns) {
    World().SetGravity(0, 0);
    RadiusPixels(10);
    Begin(200, 100, 0, 0, kLiquidGroupRigid, 0, 0, 90);
    World().ParticleGroupBox(61, 37);
    const int32_t g = World().ParticleGroupEnd();
    // The first and last of the 45 particles. If the shape holds, their distance stays the same
    // while both move round the centre.
    const b2Vec2 a0 = PositionPx(0), b0 = PositionPx(44);
    Steps(30);
    EXPECT_NEAR((PositionPx(0) - PositionPx(44)).Length(), (a0 - b0).Length(), 3.0);
    // 30 steps at 60 a second turn the group by about 90 x 0.5 = 45 degrees. The check accepts
    // 30.5 to 50.5, which leaves room for the spin to lose some speed.
    EXPECT_NEAR(World().GetParticleGroupAngle(g), 45 * 0.9, 10) << "half a second at about 90 degrees a second";
}

// ---- joins, deletions and the group table ----

TEST_F(LiquidTest, AJoinMovesTheSecondGroupNextToTheFirst) {
    RadiusPixels(10);
    const int32_t a = BoxGroup(200, 100, 61, 37);
    // A particle outside both groups, placed between them in the arrays: a holds 0 to 44, this one
    // is 45 and b starts at 46. Category 7 lets the test find it after the join.
    const int32_t single = World().CreateParticle(0, 0xFF, 7, 0, 0, 0, 0, 1);
    Begin(600, 100);
    World().ParticleGroupCircle(52);
    const int32_t b = World().ParticleGroupEnd();
    ASSERT_EQ(single, 45);
    const b2Vec2 firstOfB = PositionPx(46);
    // A group is one unbroken range of indices, so joining has to bring b's 37 particles down to
    // 45 to 81, which pushes the single one to index 82.
    World().JoinParticleGroups(a, b);
    EXPECT_EQ(World().GetParticleGroupCount(a), 45 + 37);
    EXPECT_EQ(World().GetParticleGroupCount(b), 0) << "the slot is empty";
    EXPECT_EQ(PositionPx(45).x, firstOfB.x) << "b's particles follow a's";
    EXPECT_EQ(Liquid().UserData()[82], 7) << "the single particle moved behind them";
    IBuffer buffer(16, BUFFER_GROW, 1);
    World().WriteParticleGroupData(a, &buffer, 0x10);
    // Mask 0x10 writes the category, 4 bytes a particle, so the 82 particles give 328 bytes.
    EXPECT_EQ(buffer.m_UsedSize, (45 + 37) * 4) << "the export covers the joined range";
    // The emptied slot is reused first.
    EXPECT_EQ(BoxGroup(900, 100, 10, 10), b);
}

// Made by tools/liquid_fill_model.py: what is left of the box of 61 x 37 at
// (200, 100), particle radius 4, 273 particles.
struct RegionCase {
    const char* name;
    int left;
};
const RegionCase kRegions[] = {{"circle", 228}, {"box", 255}, {"polygon", 219}};

// Region deletion works in two stages: the call marks particles, and the next step removes them
// and shrinks the group. The test checks the counts on both sides of that step.
TEST_F(LiquidTest, RegionDeletionsMatchTheLatticeModel) {
    World().SetGravity(0, 0);
    for (const RegionCase& c : kRegions) {
        SCOPED_TRACE(c.name);
        RadiusPixels(4);
        const int32_t g = BoxGroup(200, 100, 61, 37);
        ASSERT_EQ(World().GetParticleGroupCount(g), 273);
        const std::string name = c.name;
        if (name == "circle") {
            World().DeleteParticlesInCircle(210, 95, 23);
        } else if (name == "box") {
            // A centre and half sizes, so this covers x 163 to 197 and y 101 to 119. On the 6
            // pixel lattice that is 6 columns (164 to 194) by 3 rows (106, 112, 118): 18 go and
            // 255 stay.
            World().DeleteParticlesInBox(180, 110, 17, 9);
        } else {
            const float xy[] = {150, 70, 230, 71, 190, 125};
            // The corners are absolute pixel positions as x, y pairs, and the second argument
            // counts points, not floats.
            World().DeleteParticlesInPolygon(xy, 3);
        }
        EXPECT_EQ(Liquid().Count(), 273) << "marked, not yet gone";
        Steps(1);
        EXPECT_EQ(Liquid().Count(), c.left);
        EXPECT_EQ(World().GetParticleGroupCount(g), c.left);
        World().DeleteParticleGroup(g);
        // The step carries out the group's deletion, so the next case starts without particles and
        // the count of the whole system can be compared with its own number.
        Steps(1);
        EXPECT_EQ(Liquid().Count(), 0);
    }
}

TEST_F(LiquidTest, AGroupEmptiedByARegionLosesItsSlot) {
    World().SetGravity(0, 0);
    RadiusPixels(10);
    // With a stride of 15 pixels a box of half size 10 holds just its centre point, so each of
    // these groups is a single particle.
    const int32_t a = BoxGroup(200, 100, 10, 10);
    const int32_t b = BoxGroup(400, 100, 10, 10);
    // Reaches a's one particle at (200, 100) but not b's, 200 pixels away. The group goes when the
    // step removes its last particle.
    World().DeleteParticlesInCircle(200, 100, 40);
    Steps(1);
    EXPECT_EQ(World().GetParticleGroupCount(a), 0);
    EXPECT_EQ(World().GetParticleGroupCount(b), 1);
    EXPECT_EQ(BoxGroup(600, 100, 10, 10), a) << "the cleared slot comes first";
    EXPECT_EQ(World().ParticleGroupSlots(), 3) << "grown from 0 to 1 and from 1 to 3 slots";
    EXPECT_EQ(BoxGroup(700, 100, 10, 10), 2) << "then the empty slot of the last growth";
    EXPECT_EQ(BoxGroup(800, 100, 10, 10), 3) << "then the table grows from 3 to 6 slots";
    EXPECT_EQ(World().ParticleGroupSlots(), 6);
}

// A fill is made whole or not at all. After a refused group the count is unchanged, and single
// particles can still use the room that is left.
TEST_F(LiquidTest, LimitsRefuseWholeFills) {
    RadiusPixels(10);
    Liquid().SetMaxCount(50);
    EXPECT_EQ(BoxGroup(200, 100, 61, 37), 0);
    EXPECT_EQ(BoxGroup(400, 100, 61, 37), -1) << "45 more would pass 50: no group";
    EXPECT_EQ(Liquid().Count(), 45);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(World().CreateParticle(0, 0, 0, 0, 0, 0, 0, 1), 45 + i);
    EXPECT_EQ(World().CreateParticle(0, 0, 0, 0, 0, 0, 0, 1), -1);
    // A maximum of 0 means that the system sets no limit of its own, which leaves the engine's cap
    // as the one that decides.
    Liquid().SetMaxCount(0);
    // The cap is set without naming a system, so it outlives this test's world; the fixture puts
    // the default back in SetUp and TearDown. With 50 particles present, 45 more would make 95,
    // past 60, while one more still fits.
    LiquidParticles_SetEngineCap(60);
    EXPECT_EQ(BoxGroup(400, 100, 61, 37), -1) << "the engine's cap holds without a maximum";
    EXPECT_EQ(World().CreateParticle(0, 0, 0, 0, 0, 0, 0, 1), 50);
}

TEST_F(LiquidTest, RefusedInputsMakeNothing) {
    const float nan = std::nanf(""), inf = INFINITY;
    EXPECT_EQ(World().CreateParticle(0, 0, 0, nan, 0, 0, 0, 1), -1);
    EXPECT_EQ(World().CreateParticle(0, 0, 0, 0, 0, inf, 0, 1), -1);
    Begin(100, 100);
    // A refused shape call stores nothing, and no shape was set before it in this test, so End has
    // nothing to fill.
    World().ParticleGroupCircle(nan);
    EXPECT_EQ(World().ParticleGroupEnd(), -1) << "no shape";
    World().ParticleGroupBox(1e38f, 10);
    EXPECT_EQ(World().ParticleGroupEnd(), -1) << "a box no lattice may cover";
    World().ParticleGroupPolygon();
    EXPECT_EQ(World().ParticleGroupEnd(), -1) << "an empty polygon";
    World().ParticleGroupAddPoint(0, 0);
    World().ParticleGroupAddPoint(50, 0);
    EXPECT_EQ(World().ParticleGroupEnd(), -1) << "two points";
    // This shape is valid and stays set while the next Begin gives a bad place. The good Begin
    // after it can therefore fill without another shape call.
    World().ParticleGroupBox(20, 20);
    Begin(nan, 100);
    EXPECT_EQ(World().ParticleGroupEnd(), -1) << "a place that is not a number";
    Begin(100, 100);
    // Index 0 also shows that none of the refused fills above took a slot in the group table.
    EXPECT_EQ(World().ParticleGroupEnd(), 0);
    const int32_t before = Liquid().Count();
    // Three points on one line enclose no area, so this deletion must mark nothing, although the
    // polygon has enough points.
    const float line[] = {0, 0, 300, 0, 600, 0};
    World().DeleteParticlesInPolygon(line, 3);
    World().DeleteParticlesInCircle(nan, 0, 10);
    Liquid().SetRadius(0);
    Liquid().SetRadius(nan);
    // Deletions show in the count only after a step, so without this one the check below would
    // pass even if particles had been marked.
    Steps(1);
    EXPECT_EQ(Liquid().Count(), before);
    // No valid radius is set in this test, so this is the starting value in metres, kept through
    // the calls with 0 and NaN.
    EXPECT_FLOAT_EQ(Liquid().Radius(), 1.0f);
}

// ---- exports ----

TEST_F(LiquidTest, ExportsAreByteExact) {
    // In order: flags, colour, category, position in pixels, velocity in pixels a second, and
    // alpha from 0 to 1.
    World().CreateParticle(0x4, 0x0000FF, 3, 10, 20, 1, 2, 1);
    World().CreateParticle(0x20, 0x00FF00, 5, 30, 40, 0, 0, 0.5f);
    World().CreateParticle(0, 0xFF0000, 3, 50, 60, 0, 0, 0);

    IBuffer positions(8, BUFFER_GROW, 1);
    // Starts away from 0 to show that the export writes from the current position and then
    // restores it. The used size still grows: 4 bytes skipped plus 3 positions of 8 bytes.
    positions.Seek(0, 4);
    World().WriteAllParticleData(&positions, 0x2);
    EXPECT_EQ(positions.m_Position, 4) << "put back";
    EXPECT_EQ(positions.m_UsedSize, 4 + 24);
    float xy[6];
    std::memcpy(xy, positions.m_pData + 4, sizeof xy);
    const float expected[6] = {10, 20, 30, 40, 50, 60};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(xy[i], expected[i], 1e-4) << i;

    IBuffer all(8, BUFFER_GROW, 1);
    World().WriteOneParticleData(0, &all, 0x1F);
    // The full mask writes flags, position, velocity, colour and category in that order, so they
    // start at bytes 0, 4, 12, 20 and 24, 28 bytes in all.
    ASSERT_EQ(all.m_UsedSize, 4 + 8 + 8 + 4 + 4);
    uint32_t flags, colour;
    int32_t category;
    float v[2];
    std::memcpy(&flags, all.m_pData, 4);
    std::memcpy(v, all.m_pData + 12, 8);
    std::memcpy(&colour, all.m_pData + 20, 4);
    std::memcpy(&category, all.m_pData + 24, 4);
    EXPECT_EQ(flags, 0x4u);
    EXPECT_NEAR(v[0], 1, 1e-5);
    EXPECT_NEAR(v[1], 2, 1e-5);
    EXPECT_EQ(colour, 0xFFFF0000u) << "alpha 255, red in bits 16-23";
    EXPECT_EQ(category, 3);

    // Category flags: 3 selects two particles, 0 every one.
    World().SetParticleCategoryFlags(3, 0x8);
    // The new flags replace the old ones: adding 0x8 to the 0x4 this particle was made with would
    // give 0xC.
    EXPECT_EQ(Liquid().Flags()[0], 0x8u);
    EXPECT_EQ(Liquid().Flags()[1], 0x20u);
    World().SetParticleCategoryFlags(0, 0x100);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Liquid().Flags()[i], 0x100u);

    IBuffer none(8, BUFFER_GROW, 1);
    // The particles are 0 to 2, so 3 is the first index past them. The group export below has no
    // group to read, since these particles were made singly.
    World().WriteOneParticleData(3, &none, 0x1F);
    World().WriteOneParticleData(-1, &none, 0x1F);
    World().WriteParticleData(&none, 0x1F, 2, 1);
    World().WriteParticleGroupData(0, &none, 0x1F);
    EXPECT_EQ(none.m_UsedSize, 0) << "ranges outside the particles write nothing";
}

TEST_F(LiquidTest, ExportsFollowTheBufferKind) {
    for (int i = 0; i < 3; ++i) World().CreateParticle(0, 0, i, 0, 0, 0, 0, 1);
    IBuffer aligned(64, BUFFER_FIXED, 8);
    World().WriteAllParticleData(&aligned, 0x10);
    // The 4 byte values start at 0, 8 and 16. No padding follows the last one, so the used size is
    // 20 and not 24.
    EXPECT_EQ(aligned.m_UsedSize, 8 * 2 + 4) << "each value starts on the alignment";
    IBuffer wrap(8, BUFFER_WRAP, 1);
    // Two values fit in these 8 bytes. Starting at 4, category 0 goes to byte 4, category 1 to
    // byte 0, and category 2 to byte 4 over the first.
    wrap.Seek(0, 4);
    World().WriteAllParticleData(&wrap, 0x10);
    int32_t slots[2];
    std::memcpy(slots, wrap.m_pData, 8);
    EXPECT_EQ(slots[0], 1) << "the second value wrapped to the start";
    EXPECT_EQ(slots[1], 2) << "and the third over the first";
    EXPECT_EQ(wrap.m_Position, 4);
}

// ---- the fluid, counted in steps ----

TEST_F(LiquidTest, PouredWaterComesToRestInABox) {
    // A box 200 pixels wide inside, floor top at y 300.
    StaticBox(200, 310, 120, 10);
    // The walls' inner faces are at x 100 and 300, the bounds checked below.
    StaticBox(90, 200, 10, 120);
    StaticBox(310, 200, 10, 120);
    RadiusPixels(3);
    BoxGroup(200, 150, 60, 40);
    const int32_t count = Liquid().Count();
    // Guards against a fill too small to test a pool. A stride of 4.5 pixels gives 27 x 17 = 459
    // particles.
    ASSERT_GT(count, 300);
    Steps(600);
    EXPECT_EQ(Liquid().Count(), count);
    float fastest = 0, lowest = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Velocities are in metres a second; dividing by the scale gives pixels a second. y grows
        // downwards, so the lowest particle has the largest y.
        fastest = std::max(fastest, Liquid().Velocities()[i].Length() / World().scale);
        lowest = std::max(lowest, PositionPx(i).y);
        EXPECT_GT(PositionPx(i).x, 100) << i;
        EXPECT_LT(PositionPx(i).x, 300) << i;
    }
    EXPECT_LE(lowest, 300) << "none below the floor";
    EXPECT_LT(fastest, 30) << "at rest: slower than half a pixel a frame";
}

TEST_F(LiquidTest, FastParticlesDoNotPassAThinWall) {
    World().SetGravity(0, 0);
    StaticBox(300, 100, 2, 100);  // 4 pixels thick
    RadiusPixels(2);
    Begin(200, 100, 0, 0, 0, 6000, 0);  // a hundred pixels a frame
    World().ParticleGroupBox(20, 40);
    // Without a group the loop below would have no particles to check and would pass.
    ASSERT_GE(World().ParticleGroupEnd(), 0);
    Steps(120);
    // The wall spans x 298 to 302, so each particle's centre must still be left of its near face.
    for (int32_t i = 0; i < Liquid().Count(); ++i) EXPECT_LT(PositionPx(i).x, 298) << i;
}

TEST_F(LiquidTest, WallsStayZombiesGoAndGravityScaleZeroFloats) {
    RadiusPixels(4);
    const int32_t wall = BoxGroup(200, 300, 150, 6, kLiquidWall);
    // A copy, since the particles added below may move the arrays. The wall was made first, so its
    // particles keep the indices from 0, and removing the zombie, made last, shifts none of them.
    const std::vector<b2Vec2> before(Liquid().Positions(), Liquid().Positions() + Liquid().Count());
    BoxGroup(200, 250, 20, 20);  // water falling onto the wall
    World().CreateParticle(kLiquidZombie, 0, 0, 0, 0, 0, 0, 1);
    const int32_t count = Liquid().Count();
    Steps(1);
    EXPECT_EQ(Liquid().Count(), count - 1) << "the zombie went after one step";
    Steps(120);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Liquid().Positions()[i].y, before[i].y) << i;
    EXPECT_EQ(World().GetParticleGroupCount(wall), int32_t(before.size()));
    float lowest = 0;
    for (int32_t i = int32_t(before.size()); i < Liquid().Count(); ++i) lowest = std::max(lowest, PositionPx(i).y);
    // The wall has rows at y 294, 300 and 306; water that passed its middle row would fail.
    EXPECT_LT(lowest, 300) << "the water rests on the wall";

    Liquid().SetGravityScale(0);
    const int32_t floating = World().CreateParticle(0, 0, 0, 500, 100, 0, 0, 1);
    Steps(60);
    // Exact equality is meant: with no gravity and no neighbours nothing changes its velocity of
    // 0.
    EXPECT_EQ(PositionPx(floating).y, 100.0f);
}

TEST_F(LiquidTest, OnlyMixingNeighboursMixTheirColours) {
    World().SetGravity(0, 0);
    RadiusPixels(10);
    World().CreateParticle(kLiquidColourMixing, 0x0000FF, 0, 100, 100, 0, 0, 1);  // red
    World().CreateParticle(kLiquidColourMixing, 0xFF0000, 0, 110, 100, 0, 0, 1);  // blue, a neighbour
    World().CreateParticle(0, 0x0000FF, 0, 300, 100, 0, 0, 1);
    // Mixing needs the flag on both particles of a pair. This pair is as close as the first, so
    // the missing flag is what keeps its colours.
    World().CreateParticle(kLiquidColourMixing, 0xFF0000, 0, 310, 100, 0, 0, 1);  // its partner does not mix
    Steps(1);
    const LiquidColour* c = Liquid().Colours();
    EXPECT_LT(c[0].r, 255);
    EXPECT_GT(c[0].b, 0);
    EXPECT_EQ(int(c[0].r) + int(c[1].r), 255) << "towards the mean, the sum kept";
    EXPECT_EQ(c[2].r, 255);
    EXPECT_EQ(c[3].b, 255);
}

TEST_F(LiquidTest, ParticlesPushADynamicBox) {
    World().SetGravity(0, 0);
    Instance* box = Make(0, 300, 100);
    // Half sizes of 1 metre put the near face at x 290, and density 1 makes the body dynamic. The
    // water's front starts near x 230 at 5 pixels a step, so it arrives well within the 60 steps.
    ASSERT_EQ(Bind(Box(1, 1, 1), box), 0);
    RadiusPixels(3);
    Begin(200, 100, 0, 0, 0, 300, 0);
    World().ParticleGroupBox(30, 8);
    ASSERT_GE(World().ParticleGroupEnd(), 0);
    Steps(60);
    EXPECT_GT(box->m_pPhysicsObject->body->GetLinearVelocity().x, 0.1f);
    // The first check reads the library body in metres a second; this one reads the instance,
    // which the world's update moves along with its body.
    EXPECT_GT(box->i_x, 300);
}

TEST_F(LiquidTest, TheWorldsEndEmptiesItsGroups) {
    RadiusPixels(10);
    BoxGroup(200, 100, 61, 37);
    CPhysicsWorld copy(World());
    EXPECT_EQ(copy.Particles().Count(), 0) << "a copied world starts without particles";
    delete m_room->physicsWorld;  // the groups first, then the system, then the library world
    // The room's field gets a new world at once, so that nothing after this line meets the deleted
    // one.
    m_room->physicsWorld = new CPhysicsWorld(60, 0.1f);
    EXPECT_EQ(World().ParticleGroupSlots(), 0);
}

}  // namespace
