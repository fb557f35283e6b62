// The particle and group flags of the liquid, each against plain water in
// the same scene, with numbers: a powder pile's width against a puddle's, an
// elastic square's shape error after a drop, spring pairs' distance error,
// tensile droplets counted, particles that pass a barrier line, the packing
// of a static-pressure column from top to bottom, and foreign particles
// inside a solid group.
#include <cmath>
#include <vector>

#include "liquid_test_fixture.h"

namespace {

class LiquidFlagsTest : public LiquidTest {
protected:
    static constexpr float kRadius = 3, kDiameter = 6;  // pixels

    struct Extent {
        float left = 1e30f, right = -1e30f, top = 1e30f, bottom = -1e30f;
        float Width() const { return right - left; }
        float Height() const { return bottom - top; }
    };
    Extent Span(int32_t first, int32_t end) {
        Extent e;
        for (int32_t i = first; i < end; ++i) {
            const b2Vec2 p = PositionPx(i);
            e.left = std::min(e.left, p.x), e.right = std::max(e.right, p.x);
            e.top = std::min(e.top, p.y), e.bottom = std::max(e.bottom, p.y);
        }
        return e;
    }
    // Each case in a world of its own (the room's instances lose their bodies).
    void FreshWorld(bool gravity = true) {
        delete m_room->physicsWorld;
        m_room->physicsWorld = new CPhysicsWorld(60, 0.1f);
        if (!gravity) World().SetGravity(0, 0);
        RadiusPixels(kRadius);
    }
    // A floor 600 pixels wide whose top is at y 300.
    void Floor() { StaticBox(300, 310, 300, 10); }
    std::vector<b2Vec2> Snapshot() {
        std::vector<b2Vec2> out;
        for (int32_t i = 0; i < Liquid().Count(); ++i) out.push_back(PositionPx(i));
        return out;
    }
    // The root mean square distance (pixels) of the particles from the best
    // turned and moved copy of `before`.
    float ShapeError(const std::vector<b2Vec2>& before) {
        const float n = float(before.size());
        b2Vec2 c0(0, 0), c1(0, 0);
        for (size_t i = 0; i < before.size(); ++i) c0 += before[i], c1 += PositionPx(int32_t(i));
        c0 *= 1 / n, c1 *= 1 / n;
        float along = 0, across = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            const b2Vec2 q = before[i] - c0, r = PositionPx(int32_t(i)) - c1;
            along += b2Dot(q, r), across += b2Cross(q, r);
        }
        const b2Rot turn(std::atan2(across, along));
        float sum = 0;
        for (size_t i = 0; i < before.size(); ++i)
            sum += (c1 + b2Mul(turn, before[i] - c0) - PositionPx(int32_t(i))).LengthSquared();
        return std::sqrt(sum / n);
    }
    // The root mean square change (pixels) of the distances of the pairs that
    // were neighbours in `before`.
    float PairError(const std::vector<b2Vec2>& before) {
        float sum = 0;
        int count = 0;
        for (size_t i = 0; i < before.size(); ++i)
            for (size_t j = i + 1; j < before.size(); ++j) {
                const float d0 = (before[j] - before[i]).Length();
                if (d0 >= kDiameter) continue;
                const float d1 = (PositionPx(int32_t(j)) - PositionPx(int32_t(i))).Length();
                sum += (d1 - d0) * (d1 - d0);
                ++count;
            }
        return count ? std::sqrt(sum / float(count)) : 0;
    }
    // A particle's weight sum: 1 - distance / diameter over its neighbours.
    float Packing(int32_t i) {
        float w = 0;
        for (int32_t j = 0; j < Liquid().Count(); ++j)
            if (j != i) w += std::max(0.0f, 1 - (PositionPx(j) - PositionPx(i)).Length() / kDiameter);
        return w;
    }
    // Pieces: particles linked by distances under a diameter; and the biggest.
    std::pair<int, int> Pieces() {
        const int32_t n = Liquid().Count();
        std::vector<bool> seen(size_t(n), false);
        int pieces = 0, biggest = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (seen[size_t(i)]) continue;
            std::vector<int32_t> open{i};
            seen[size_t(i)] = true;
            int size = 0;
            while (!open.empty()) {
                const int32_t a = open.back();
                open.pop_back();
                ++size;
                for (int32_t b = 0; b < n; ++b)
                    if (!seen[size_t(b)] && (PositionPx(a) - PositionPx(b)).Length() < kDiameter)
                        seen[size_t(b)] = true, open.push_back(b);
            }
            biggest = std::max(biggest, size);
            ++pieces;
        }
        return {pieces, biggest};
    }
};

// A block 40 x 80 pixels dropped on the floor: after ten seconds water is a
// puddle one or two particles deep (379 pixels wide, 4 high), powder a
// pile (156 wide, 17 high) that friction holds.
TEST_F(LiquidFlagsTest, PowderPilesUpWhereWaterSpreads) {
    Extent shape[2];
    for (int k = 0; k < 2; ++k) {
        FreshWorld();
        Floor();
        BoxGroup(300, 250, 20, 40, k ? uint32_t(kLiquidPowder) : 0u);
        Steps(600);
        shape[k] = Span(0, Liquid().Count());
    }
    const Extent &water = shape[0], &powder = shape[1];
    EXPECT_GT(water.Width(), 300);
    EXPECT_LT(water.Height(), 8);
    EXPECT_LT(powder.Width(), 0.5f * water.Width());
    EXPECT_GT(powder.Height(), 3 * water.Height());
    EXPECT_LE(powder.bottom, 300) << "none through the floor";

    // Without gravity or damping two neighbours drifting apart: water's
    // viscosity holds them back, powder lets them go at their speed.
    for (uint32_t flags : {0u, uint32_t(kLiquidPowder)}) {
        FreshWorld(false);
        Liquid().SetDamping(0);
        World().CreateParticle(flags, 0, 0, 100, 100, -30, 0, 1);
        World().CreateParticle(flags, 0, 0, 104, 100, 30, 0, 1);
        Steps(1);
        const float apart = (Liquid().Velocities()[1].x - Liquid().Velocities()[0].x) / World().scale;
        if (flags) {
            EXPECT_FLOAT_EQ(apart, 60) << "powder";
        } else {
            EXPECT_LT(apart, 59) << "water";
        }
    }
}

// A square of 30 x 30 half sizes dropped 150 pixels: after five seconds the
// water has flowed apart (shape error 73 pixels, pair error 17), springs
// keep their pairs' lengths (pair error 0.6) and the elastic square is back
// in its shape (shape error 0.4). Flags given after the group was made
// count from the next step.
TEST_F(LiquidFlagsTest, SpringsKeepTheirLengthsAndElasticShapesReturn) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool later;  // the flags set on the group's particles before the first step
        float maxShape, maxPairs;
    };
    const Case cases[] = {
        {"water", 0, false, 1e9f, 1e9f},
        {"spring", kLiquidSpring, false, 1e9f, 1.5f},
        {"elastic", kLiquidElastic, false, 1.0f, 1.0f},
        {"elastic later", kLiquidElastic, true, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWorld();
        Floor();
        Begin(300, 150, 0, c.later ? 0u : c.flags);
        World().ParticleGroupBox(30, 30);
        ASSERT_EQ(World().ParticleGroupEnd(), 0);
        if (c.later) World().SetParticleCategoryFlags(0, c.flags);
        const std::vector<b2Vec2> before = Snapshot();
        Steps(300);
        const float shape = ShapeError(before), pairs = PairError(before);
        EXPECT_LT(Span(0, Liquid().Count()).bottom, 300.5f) << "it landed";
        if (c.flags == 0) {
            EXPECT_GT(shape, 40);
            EXPECT_GT(pairs, 10);
        } else {
            EXPECT_LT(shape, c.maxShape);
            EXPECT_LT(pairs, c.maxPairs);
        }
    }
}

// Springs follow their particles when others leave, and a join makes springs
// across the joined groups: two spring boxes side by side, joined, the
// left's middle column deleted, dropped.
TEST_F(LiquidFlagsTest, SpringsSurviveDeletionsAndJoins) {
    FreshWorld();
    Floor();
    const int32_t a = BoxGroup(270, 150, 15, 15, kLiquidSpring);
    const int32_t b = BoxGroup(300.75f, 150, 15, 15, kLiquidSpring);  // one lattice stride apart
    Steps(1);
    World().JoinParticleGroups(a, b);
    World().DeleteParticlesInBox(270, 150, 1, 20);
    Steps(1);
    const std::vector<b2Vec2> before = Snapshot();
    Steps(300);
    EXPECT_LT(Span(0, Liquid().Count()).bottom, 300.5f);
    EXPECT_LT(PairError(before), 1.5f) << "the joined body keeps together, the gap too";
}

// A jittered sheet of 144 particles, neighbours about 0.9 diameters apart,
// without gravity: water stays as it lies (6 pieces, the biggest of 112),
// tensile particles draw together into droplets (21, none over 21).
TEST_F(LiquidFlagsTest, TensileParticlesGatherIntoDroplets) {
    std::pair<int, int> pieces[2];
    for (int k = 0; k < 2; ++k) {
        FreshWorld(false);
        uint32_t seed = 12345;
        auto jitter = [&] {
            seed = seed * 1103515245u + 12345u;
            return float((seed >> 16) & 0x7FFF) / 32768.0f - 0.5f;
        };
        for (int row = 0; row < 12; ++row)
            for (int column = 0; column < 12; ++column)
                World().CreateParticle(k ? uint32_t(kLiquidTensile) : 0u, 0, 0, 250 + column * 5.5f + 2.5f * jitter(),
                                       150 + row * 5.5f + 2.5f * jitter(), 0, 0, 1);
        Steps(300);
        pieces[k] = Pieces();
    }
    EXPECT_LE(pieces[0].first, 8) << "water";
    EXPECT_GT(pieces[0].second, 100);
    EXPECT_GE(pieces[1].first, 3 * pieces[0].first) << "tensile";
    EXPECT_LE(pieces[1].second, 30);
}

// A rigid line of particles swept at speed through a block of water without
// gravity: 17 water particles slip between its particles; a barrier line
// lets none through.
TEST_F(LiquidFlagsTest, ABarrierLineLetsNoParticleThrough) {
    int crossed[2] = {};
    for (int k = 0; k < 2; ++k) {
        FreshWorld(false);
        Begin(300, 100, 0, k ? uint32_t(kLiquidBarrier) : 0u, kLiquidGroupRigid, 0, 900);
        World().ParticleGroupBox(80, 1);
        ASSERT_EQ(World().ParticleGroupEnd(), 0);
        const int32_t line = Liquid().Count();
        BoxGroup(300, 200, 40, 40);
        Steps(120);
        float lineY = 0;
        for (int32_t i = 0; i < line; ++i) lineY += PositionPx(i).y / float(line);
        EXPECT_GT(lineY, 150) << "the line went into the water";
        for (int32_t i = line; i < Liquid().Count(); ++i) crossed[k] += PositionPx(i).y < lineY;
    }
    EXPECT_GE(crossed[0], 5) << "a plain line";
    EXPECT_EQ(crossed[1], 0) << "a barrier";
}

// 4,096 particles packed at one point, all barriers or half of them among
// water: frame after frame as they spread, the barrier pass checks a
// particle against a barrier segment at most eight times as often as the
// step has pairs (the pressure pass visits each pair once). It used to
// check every neighbour of both ends of every pair of barrier particles:
// some 30 checks a pair among water, far more among barriers alone.
TEST_F(LiquidFlagsTest, BarrierParticlesPackedAtOnePointCostAFewVisitsAPair) {
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "half water" : "all barriers");
        FreshWorld(false);
        for (int32_t i = 0; i < 4096; ++i)
            World().CreateParticle(mixed && i % 2 ? 0u : uint32_t(kLiquidBarrier), 0xFFFFFF, 0, 100, 100, 0, 0, 1);
        uint64_t checks = 0, pairs = 0;
        for (int frame = 0; frame < 20; ++frame) {
            Steps(1);
            ASSERT_GT(Liquid().PairCount(), 0);
            ASSERT_LE(Liquid().BarrierSideChecks(), 8u * uint64_t(Liquid().PairCount())) << "frame " << frame;
            checks += Liquid().BarrierSideChecks();
            pairs += uint64_t(Liquid().PairCount());
        }
        if (mixed) {
            EXPECT_GT(checks, pairs) << "water next to barriers is checked";
        }
    }
}

// A column 40 pixels wide and 180 high in a narrow box, after twenty
// seconds: water is packed ever tighter downwards (the mean weight sums of
// bands 20 pixels deep differ by 1.64 from the loosest to the tightest);
// static pressure holds it up with an even packing (0.31) and it is at
// rest (0.6 pixels a second on average).
TEST_F(LiquidFlagsTest, StaticPressureEvensOutThePackingAtRest) {
    float spread[2] = {}, speed[2] = {};
    for (int k = 0; k < 2; ++k) {
        FreshWorld();
        Floor();
        StaticBox(270, 200, 10, 120);
        StaticBox(330, 200, 10, 120);
        BoxGroup(300, 200, 20, 90, k ? uint32_t(kLiquidStaticPressure) : 0u);
        Steps(1200);
        // The mean packing of bands 20 pixels deep, leaving out the
        // particles at the top and at the floor.
        const int32_t n = Liquid().Count();
        const Extent e = Span(0, n);
        std::vector<float> sum(16, 0.0f);
        std::vector<int> count(16, 0);
        for (int32_t i = 0; i < n; ++i) {
            speed[k] += Liquid().Velocities()[i].Length() / World().scale / float(n);
            const float y = PositionPx(i).y;
            if (y < e.top + kDiameter || y > e.bottom - kDiameter) continue;
            const size_t band = size_t((y - e.top) / 20);
            sum[band] += Packing(i), ++count[band];
        }
        float low = 1e9f, high = 0;
        for (size_t band = 0; band < sum.size(); ++band) {
            if (count[band] < 10) continue;
            low = std::min(low, sum[band] / float(count[band]));
            high = std::max(high, sum[band] / float(count[band]));
        }
        spread[k] = high - low;
    }
    EXPECT_GT(spread[0], 1.0f) << "water";
    EXPECT_LT(spread[1], 0.4f) << "static pressure";
    EXPECT_LT(speed[1], 2.0f) << "at rest (pixels a second)";
}

// A ball of particles, rigid, hit by a block of water without gravity:
// water gets in between its particles (14 inside); a solid ball keeps every
// one out. A ball of plain water gives way to the hit and takes it in (3
// inside at the end); a solid one gives way, then pushes it all out.
TEST_F(LiquidFlagsTest, ASolidGroupKeepsOtherParticlesOut) {
    struct Case {
        const char* name;
        uint32_t groupFlags;
        int atLeast, atMost;  // inside at the end
        bool neverIn;         // after the hit
    };
    const Case cases[] = {{"rigid", kLiquidGroupRigid, 5, 1000, false},
                          {"rigid solid", kLiquidGroupRigid | kLiquidGroupSolid, 0, 0, true},
                          {"water", 0, 2, 1000, false},
                          {"solid", kLiquidGroupSolid, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWorld(false);
        Begin(300, 200, 0, 0, c.groupFlags);
        World().ParticleGroupCircle(30);
        ASSERT_EQ(World().ParticleGroupEnd(), 0);
        const int32_t ball = Liquid().Count();
        Begin(220, 200, 0, 0, 0, 300, 0);
        World().ParticleGroupBox(20, 20);
        ASSERT_EQ(World().ParticleGroupEnd(), 1);
        int most = 0, last = 0;
        for (int k = 0; k < 4; ++k) {
            Steps(40);
            const b2Vec2 centre(World().GetParticleGroupCentreX(0), World().GetParticleGroupCentreY(0));
            last = 0;
            for (int32_t i = ball; i < Liquid().Count(); ++i) last += (PositionPx(i) - centre).Length() < 30 - kRadius;
            if (k > 0) most = std::max(most, last);  // the first look is during the hit
        }
        EXPECT_GE(last, c.atLeast);
        EXPECT_LE(last, c.atMost);
        if (c.neverIn) {
            EXPECT_EQ(most, 0);
        }
    }
}

}  // namespace
