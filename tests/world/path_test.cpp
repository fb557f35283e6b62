// The path record against an independent model of the recompute
// (tools/make_path_fixture.py), its edits and transforms, and the path table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "world/path.h"

namespace {

struct PathModelCase {
    int kind;
    bool closed;
    int precision;
    int count;
    double length;
    std::vector<std::vector<double>> points;
    std::vector<std::vector<double>> positions;
};

#include "path_model_cases.inc"

CPath ModelPath(int kind, bool closed, int precision) {
    std::vector<PathPoint> points;
    for (const auto& c : kPathModelControl) points.push_back({c[0], c[1], c[2]});
    CPath path;
    path.Load(kind, closed, precision, points);
    return path;
}

// float32 rounding over a few hundred steps: relative 1e-4 is ample and far
// below any wrong subdivision.
void ExpectNear(double expected, double actual) { EXPECT_NEAR(expected, actual, 1e-4 * (1 + std::fabs(expected))); }

TEST(Path, RecomputeMatchesTheModel) {
    for (const PathModelCase& c : kPathModelCases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " closed " << c.closed << " precision " << c.precision);
        const CPath path = ModelPath(c.kind, c.closed, c.precision);
        EXPECT_EQ(path.GetPrecision(), c.precision);  // kept as loaded, 12 included
        ASSERT_EQ(static_cast<int>(path.Computed().size()), c.count);
        ExpectNear(c.length, path.GetLength());
        for (size_t i = 0; i < c.points.size(); ++i) {
            ExpectNear(c.points[i][0], path.Computed()[i].x);
            ExpectNear(c.points[i][1], path.Computed()[i].y);
            ExpectNear(c.points[i][2], path.Computed()[i].speed);
        }
        for (size_t i = 0; i < c.positions.size(); ++i) {
            float x, y, s;
            path.GetPosition(kFractions[i], &x, &y, &s);
            ExpectNear(c.positions[i][0], x);
            ExpectNear(c.positions[i][1], y);
            ExpectNear(c.positions[i][2], s);
        }
    }
}

TEST(Path, EdgeCases) {
    CPath path;
    float x, y, s;
    path.GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(std::vector<float>({x, y, s}), std::vector<float>({0, 0, 100}));

    path.SetClosed(false);
    path.AddPoint(0, 0, 100);
    path.AddPoint(10, 20, 50);
    path.GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(std::vector<float>({x, y, s}), std::vector<float>({5, 10, 75}));

    // Closed straight, three points: four computed, the closing leg counted.
    path.AddPoint(0, 20, 100);
    path.SetClosed(true);
    ASSERT_EQ(path.Computed().size(), 4u);
    EXPECT_EQ(path.Computed()[3].x, 0);
    EXPECT_EQ(path.Computed()[3].y, 0);
    EXPECT_NEAR(path.GetLength(), std::hypot(10, 20) + 10 + 20, 1e-4);

    // Smooth with every leg within 4 pixels: one point per corner whatever the precision.
    CPath small;
    small.Load(1, true, 8, {{0, 0, 100}, {3, 0, 100}, {3, 2, 100}, {0, 2, 100}});
    EXPECT_EQ(small.Computed().size(), 5u);
    // A closed smooth path of precision 0 computes nothing; open keeps its ends.
    small.SetPrecision(0);
    EXPECT_TRUE(small.Computed().empty());
    EXPECT_EQ(small.GetLength(), 0);
    small.SetClosed(false);
    EXPECT_EQ(small.Computed().size(), 2u);

    small.SetPrecision(12);
    EXPECT_EQ(small.GetPrecision(), 8);
    small.SetPrecision(-3);
    EXPECT_EQ(small.GetPrecision(), 0);
    small.SetKind(2);
    EXPECT_EQ(small.GetKind(), 0);

    // A negative depth from a designed entry subdivides nothing.
    CPath negative;
    negative.Load(1, false, -5, {{0, 0, 100}, {50, 0, 100}, {50, 50, 100}});
    EXPECT_EQ(negative.Computed().size(), 2u);
}

TEST(Path, PointEditsAndTransforms) {
    CPath path;
    path.SetClosed(false);
    path.AddPoint(0, 0, 100);
    path.AddPoint(10, 0, 100);
    path.Rotate(90);
    EXPECT_NEAR(path.GetPoint(0).x, 5, 1e-5);
    EXPECT_NEAR(path.GetPoint(0).y, 5, 1e-5);
    EXPECT_NEAR(path.GetPoint(1).x, 5, 1e-5);
    EXPECT_NEAR(path.GetPoint(1).y, -5, 1e-5);

    CPath p;
    p.SetClosed(false);
    for (float x : {0.f, 10.f, 30.f}) p.AddPoint(x, x / 10, 100);
    p.InsertPoint(-1, 1, 1, 1);  // ignored
    p.InsertPoint(4, 1, 1, 1);   // ignored
    p.InsertPoint(3, 40, 4, 50);  // = count appends
    p.InsertPoint(0, -10, -1, 20);
    p.ChangePoint(5, 0, 0, 0);  // ignored
    p.DeletePoint(2);
    std::vector<float> xs;
    for (int i = 0; i < p.GetPointCount(); ++i) xs.push_back(p.GetPoint(i).x);
    EXPECT_EQ(xs, std::vector<float>({-10, 0, 30, 40}));
    EXPECT_EQ(p.GetPoint(99).x, 0);
    EXPECT_EQ(p.GetPoint(99).speed, 1);

    p.Reverse();
    EXPECT_EQ(p.GetPoint(0).x, 40);
    EXPECT_EQ(p.GetPoint(3).x, -10);
    p.Mirror();  // centre x 15
    EXPECT_EQ(p.GetPoint(0).x, -10);
    p.Flip();  // y from -1 .. 4, centre 1.5
    EXPECT_EQ(p.GetPoint(0).y, -1);
    p.Rescale(2, 1);
    EXPECT_EQ(p.GetPoint(0).x, -35);
    p.Shift(5, 1);
    EXPECT_EQ(p.GetPoint(0).x, -30);
    EXPECT_EQ(p.GetPoint(0).speed, 50);  // speeds untouched

    // Appending a path to itself copies its points first.
    p.Append(&p);
    EXPECT_EQ(p.GetPointCount(), 8);
    EXPECT_EQ(p.GetPoint(4).x, -30);
    p.Append(nullptr);
    EXPECT_EQ(p.GetPointCount(), 8);
    p.ClearPoints();
    EXPECT_EQ(p.GetLength(), 0);
}

// Points added one by one to an open straight path, the length read after
// each (as the step planners build their paths), cost a computed point
// each, not the whole path; the result is exactly that of the path computed
// whole. Closing it or smoothing it computes it whole again.
TEST(Path, AddingToAnOpenStraightPathCostsAPointAPoint) {
    constexpr int32_t kPoints = 5000;
    CPath grown;
    grown.SetClosed(false);
    std::vector<PathPoint> points;
    const uint64_t before = CPath::ComputedPointsMade();
    for (int32_t i = 0; i < kPoints; ++i) {
        points.push_back({float(i % 7) * 3.5f, float(i) * 0.25f, float(100 + i % 3)});
        grown.AddPoint(points.back().x, points.back().y, points.back().speed);
        ASSERT_GE(grown.GetLength(), 0);
    }
    EXPECT_LE(CPath::ComputedPointsMade() - before, uint64_t(2 * kPoints));
    for (const bool closed : {false, true}) {
        for (const int32_t kind : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "closed " << closed << " kind " << kind);
            CPath whole;
            whole.Load(kind, closed, 4, points);
            grown.SetKind(kind);
            grown.SetClosed(closed);
            EXPECT_EQ(grown.GetLength(), whole.GetLength());
            ASSERT_EQ(grown.Computed().size(), whole.Computed().size());
            for (size_t i = 0; i < whole.Computed().size(); ++i) {
                const PathComputedPoint &a = grown.Computed()[i], &b = whole.Computed()[i];
                ASSERT_EQ(std::vector<float>({a.x, a.y, a.speed, a.length}),
                          std::vector<float>({b.x, b.y, b.speed, b.length}))
                    << i;
            }
        }
    }
    // A point added to a closed path is computed with the closing leg.
    grown.SetKind(0);
    grown.AddPoint(-10, -10, 100);
    points.push_back({-10, -10, 100});
    CPath whole;
    whole.Load(0, true, 4, points);
    EXPECT_EQ(grown.GetLength(), whole.GetLength());
}

std::vector<PathPoint> BoundPoints(std::initializer_list<PathPoint> list) { return list; }

TEST(Path, BoundRefusesDeepDesignedPaths) {
    const std::vector<PathPoint> wide =
        BoundPoints({{0, 0, 100}, {500, 0, 100}, {500, 500, 100}, {0, 500, 100}, {0, 0, 100}});
    EXPECT_EQ(CPath::ComputedPointBound(0, true, 40, BoundPoints({{0, 0, 1}, {1, 0, 1}, {2, 0, 1}})), 4);
    // Corner legs of 250 px are above 4 px for six halvings: precision 12 reaches 7 levels.
    EXPECT_EQ(CPath::ComputedPointBound(1, false, 12, wide), 3 * 127 + 2);
    EXPECT_EQ(CPath::ComputedPointBound(1, false, 4, wide), 3 * 15 + 2);
    // Legs of 2 px or less: one point a corner, whatever the precision.
    EXPECT_EQ(CPath::ComputedPointBound(1, true, 30, BoundPoints({{0, 0, 1}, {3, 0, 1}, {3, 3, 1}})), 3 + 2);
    // Far points or points of no size at high precision pass the budget.
    EXPECT_GT(CPath::ComputedPointBound(1, true, 30, BoundPoints({{0, 0, 1}, {1e9f, 0, 1}, {0, 1e9f, 1}})),
              CPath::kComputedPointBudget);
    EXPECT_GT(CPath::ComputedPointBound(1, true, 2000000000, BoundPoints({{0, 0, 1}, {INFINITY, 0, 1}, {0, 5, 1}})),
              CPath::kComputedPointBudget);
    EXPECT_GT(CPath::ComputedPointBound(1, true, 2000000000, BoundPoints({{0, 0, 1}, {3e38f, 0, 1}, {-3e38f, 5, 1}})),
              CPath::kComputedPointBudget);
    // Equal points whose midpoint overflows to infinity split to the full depth.
    const PathPoint far = {3e38f, 3e38f, 1};
    EXPECT_GT(CPath::ComputedPointBound(1, true, 30, BoundPoints({far, far, far})), CPath::kComputedPointBudget);
    EXPECT_EQ(CPath::ComputedPointBound(1, false, 30, BoundPoints({{0, 0, 1}, {1e9f, 0, 1}})), 2);  // no corner
}

// The bound holds over paths of every shape met: random legs from under a
// pixel to thousands, open and closed, precision 0 to 14, as the recompute
// counts them; and it is no more than 2^precision - 1 a corner.
TEST(Path, BoundCoversWhatTheSmoothComputationMakes) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int round = 0; round < 400; ++round) {
        const int count = 1 + int(next() * 30);
        const float scale = std::pow(10.0f, next() * 4 - 1);  // 0.1 to 1000 px
        std::vector<PathPoint> points;
        for (int k = 0; k < count; ++k) points.push_back({next() * scale, next() * scale, next() * 100});
        const bool closed = round % 2;
        const int precision = round % 15;
        CPath path;
        path.Load(1, closed, precision, points);
        const int64_t bound = CPath::ComputedPointBound(1, closed, precision, points);
        EXPECT_LE(int64_t(path.Computed().size()), bound) << "round " << round;
        const int64_t corners = closed ? count : std::max(count - 2, 0);
        if (precision > 0 && corners > 0) {
            EXPECT_LE(bound, corners * ((int64_t{1} << precision) - 1) + 2);
        }
    }
}

// Point edits keep the bound of the present state by reworking only the
// corners about them: after a run of random edits on paths near the budget
// (open and closed, some 90 points, corners of 2^6 to 2^14 points), each edit
// goes through exactly when the whole bound of its result fits, and a
// refused one leaves the points as they were.
TEST(Path, EveryPointEditIsRefusedExactlyWhenItsResultPassesTheBudget) {
    uint32_t seed = 155;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // Points in squares of 2^10 to 2^17 px: corners of every depth up to the precision.
    const auto random = [&] {
        const uint32_t size = 1u << (10 + next(8));
        return PathPoint{float(next(size)), float(next(size)), 100};
    };
    int refused = 0, done = 0;
    for (const bool closed : {false, true}) {
        // From no points: the walk grows the path to the budget and stays about it.
        std::vector<PathPoint> points;
        CPath path;
        path.Load(1, closed, 14, points);
        for (int edit = 0; edit < 3000; ++edit) {
            const int32_t count = path.GetPointCount();
            std::vector<PathPoint> expected = points;
            const PathPoint p = random();
            // Half of the edits insert, so the path grows to the budget.
            const uint32_t op = count < 5 ? 0 : next(4);
            const int32_t at = int32_t(next(uint32_t(count + (op <= 1 ? 1 : 0))));
            bool accepted = false;
            switch (op) {
                case 0:
                case 1:  // insert (at the end: an added point)
                    expected.insert(expected.begin() + at, p);
                    accepted =
                        at == count ? path.AddPoint(p.x, p.y, p.speed) >= 0 : path.InsertPoint(at, p.x, p.y, p.speed);
                    break;
                case 2:
                    expected[size_t(at)] = p;
                    accepted = path.ChangePoint(at, p.x, p.y, p.speed);
                    break;
                default:
                    expected.erase(expected.begin() + at);
                    accepted = path.DeletePoint(at);
            }
            const bool fits = CPath::ComputedPointBound(1, closed, 14, expected) <= CPath::kComputedPointBudget;
            ASSERT_EQ(accepted, fits) << "edit " << edit << " op " << op << " at " << at << " of " << count;
            if (accepted) points = expected;
            ASSERT_EQ(path.GetPointCount(), int32_t(points.size()));
            for (int32_t k = 0; k < path.GetPointCount(); ++k) {
                const PathPoint got = path.GetPoint(k);
                ASSERT_TRUE(got.x == points[size_t(k)].x && got.y == points[size_t(k)].y) << "edit " << edit;
            }
            (accepted ? done : refused) += 1;
        }
        EXPECT_LE(int64_t(path.Computed().size()), CPath::kComputedPointBudget);
    }
    // Both answers were met often.
    EXPECT_GT(refused, 300);
    EXPECT_GT(done, 300);
}

class PathTable : public ::testing::Test {
protected:
    void TearDown() override { Path_FreeAll(); }
};

TEST_F(PathTable, GrowthAndLookups) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Capacity(), 11);
    EXPECT_STREQ(Path_GetName(0), "__newpath0");
    for (int i = 1; i < 11; ++i) Path_Add();
    EXPECT_EQ(Path_Add(), 11);
    EXPECT_EQ(Path_Capacity(), 16);  // 11 * 3 / 2

    // A table of 10 at capacity 10 (as a chunk of 10 leaves it) grows to 15.
    Path_FreeAll();
    std::vector<uint8_t> body(4 + 40, 0);
    body[0] = 10;
    ASSERT_TRUE(Path_LoadChunk(body.data(), static_cast<uint32_t>(body.size()), nullptr));
    EXPECT_EQ(Path_Capacity(), 10);
    EXPECT_EQ(Path_Add(), 10);
    EXPECT_EQ(Path_Capacity(), 15);
    EXPECT_EQ(Path_Count(), 1);
    EXPECT_STREQ(Path_GetName(3), "<undefined>");
    EXPECT_EQ(Path_FindByName("__newpath10"), 10);
    EXPECT_EQ(Path_FindByName("__NEWPATH10"), -1);

    Path_Get(10)->AddPoint(1, 2, 3);
    EXPECT_EQ(Path_Duplicate(3), -1);
    const int copy = Path_Duplicate(10);
    EXPECT_EQ(copy, 11);
    EXPECT_EQ(Path_Capacity(), 12);
    EXPECT_EQ(Path_Get(copy)->GetPoint(0).speed, 3);

    EXPECT_TRUE(Path_Assign(3, 10));  // an empty slot gets a path
    EXPECT_EQ(Path_Get(3)->GetPointCount(), 1);
    EXPECT_FALSE(Path_Assign(12, 10));
    EXPECT_TRUE(Path_Delete(3));
    EXPECT_FALSE(Path_Delete(3));
    EXPECT_FALSE(Path_Exists(3));
    std::vector<int32_t> ids;
    Path_ListIds(&ids);
    EXPECT_EQ(ids, std::vector<int32_t>({10, 11}));
}

TEST_F(PathTable, ChunkCountThatDoesNotFitIsRefused) {
    std::vector<uint8_t> body = {200, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(Path_LoadChunk(body.data(), static_cast<uint32_t>(body.size()), nullptr));
    EXPECT_EQ(Path_TableSize(), 0);
}

}  // namespace
